/* Loads an image from memory through the installed C interface and saves it to memory; exits 0
 * when the saved bytes are the image's own. */
#include <kelpix.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  static unsigned char bytes[1 << 20];
  kelpix_image* image = NULL;
  void* saved = NULL;
  size_t size, saved_size = 0;
  int count = 0, code, same;
  FILE* file = argc == 2 ? fopen(argv[1], "rb") : NULL;
  if (file == NULL) {
    fprintf(stderr, "usage: consumer_c IMAGE (of at most 1 MiB)\n");
    return 2;
  }
  size = fread(bytes, 1, sizeof bytes, file);
  fclose(file);

  code = kelpix_load(bytes, size, &image);
  if (code == KELPIX_OK)
    code = kelpix_page_count(image, &count);
  if (code == KELPIX_OK)
    code = kelpix_save_to_memory(image, &saved, &saved_size);
  kelpix_close(image);
  if (code != KELPIX_OK) {
    fprintf(stderr, "%s\n", kelpix_strerror(code));
    return 1;
  }
  same = saved_size == size && memcmp(saved, bytes, size) == 0;
  kelpix_free(saved);
  printf("kelpix %s: %d pages, saved %s\n", kelpix_version(), count, same ? "unchanged" : "CHANGED");
  return same ? 0 : 1;
}
