/* Reads an image through the installed C interface; exits 0 when it has pages. */
#include <kelpix.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  kelpix_image* image = NULL;
  int count = 0, code;
  if (argc != 2) {
    fprintf(stderr, "usage: consumer_c IMAGE\n");
    return 2;
  }
  /* KELPIX_TODO_CORE: load from memory and save to memory once the core offers them. */
  code = kelpix_open(argv[1], &image);
  if (code != KELPIX_OK) {
    fprintf(stderr, "open: %s\n", kelpix_strerror(code));
    return 1;
  }
  code = kelpix_page_count(image, &count);
  kelpix_close(image);
  if (code != KELPIX_OK || count <= 0) {
    fprintf(stderr, "no pages\n");
    return 1;
  }
  printf("kelpix %s: %d pages\n", kelpix_version(), count);
  return 0;
}
