/* The native side of the JavaScript benchmark: the C interface doing what bench.mjs asks of the
 * package, timed in-process, medians of RUNS runs printed as "name milliseconds".
 *   capi_bench PAGES.sti PALETTE.sti PHOTO.rgb SIDE [RUNS] */
#include <kelpix.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

/* Uses a monotonic clock so that only differences matter and changes to the wall clock do not
   affect the timing. */
static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* Reads the whole file into a buffer from malloc, which the caller frees. Any failure ends the
   program with status 1. */
static unsigned char* read_all(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  unsigned char* bytes;
  long length;
  if (file == NULL || fseek(file, 0, SEEK_END) != 0 || (length = ftell(file)) < 0) {
    fprintf(stderr, "capi_bench: cannot read %s\n", path);
    exit(1);
  }
  rewind(file);
  /* The extra byte keeps the request above zero even for an empty file. */
  bytes = (unsigned char*)malloc((size_t)length + 1);
  if (bytes == NULL || fread(bytes, 1, (size_t)length, file) != (size_t)length)
    exit(1);
  fclose(file);
  *size = (size_t)length;
  return bytes;
}

/* Any result other than KELPIX_OK ends the program with status 1, naming the step and the
   library's text for the code. */
static void must(int code, const char* what) {
  if (code != KELPIX_OK) {
    fprintf(stderr, "capi_bench: %s: %s\n", what, kelpix_strerror(code));
    exit(1);
  }
}

static int by_value(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  /* The expression x > y supplies 1 or 0, so equal values compare as 0. */
  return x < y ? -1 : x > y;
}

static double median(double* times, int runs) {
  qsort(times, (size_t)runs, sizeof *times, by_value);
  /* Sorts in place. For an even count this takes the upper middle value: with 4 runs, times[2]. */
  return times[runs / 2];
}

int main(int argc, char** argv) {
  size_t pages_size, palette_size, photo_size;
  unsigned char *pages_sti, *palette_sti, *photo;
  int side, runs, run;
  /* Holds at most 64 timings, which is why RUNS outside 1 to 64 falls back to 5. */
  double times[64];
  if (argc < 5) {
    fprintf(stderr, "usage: capi_bench PAGES.sti PALETTE.sti PHOTO.rgb SIDE [RUNS]\n");
    return 2;
  }
  pages_sti = read_all(argv[1], &pages_size);
  palette_sti = read_all(argv[2], &palette_size);
  photo = read_all(argv[3], &photo_size);
  side = atoi(argv[4]);
  runs = argc > 5 ? atoi(argv[5]) : 5;
  if (runs < 1 || runs > 64)
    runs = 5;

  /* Every page's size, offsets and name, then every page as RGBA. */
  for (run = 0; run < runs; ++run) {
    kelpix_image* image = NULL;
    int count = 0, i, w, h, x, y;
    char name[64];
    double start;
    /* Loading happens before the clock starts and closing after it stops, so only counting,
       reading page records and decoding are timed. */
    must(kelpix_load(pages_sti, pages_size, &image), "load");
    start = now_ms();
    must(kelpix_page_count(image, &count), "count");
    for (i = 0; i < count; ++i) {
      must(kelpix_page_info(image, i, &w, &h, &x, &y), "info");
      must(kelpix_page_name(image, i, name, sizeof name), "name");
    }
    for (i = 0; i < count; ++i) {
      unsigned char* rgba;
      must(kelpix_page_info(image, i, &w, &h, &x, &y), "info");
      /* One spare byte keeps malloc from being asked for zero bytes on an empty page. */
      rgba = (unsigned char*)malloc((size_t)w * (size_t)h * 4 + 1);
      must(kelpix_page_rgba(image, i, rgba, (size_t)w * (size_t)h * 4), "rgba");
      free(rgba);
    }
    times[run] = now_ms() - start;
    kelpix_close(image);
  }
  printf("pages+rgba %.2f\n", median(times, runs));

  /* A photo added to the palette's image, every pixel to its nearest entry. */
  for (run = 0; run < runs; ++run) {
    kelpix_image* image = NULL;
    double start;
    must(kelpix_load(palette_sti, palette_size, &image), "load");
    start = now_ms();
    /* The photo must hold exactly side * side * 3 bytes, or the call fails and must ends the run.
       It uses nearest matching (adapt 1), with no offsets and no transparent colour. */
    must(kelpix_add_rgb(image, side, side, photo, photo_size, NULL, 1, NULL), "add");
    times[run] = now_ms() - start;
    kelpix_close(image);
  }
  printf("add-adapt %.2f\n", median(times, runs));
  free(pages_sti);
  free(palette_sti);
  free(photo);
  return 0;
}
