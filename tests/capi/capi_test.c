/* The C interface, driven from C: images are written as bytes by this program, opened, read,
 * changed, saved and read back; and every kind of wrong call is refused with its code.
 * Files are made in the current directory. Prints one line per failed check and a closing count. */
#include <kelpix.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int CheckFailed; /* a check of the running test failed */

#define CHECK(cond)                                                      \
  do {                                                                   \
    if (!(cond)) {                                                       \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      CheckFailed = 1;                                                   \
    }                                                                    \
  } while (0)

#define CHECK_CODE(expr, want)                                                          \
  do {                                                                                  \
    int got_ = (expr);                                                                  \
    if (got_ != (want)) {                                                               \
      fprintf(stderr, "%s:%d: %s gave %d (%s), expected %d\n", __FILE__, __LINE__, #expr, got_, \
              kelpix_strerror(got_), (int)(want));                                      \
      CheckFailed = 1;                                                                  \
    }                                                                                   \
  } while (0)

/* ---- Images as bytes ---- */

typedef struct {
  int width, height, offset_x, offset_y;
  const unsigned char* data;
  size_t length;
  size_t covered; /* pixels the data gives, from the top left; the rest decode black */
} test_page;

static void put_le(unsigned char* at, unsigned long value, int bytes) {
  int i;
  for (i = 0; i < bytes; ++i)
    at[i] = (unsigned char)((value >> (8 * i)) & 0xFF);
}

/* Entry i of the test palette: (i, 255 - i, i * 7 mod 256); all 256 colours differ. */
static void test_palette(unsigned char* palette) {
  int i;
  for (i = 0; i < 256; ++i) {
    palette[3 * i] = (unsigned char)i;
    palette[3 * i + 1] = (unsigned char)(255 - i);
    palette[3 * i + 2] = (unsigned char)((i * 7) & 255);
  }
}

/* An 8-bit image of the pages, their data back to back. Returns its size; *out is from malloc. */
static size_t make_sti8(const test_page* pages, int count, const unsigned char* palette, unsigned char** out) {
  size_t total = 0, size, at;
  int i;
  unsigned char* bytes;
  for (i = 0; i < count; ++i)
    total += pages[i].length;
  size = 832 + 16 * (size_t)count + total;
  bytes = (unsigned char*)calloc(size, 1);
  memcpy(bytes, "STCI", 4);
  put_le(bytes + 4, (unsigned long)total, 4);
  put_le(bytes + 8, (unsigned long)total, 4);
  put_le(bytes + 28, (unsigned long)count, 2);
  memcpy(bytes + 64, palette, 768);
  at = 0;
  for (i = 0; i < count; ++i) {
    unsigned char* entry = bytes + 832 + 16 * i;
    put_le(entry, (unsigned long)at, 4);
    put_le(entry + 4, (unsigned long)pages[i].length, 4);
    put_le(entry + 8, (unsigned long)(pages[i].offset_x & 0xFFFF), 2);
    put_le(entry + 10, (unsigned long)(pages[i].offset_y & 0xFFFF), 2);
    put_le(entry + 12, (unsigned long)pages[i].height, 2);
    put_le(entry + 14, (unsigned long)pages[i].width, 2);
    memcpy(bytes + 832 + 16 * (size_t)count + at, pages[i].data, pages[i].length);
    at += pages[i].length;
  }
  *out = bytes;
  return size;
}

static void write_file(const char* path, const unsigned char* bytes, size_t size) {
  FILE* file = fopen(path, "wb");
  if (file == NULL || fwrite(bytes, 1, size, file) != size) {
    fprintf(stderr, "cannot write %s\n", path);
    exit(2);
  }
  fclose(file);
}

/* The three pages of the test image and their palette indices, row by row from the top. */
static const unsigned char page0_data[] = {0x03, 1, 2, 3, 0x00, 0x01, 4, 0x81, 0x01, 5, 0x00};
static const unsigned char page0_indices[] = {1, 2, 3, 4, 0, 5};
static const unsigned char page1_data[] = {0x04, 200, 7, 8, 9, 0x00};
static const unsigned char page1_indices[] = {200, 7, 8, 9};
/* The data covers only the first row; the second row decodes as index 0, and black in RGB. */
static const unsigned char page2_data[] = {0x02, 130, 131, 0x00};
static const unsigned char page2_indices[] = {130, 131, 0, 0};

static const test_page test_pages[] = {
    {3, 2, 5, -3, page0_data, sizeof page0_data, 6},
    {4, 1, 0, 0, page1_data, sizeof page1_data, 4},
    {2, 2, -7, 300, page2_data, sizeof page2_data, 2},
};
static const unsigned char* const all_indices[] = {page0_indices, page1_indices, page2_indices};

static unsigned char palette[768];
static unsigned char* image8;
static size_t image8_size;

/* A 16-bit image of 2 x 2 words: red, green, blue, white in 5-6-5. */
static unsigned char image16[64 + 8];
static const unsigned char image16_rgb[] = {248, 0, 0, 0, 248, 0, 0, 0, 248, 248, 248, 248};

static void make_fixtures(void) {
  static const unsigned long words[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
  int i;
  test_palette(palette);
  image8_size = make_sti8(test_pages, 3, palette, &image8);
  write_file("capi8.sti", image8, image8_size);

  memcpy(image16, "STCI", 4);
  image16[16] = 4;
  put_le(image16 + 20, 2, 2);
  put_le(image16 + 22, 2, 2);
  for (i = 0; i < 4; ++i)
    put_le(image16 + 64 + 2 * i, words[i], 2);
  write_file("capi16.sti", image16, sizeof image16);
}

static kelpix_image* open_or_fail(const char* path) {
  kelpix_image* image = NULL;
  CHECK_CODE(kelpix_open(path, &image), KELPIX_OK);
  return image;
}

/* The colour of each index of a page, as decoding to RGB must give it. */
static void rgb_of_indices(const unsigned char* indices, size_t count, const unsigned char* pal, unsigned char* rgb) {
  size_t i;
  for (i = 0; i < count; ++i)
    memcpy(rgb + 3 * i, pal + 3 * indices[i], 3);
}

/* Checks every page of image against the expected sizes, offsets and indices. */
static void check_pages(kelpix_image* image, const test_page* pages, const unsigned char* const* indices, int count,
                        const unsigned char* pal) {
  int n = -1, i;
  CHECK_CODE(kelpix_page_count(image, &n), KELPIX_OK);
  CHECK(n == count);
  for (i = 0; i < count && i < n; ++i) {
    int w = -1, h = -1, x = 0, y = 0;
    size_t pixels = (size_t)pages[i].width * (size_t)pages[i].height;
    unsigned char got[64 * 3], want[64 * 3];
    CHECK_CODE(kelpix_page_info(image, i, &w, &h, &x, &y), KELPIX_OK);
    CHECK(w == pages[i].width && h == pages[i].height);
    CHECK(x == pages[i].offset_x && y == pages[i].offset_y);
    CHECK_CODE(kelpix_page_rgb(image, i, got, pixels * 3), KELPIX_OK);
    memset(want, 0, sizeof want);
    rgb_of_indices(indices[i], pages[i].covered, pal, want);
    CHECK(memcmp(got, want, pixels * 3) == 0);
  }
}

/* ---- Tests ---- */

static void test_version(void) {
  CHECK(strcmp(kelpix_version(), KELPIX_TEST_VERSION) == 0);
}

static void test_texts(void) {
  static const int codes[] = {KELPIX_OK,          KELPIX_PALETTE_FULL, KELPIX_NOT_STI,      KELPIX_CANNOT_OPEN,
                              KELPIX_NO_SUCH_PAGE, KELPIX_CANNOT_CREATE, KELPIX_RGB_IMAGE, KELPIX_SAVE_MISSING,
                              KELPIX_NOT_AT_START, KELPIX_INDEX_RANGE,   KELPIX_TOO_LARGE,    KELPIX_E_HANDLE,
                              KELPIX_E_NULL,       KELPIX_E_SIZE,        KELPIX_E_NO_MEMORY,  KELPIX_E_PLATFORM,
                              KELPIX_E_INTERNAL,   KELPIX_E_PIXEL_LIMIT, KELPIX_E_RANGE,      KELPIX_NOT_24BIT,
                              KELPIX_E_BAD_BMP};
  const int count = (int)(sizeof codes / sizeof codes[0]);
  const char* unknown = kelpix_strerror(12345);
  int i, j;
  CHECK(unknown != NULL && unknown[0] != '\0');
  CHECK(kelpix_strerror(-12345) != NULL);
  /* Every code has a text of its own. */
  for (i = 0; i < count; ++i) {
    const char* text = kelpix_strerror(codes[i]);
    CHECK(text != NULL && text[0] != '\0' && strcmp(text, unknown) != 0);
    for (j = 0; j < i; ++j)
      if (text != NULL && strcmp(text, kelpix_strerror(codes[j])) == 0) {
        fprintf(stderr, "codes %d and %d share the text \"%s\"\n", codes[i], codes[j], text);
        CheckFailed = 1;
      }
  }
}

static void test_open_and_read(void) {
  kelpix_image* image = open_or_fail("capi8.sti");
  int is16 = -1;
  unsigned char got[768];
  if (image == NULL)
    return;
  CHECK_CODE(kelpix_is_16bit(image, &is16), KELPIX_OK);
  CHECK(is16 == 0);
  CHECK_CODE(kelpix_get_palette(image, got, sizeof got), KELPIX_OK);
  CHECK(memcmp(got, palette, 768) == 0);
  check_pages(image, test_pages, all_indices, 3, palette);
  CHECK_CODE(kelpix_close(image), KELPIX_OK);
}

static void test_indices(void) {
  kelpix_image* image;
  kelpix_image* rgb_image;
  unsigned char four[4];
  int i;
  image = open_or_fail("capi8.sti");
  rgb_image = open_or_fail("capi16.sti");
  if (image == NULL || rgb_image == NULL)
    return;
  CHECK_CODE(kelpix_page_indices(rgb_image, 0, four, sizeof four), KELPIX_RGB_IMAGE);
  kelpix_close(rgb_image);
  for (i = 0; i < 3; ++i) {
    unsigned char got[16];
    size_t pixels = (size_t)test_pages[i].width * (size_t)test_pages[i].height;
    memset(got, 0xAA, sizeof got);
    CHECK_CODE(kelpix_page_indices(image, i, got, pixels), KELPIX_OK);
    CHECK(memcmp(got, all_indices[i], pixels) == 0);
  }
  kelpix_close(image);
}

static void test_16bit(void) {
  kelpix_image* image = open_or_fail("capi16.sti");
  int is16 = -1, n = -1, w = 0, h = 0, x = 1, y = 1;
  unsigned char rgb[12];
  void* data = NULL;
  size_t size = 0;
  if (image == NULL)
    return;
  CHECK_CODE(kelpix_is_16bit(image, &is16), KELPIX_OK);
  CHECK(is16 == 1);
  CHECK_CODE(kelpix_page_count(image, &n), KELPIX_OK);
  CHECK(n == 1);
  CHECK_CODE(kelpix_page_info(image, 0, &w, &h, &x, &y), KELPIX_OK);
  CHECK(w == 2 && h == 2 && x == 0 && y == 0);
  CHECK_CODE(kelpix_page_rgb(image, 0, rgb, sizeof rgb), KELPIX_OK);
  CHECK(memcmp(rgb, image16_rgb, sizeof rgb) == 0);
  /* Operations of 8-bit images only. */
  CHECK_CODE(kelpix_add_rgb(image, 2, 2, rgb, sizeof rgb, NULL, 0, NULL), KELPIX_RGB_IMAGE);
  CHECK_CODE(kelpix_save(image, NULL), KELPIX_RGB_IMAGE);
  CHECK_CODE(kelpix_save_to_memory(image, &data, &size), KELPIX_RGB_IMAGE);
  CHECK_CODE(kelpix_delete_page(image, 0), KELPIX_RGB_IMAGE);
  kelpix_close(image);
}

static void test_palette_set(void) {
  kelpix_image* image = open_or_fail("capi8.sti");
  kelpix_image* again;
  unsigned char changed[768], got[768], rgb[6 * 3];
  int i;
  if (image == NULL)
    return;
  for (i = 0; i < 768; ++i)
    changed[i] = (unsigned char)(255 - palette[i]);
  CHECK_CODE(kelpix_set_palette(image, changed, sizeof changed), KELPIX_OK);
  CHECK_CODE(kelpix_get_palette(image, got, sizeof got), KELPIX_OK);
  CHECK(memcmp(got, changed, 768) == 0);
  /* Decoding uses the new colours, and saving keeps them. */
  check_pages(image, test_pages, all_indices, 3, changed);
  write_file("capi_palette.sti", image8, image8_size);
  CHECK_CODE(kelpix_save(image, "capi_palette.sti"), KELPIX_OK);
  kelpix_close(image);
  again = open_or_fail("capi_palette.sti");
  if (again == NULL)
    return;
  CHECK_CODE(kelpix_get_palette(again, got, sizeof got), KELPIX_OK);
  CHECK(memcmp(got, changed, 768) == 0);
  CHECK_CODE(kelpix_page_rgb(again, 0, rgb, sizeof rgb), KELPIX_OK);
  CHECK(memcmp(rgb, changed + 3 * 1, 3) == 0);
  kelpix_close(again);
}

/* Pages of RGB pixels: exact colours take their entries; adapted ones the nearest entry. */
static void test_add_rgb(void) {
  kelpix_image* image = open_or_fail("capi8.sti");
  kelpix_image* again;
  static const unsigned char exact_indices[] = {10, 11, 12, 10, 200, 0};
  unsigned char exact[6 * 3], near[6 * 3], got[6 * 3], want[6 * 3];
  const int offset[2] = {-4, 9};
  int i, n = 0, w = 0, h = 0, x = 0, y = 0;
  if (image == NULL)
    return;
  rgb_of_indices(exact_indices, 6, palette, exact);
  /* Each channel moved by one: nearest to the same entries of the test palette. */
  for (i = 0; i < 18; ++i)
    near[i] = (unsigned char)(exact[i] == 255 ? 254 : exact[i] + 1);

  CHECK_CODE(kelpix_add_rgb(image, 3, 2, exact, sizeof exact, offset, 0, NULL), KELPIX_OK);
  CHECK_CODE(kelpix_add_rgb(image, 2, 3, near, sizeof near, NULL, 1, NULL), KELPIX_OK);
  CHECK_CODE(kelpix_page_count(image, &n), KELPIX_OK);
  CHECK(n == 5);
  CHECK_CODE(kelpix_page_info(image, 3, &w, &h, &x, &y), KELPIX_OK);
  CHECK(w == 3 && h == 2 && x == -4 && y == 9);
  CHECK_CODE(kelpix_page_info(image, 4, &w, &h, &x, &y), KELPIX_OK);
  CHECK(w == 2 && h == 3 && x == 0 && y == 0);
  CHECK_CODE(kelpix_page_rgb(image, 3, got, sizeof got), KELPIX_OK);
  CHECK(memcmp(got, exact, sizeof got) == 0);
  CHECK_CODE(kelpix_page_rgb(image, 4, got, sizeof got), KELPIX_OK);
  CHECK(memcmp(got, exact, sizeof got) == 0);

  /* Saved to its own file (NULL) and read back. */
  write_file("capi_add.sti", image8, image8_size);
  kelpix_close(image);
  image = open_or_fail("capi_add.sti");
  if (image == NULL)
    return;
  CHECK_CODE(kelpix_add_rgb(image, 3, 2, exact, sizeof exact, offset, 0, NULL), KELPIX_OK);
  CHECK_CODE(kelpix_save(image, NULL), KELPIX_OK);
  kelpix_close(image);
  again = open_or_fail("capi_add.sti");
  if (again == NULL)
    return;
  CHECK_CODE(kelpix_page_count(again, &n), KELPIX_OK);
  CHECK(n == 4);
  rgb_of_indices(exact_indices, 6, palette, want);
  CHECK_CODE(kelpix_page_rgb(again, 3, got, sizeof got), KELPIX_OK);
  CHECK(memcmp(got, want, sizeof got) == 0);
  kelpix_close(again);
}

/* A new image builds its palette from the pixels, the transparent colour first when given. */
static void test_new_palette(void) {
  kelpix_image* image = NULL;
  static const unsigned char rgb[] = {9, 9, 9, 50, 60, 70, 9, 9, 9, 1, 2, 3};
  static const unsigned char clear[3] = {1, 2, 3};
  unsigned char pal[768], indices[4];
  void* data = NULL;
  size_t size = 0;
  int n = -1;
  CHECK_CODE(kelpix_new(&image), KELPIX_OK);
  if (image == NULL)
    return;
  CHECK_CODE(kelpix_page_count(image, &n), KELPIX_OK);
  CHECK(n == 0);
  CHECK_CODE(kelpix_add_rgb(image, 4, 1, rgb, sizeof rgb, NULL, 0, clear), KELPIX_OK);
  CHECK_CODE(kelpix_get_palette(image, pal, sizeof pal), KELPIX_OK);
  CHECK(memcmp(pal, clear, 3) == 0 && memcmp(pal + 3, rgb, 6) == 0);
  CHECK_CODE(kelpix_page_indices(image, 0, indices, sizeof indices), KELPIX_OK);
  CHECK(indices[0] == 1 && indices[1] == 2 && indices[2] == 1 && indices[3] == 0);
  /* The pixel of the transparent colour is transparent as asked: none lost. */
  CHECK_CODE(kelpix_lost_pixels(image, &size), KELPIX_OK);
  CHECK(size == 0);
  /* It has no file to save to, but its bytes load as the same image. */
  CHECK_CODE(kelpix_save(image, NULL), KELPIX_SAVE_MISSING);
  CHECK_CODE(kelpix_save_to_memory(image, &data, &size), KELPIX_OK);
  kelpix_close(image);
  image = NULL;
  CHECK_CODE(kelpix_load(data, size, &image), KELPIX_OK);
  kelpix_free(data);
  if (image == NULL)
    return;
  memset(indices, 0xAA, sizeof indices);
  CHECK_CODE(kelpix_page_indices(image, 0, indices, sizeof indices), KELPIX_OK);
  CHECK(indices[0] == 1 && indices[1] == 2 && indices[2] == 1 && indices[3] == 0);
  CHECK_CODE(kelpix_get_palette(image, pal, sizeof pal), KELPIX_OK);
  CHECK(memcmp(pal, clear, 3) == 0 && memcmp(pal + 3, rgb, 6) == 0);
  kelpix_close(image);
}

/* Indices are kept exactly, also past runs of 127 and in a page wider than that. */
static void test_add_indices(void) {
  kelpix_image* image;
  unsigned char page[130 * 2], got[130 * 2];
  const int offset[2] = {3, -2};
  int i, w = 0, h = 0, x = 0, y = 0;
  image = open_or_fail("capi8.sti");
  if (image == NULL)
    return;
  for (i = 0; i < 130 * 2; ++i)
    page[i] = (unsigned char)(i < 130 ? (i * 37) & 255 : (i < 200 ? 0 : 255));
  CHECK_CODE(kelpix_add_indices(image, 130, 2, page, sizeof page, offset), KELPIX_OK);
  CHECK_CODE(kelpix_page_info(image, 3, &w, &h, &x, &y), KELPIX_OK);
  CHECK(w == 130 && h == 2 && x == 3 && y == -2);
  CHECK_CODE(kelpix_page_indices(image, 3, got, sizeof got), KELPIX_OK);
  CHECK(memcmp(got, page, sizeof page) == 0);
  /* The ends of the 16-bit range are kept as they are. */
  {
    const int extreme[2] = {-32768, 32767};
    CHECK_CODE(kelpix_add_indices(image, 1, 1, page, 1, extreme), KELPIX_OK);
    CHECK_CODE(kelpix_page_info(image, 4, &w, &h, &x, &y), KELPIX_OK);
    CHECK(x == -32768 && y == 32767);
  }
  kelpix_close(image);
}

/* Replacing keeps an unchanged pixel's index even where another entry has the same colour, and
 * keeps the offsets unless new ones are given. */
static void test_replace(void) {
  unsigned char pal[768], rgb[6 * 3], indices[6], *bytes;
  size_t size;
  kelpix_image* image;
  const int moved[2] = {40, 41};
  int w = 0, h = 0, x = 0, y = 0;
  memcpy(pal, palette, 768);
  memcpy(pal + 3 * 5, pal + 3 * 4, 3); /* entries 4 and 5 share a colour */
  size = make_sti8(test_pages, 3, pal, &bytes);
  write_file("capi_replace.sti", bytes, size);
  free(bytes);
  image = open_or_fail("capi_replace.sti");
  if (image == NULL)
    return;
  CHECK_CODE(kelpix_page_rgb(image, 0, rgb, sizeof rgb), KELPIX_OK);
  CHECK_CODE(kelpix_replace_rgb(image, 0, 3, 2, rgb, sizeof rgb, NULL, 0, NULL), KELPIX_OK);
  CHECK_CODE(kelpix_page_indices(image, 0, indices, sizeof indices), KELPIX_OK);
  CHECK(memcmp(indices, page0_indices, 6) == 0); /* index 5 kept, not the first entry 4 */
  CHECK_CODE(kelpix_page_info(image, 0, &w, &h, &x, &y), KELPIX_OK);
  CHECK(x == 5 && y == -3);

  /* From indices, with new offsets; the other pages stay where they were. */
  CHECK_CODE(kelpix_replace_indices(image, 1, 3, 2, page0_indices, 6, moved), KELPIX_OK);
  CHECK_CODE(kelpix_page_info(image, 1, &w, &h, &x, &y), KELPIX_OK);
  CHECK(w == 3 && h == 2 && x == 40 && y == 41);
  CHECK_CODE(kelpix_page_indices(image, 1, indices, sizeof indices), KELPIX_OK);
  CHECK(memcmp(indices, page0_indices, 6) == 0);
  CHECK_CODE(kelpix_page_info(image, 2, &w, &h, &x, &y), KELPIX_OK);
  CHECK(w == 2 && h == 2 && x == -7 && y == 300);
  CHECK_CODE(kelpix_page_indices(image, 2, indices, 4), KELPIX_OK);
  CHECK(memcmp(indices, page2_indices, 4) == 0);
  kelpix_close(image);
}

static void test_delete(void) {
  kelpix_image* image;
  int n = 0, w = 0, h = 0, x = 0, y = 0;
  image = open_or_fail("capi8.sti");
  if (image == NULL)
    return;
  CHECK_CODE(kelpix_delete_page(image, 0), KELPIX_OK);
  CHECK_CODE(kelpix_page_count(image, &n), KELPIX_OK);
  CHECK(n == 2);
  check_pages(image, test_pages + 1, all_indices + 1, 2, palette);
  CHECK_CODE(kelpix_delete_page(image, 1), KELPIX_OK);
  CHECK_CODE(kelpix_page_info(image, 0, &w, &h, &x, &y), KELPIX_OK);
  CHECK(w == 4 && h == 1);
  kelpix_close(image);
}

/* Saving to memory gives the bytes that loading reads back; unchanged, the file's own bytes. */
static void test_memory_round_trip(void) {
  kelpix_image* image = NULL;
  kelpix_image* again = NULL;
  void* data = NULL;
  size_t size = 0;
  CHECK_CODE(kelpix_load(image8, image8_size, &image), KELPIX_OK);
  if (image == NULL)
    return;
  check_pages(image, test_pages, all_indices, 3, palette);
  CHECK_CODE(kelpix_save_to_memory(image, &data, &size), KELPIX_OK);
  CHECK(data != NULL && size == image8_size && memcmp(data, image8, size) == 0);
  CHECK_CODE(kelpix_load(data, size, &again), KELPIX_OK);
  kelpix_free(data);
  if (again != NULL)
    check_pages(again, test_pages, all_indices, 3, palette);
  /* An image not read from a file has no file to save to. */
  CHECK_CODE(kelpix_save(image, NULL), KELPIX_SAVE_MISSING);
  kelpix_close(again);
  kelpix_close(image);
}

/* Damaged images are refused whether read from bytes or from a file; a missing file cannot be
 * opened. No handle is given out for any of them. */
static void test_bad_images(void) {
  unsigned char* long_table = (unsigned char*)malloc(image8_size);
  const struct {
    const char* what;
    const unsigned char* bytes;
    size_t size;
  } cases[] = {
      {"a page table longer than the file", long_table, image8_size},
      {"cut in the palette", image8, 100},
      {"cut in the header", image8, 20},
      {"no bytes", image8, 0},
  };
  size_t i;
  kelpix_image* image = NULL;
  memcpy(long_table, image8, image8_size);
  put_le(long_table + 28, 200, 2);
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    int from_bytes, from_file;
    image = NULL;
    from_bytes = kelpix_load(cases[i].bytes, cases[i].size, &image);
    CHECK(image == NULL);
    write_file("capi_damaged.sti", cases[i].bytes, cases[i].size);
    from_file = kelpix_open("capi_damaged.sti", &image);
    CHECK(image == NULL);
    if (from_bytes != KELPIX_NOT_STI || from_file != KELPIX_NOT_STI) {
      fprintf(stderr, "%s: loading gave %d, opening %d\n", cases[i].what, from_bytes, from_file);
      CheckFailed = 1;
    }
  }
  CHECK_CODE(kelpix_open("capi_missing.sti", &image), KELPIX_CANNOT_OPEN);
  CHECK(image == NULL);
  free(long_table);
}

/* Every kind of wrong call is refused with its code and changes nothing. */
static void test_refused_calls(void) {
  kelpix_image* image = open_or_fail("capi8.sti");
  kelpix_image* closed = open_or_fail("capi8.sti");
  kelpix_image* out = NULL;
  unsigned char buffer[768], rgb[12];
  void* data = NULL;
  size_t size = 0;
  int n = 0, w, h, x, y;
  const int* no_offset = NULL;
  if (image == NULL || closed == NULL)
    return;
  CHECK_CODE(kelpix_close(closed), KELPIX_OK);
  memset(rgb, 0, sizeof rgb);

  /* Null and closed handles. */
  CHECK_CODE(kelpix_close(NULL), KELPIX_E_HANDLE);
  CHECK_CODE(kelpix_close(closed), KELPIX_E_HANDLE);
  CHECK_CODE(kelpix_page_count(NULL, &n), KELPIX_E_HANDLE);
  CHECK_CODE(kelpix_page_count(closed, &n), KELPIX_E_HANDLE);
  CHECK_CODE(kelpix_is_16bit(closed, &n), KELPIX_E_HANDLE);
  CHECK_CODE(kelpix_page_info(closed, 0, &w, &h, &x, &y), KELPIX_E_HANDLE);
  CHECK_CODE(kelpix_page_indices(closed, 0, buffer, 6), KELPIX_E_HANDLE);
  CHECK_CODE(kelpix_page_rgb(closed, 0, buffer, 18), KELPIX_E_HANDLE);
  CHECK_CODE(kelpix_get_palette(closed, buffer, 768), KELPIX_E_HANDLE);
  CHECK_CODE(kelpix_set_palette(closed, buffer, 768), KELPIX_E_HANDLE);
  CHECK_CODE(kelpix_add_indices(closed, 2, 2, buffer, 4, no_offset), KELPIX_E_HANDLE);
  CHECK_CODE(kelpix_add_rgb(closed, 2, 2, rgb, 12, no_offset, 0, NULL), KELPIX_E_HANDLE);
  CHECK_CODE(kelpix_replace_indices(closed, 0, 2, 2, buffer, 4, no_offset), KELPIX_E_HANDLE);
  CHECK_CODE(kelpix_replace_rgb(closed, 0, 2, 2, rgb, 12, no_offset, 0, NULL), KELPIX_E_HANDLE);
  CHECK_CODE(kelpix_delete_page(closed, 0), KELPIX_E_HANDLE);
  CHECK_CODE(kelpix_save(closed, NULL), KELPIX_E_HANDLE);
  CHECK_CODE(kelpix_save_to_memory(closed, &data, &size), KELPIX_E_HANDLE);

  /* Null pointers. */
  CHECK_CODE(kelpix_open(NULL, &out), KELPIX_E_NULL);
  CHECK_CODE(kelpix_open("capi8.sti", NULL), KELPIX_E_NULL);
  CHECK_CODE(kelpix_load(NULL, 10, &out), KELPIX_E_NULL);
  CHECK_CODE(kelpix_load(image8, image8_size, NULL), KELPIX_E_NULL);
  CHECK_CODE(kelpix_new(NULL), KELPIX_E_NULL);
  CHECK_CODE(kelpix_page_count(image, NULL), KELPIX_E_NULL);
  CHECK_CODE(kelpix_is_16bit(image, NULL), KELPIX_E_NULL);
  CHECK_CODE(kelpix_page_info(image, 0, &w, &h, &x, NULL), KELPIX_E_NULL);
  CHECK_CODE(kelpix_page_indices(image, 0, NULL, 6), KELPIX_E_NULL);
  CHECK_CODE(kelpix_page_rgb(image, 0, NULL, 18), KELPIX_E_NULL);
  CHECK_CODE(kelpix_get_palette(image, NULL, 768), KELPIX_E_NULL);
  CHECK_CODE(kelpix_set_palette(image, NULL, 768), KELPIX_E_NULL);
  CHECK_CODE(kelpix_add_indices(image, 2, 2, NULL, 4, no_offset), KELPIX_E_NULL);
  CHECK_CODE(kelpix_add_rgb(image, 2, 2, NULL, 12, no_offset, 0, NULL), KELPIX_E_NULL);
  CHECK_CODE(kelpix_replace_indices(image, 0, 2, 2, NULL, 4, no_offset), KELPIX_E_NULL);
  CHECK_CODE(kelpix_replace_rgb(image, 0, 2, 2, NULL, 12, no_offset, 0, NULL), KELPIX_E_NULL);
  CHECK_CODE(kelpix_save_to_memory(image, NULL, &size), KELPIX_E_NULL);
  CHECK_CODE(kelpix_save_to_memory(image, &data, NULL), KELPIX_E_NULL);
  CHECK(out == NULL);

  /* Page positions out of range. */
  CHECK_CODE(kelpix_page_info(image, -1, &w, &h, &x, &y), KELPIX_INDEX_RANGE);
  CHECK_CODE(kelpix_page_info(image, 3, &w, &h, &x, &y), KELPIX_INDEX_RANGE);
  CHECK_CODE(kelpix_page_rgb(image, 3, buffer, 18), KELPIX_INDEX_RANGE);
  CHECK_CODE(kelpix_page_indices(image, 3, buffer, 6), KELPIX_INDEX_RANGE);
  CHECK_CODE(kelpix_replace_indices(image, 3, 2, 2, buffer, 4, no_offset), KELPIX_INDEX_RANGE);
  CHECK_CODE(kelpix_replace_rgb(image, -1, 2, 2, rgb, 12, no_offset, 0, NULL), KELPIX_INDEX_RANGE);
  CHECK_CODE(kelpix_delete_page(image, 3), KELPIX_INDEX_RANGE);
  CHECK_CODE(kelpix_delete_page(image, -1), KELPIX_INDEX_RANGE);

  /* Sizes that do not match, negative and oversized sides. */
  CHECK_CODE(kelpix_page_rgb(image, 0, buffer, 17), KELPIX_E_SIZE);
  CHECK_CODE(kelpix_page_rgb(image, 0, buffer, 19), KELPIX_E_SIZE);
  CHECK_CODE(kelpix_page_indices(image, 0, buffer, 5), KELPIX_E_SIZE);
  CHECK_CODE(kelpix_get_palette(image, buffer, 767), KELPIX_E_SIZE);
  CHECK_CODE(kelpix_set_palette(image, buffer, 769), KELPIX_E_SIZE);
  CHECK_CODE(kelpix_add_indices(image, 2, 2, buffer, 5, no_offset), KELPIX_E_SIZE);
  CHECK_CODE(kelpix_add_rgb(image, 2, 2, rgb, 4, no_offset, 0, NULL), KELPIX_E_SIZE);
  CHECK_CODE(kelpix_add_rgb(image, -2, -2, rgb, 12, no_offset, 0, NULL), KELPIX_E_SIZE);
  CHECK_CODE(kelpix_add_indices(image, 32768, 0, buffer, 0, no_offset), KELPIX_TOO_LARGE);
  CHECK_CODE(kelpix_add_rgb(image, 0, 32768, rgb, 0, no_offset, 0, NULL), KELPIX_TOO_LARGE);
  CHECK_CODE(kelpix_replace_indices(image, 0, 2, 2, buffer, 3, no_offset), KELPIX_E_SIZE);
  CHECK_CODE(kelpix_replace_rgb(image, 0, 2, 2, rgb, 13, no_offset, 0, NULL), KELPIX_E_SIZE);

  /* Display offsets beyond 16 bits, refused rather than cut, by every add and replace. */
  {
    static const int far_offsets[][2] = {{40000, 0}, {0, -32769}, {32768, 0}, {-70000, 70000}};
    size_t i;
    for (i = 0; i < sizeof far_offsets / sizeof far_offsets[0]; ++i) {
      CHECK_CODE(kelpix_add_indices(image, 2, 2, buffer, 4, far_offsets[i]), KELPIX_E_RANGE);
      CHECK_CODE(kelpix_add_rgb(image, 2, 2, rgb, 12, far_offsets[i], 0, NULL), KELPIX_E_RANGE);
      CHECK_CODE(kelpix_replace_indices(image, 0, 2, 2, buffer, 4, far_offsets[i]), KELPIX_E_RANGE);
      CHECK_CODE(kelpix_replace_rgb(image, 0, 2, 2, rgb, 12, far_offsets[i], 1, NULL), KELPIX_E_RANGE);
    }
  }

  /* Saving into a folder that does not exist. */
  CHECK_CODE(kelpix_save(image, "capi_no_such_folder/a.sti"), KELPIX_CANNOT_CREATE);

  /* None of it changed the image. */
  check_pages(image, test_pages, all_indices, 3, palette);
  kelpix_close(image);
}

/* Moving a page keeps the others' order and every page's name; moving it back gives the file's
 * own bytes again. Offsets are set within 16 bits, and refused beyond them. */
static void test_move_and_offsets(void) {
  static const test_page moved_pages[] = {{4, 1, 0, 0, page1_data, sizeof page1_data, 4},
                                          {2, 2, -7, 300, page2_data, sizeof page2_data, 2},
                                          {3, 2, 5, -3, page0_data, sizeof page0_data, 6}};
  static const unsigned char* const moved_indices[] = {page1_indices, page2_indices, page0_indices};
  static const char* const moved_names[] = {"001.bmp", "002.bmp", "000.bmp"};
  kelpix_image* image = NULL;
  void* data = NULL;
  size_t size = 0;
  char name[16];
  int i, w, h, x = 0, y = 0;
  CHECK_CODE(kelpix_load(image8, image8_size, &image), KELPIX_OK);
  if (image == NULL)
    return;
  CHECK_CODE(kelpix_move_page(image, 0, 2), KELPIX_OK);
  check_pages(image, moved_pages, moved_indices, 3, palette);
  for (i = 0; i < 3; ++i) {
    CHECK_CODE(kelpix_page_name(image, i, name, sizeof name), KELPIX_OK);
    CHECK(strcmp(name, moved_names[i]) == 0);
  }
  CHECK_CODE(kelpix_page_name(image, 0, name, 7), KELPIX_E_SIZE); /* no room for the 0 byte */
  CHECK_CODE(kelpix_move_page(image, 2, 0), KELPIX_OK);
  CHECK_CODE(kelpix_save_to_memory(image, &data, &size), KELPIX_OK);
  CHECK(size == image8_size && memcmp(data, image8, size) == 0);
  kelpix_free(data);
  CHECK_CODE(kelpix_move_page(image, 0, 3), KELPIX_INDEX_RANGE);
  CHECK_CODE(kelpix_move_page(image, -1, 0), KELPIX_INDEX_RANGE);
  /* After a deletion, the positions are those that remain. */
  CHECK_CODE(kelpix_delete_page(image, 1), KELPIX_OK);
  CHECK_CODE(kelpix_move_page(image, 1, 0), KELPIX_OK);
  CHECK_CODE(kelpix_page_name(image, 0, name, sizeof name), KELPIX_OK);
  CHECK(strcmp(name, "002.bmp") == 0);

  CHECK_CODE(kelpix_set_offset(image, 1, -32768, 32767), KELPIX_OK);
  CHECK_CODE(kelpix_page_info(image, 1, &w, &h, &x, &y), KELPIX_OK);
  CHECK(x == -32768 && y == 32767);
  CHECK_CODE(kelpix_set_offset(image, 1, 40000, 0), KELPIX_E_RANGE);
  CHECK_CODE(kelpix_set_offset(image, 1, 0, -32769), KELPIX_E_RANGE);
  CHECK_CODE(kelpix_set_offset(image, 2, 0, 0), KELPIX_INDEX_RANGE);
  CHECK_CODE(kelpix_page_info(image, 1, &w, &h, &x, &y), KELPIX_OK);
  CHECK(x == -32768 && y == 32767);
  kelpix_close(image);
}

/* A page as RGBA and as BMP file bytes; the palette as each kind of palette file. */
static void test_page_and_palette_files(void) {
  kelpix_image* image = NULL;
  kelpix_image* rgb_image = NULL;
  unsigned char rgb[6 * 3], rgba[6 * 4], *bmp;
  void* data = NULL;
  size_t size = 0, i;
  int row;
  CHECK_CODE(kelpix_load(image8, image8_size, &image), KELPIX_OK);
  CHECK_CODE(kelpix_load(image16, sizeof image16, &rgb_image), KELPIX_OK);
  if (image == NULL || rgb_image == NULL)
    return;
  CHECK_CODE(kelpix_page_rgb(image, 0, rgb, sizeof rgb), KELPIX_OK);
  CHECK_CODE(kelpix_page_rgba(image, 0, rgba, sizeof rgba), KELPIX_OK);
  for (i = 0; i < 6; ++i) {
    CHECK(memcmp(rgba + 4 * i, rgb + 3 * i, 3) == 0);
    CHECK(rgba[4 * i + 3] == (page0_indices[i] == 0 ? 0 : 255));
  }
  CHECK_CODE(kelpix_page_rgba(image, 0, rgba, sizeof rgba - 1), KELPIX_E_SIZE);
  CHECK_CODE(kelpix_page_rgba(rgb_image, 0, rgba, 16), KELPIX_OK);
  for (i = 0; i < 4; ++i)
    CHECK(memcmp(rgba + 4 * i, image16_rgb + 3 * i, 3) == 0 && rgba[4 * i + 3] == 255);

  /* 3 x 2 pixels: 54 bytes of headers, then rows of 9 bytes padded to 12, bottom row first, in
   * blue, green, red. */
  CHECK_CODE(kelpix_page_bmp(image, 0, &data, &size), KELPIX_OK);
  bmp = (unsigned char*)data;
  CHECK(size == 54 + 2 * 12);
  if (size == 54 + 2 * 12) {
    CHECK(bmp[0] == 'B' && bmp[1] == 'M' && bmp[2] == 78 && bmp[18] == 3 && bmp[22] == 2 && bmp[28] == 24);
    for (row = 0; row < 2; ++row)
      for (i = 0; i < 3; ++i) {
        const unsigned char* stored = bmp + 54 + 12 * (1 - row) + 3 * i;
        const unsigned char* want = rgb + 9 * row + 3 * i;
        CHECK(stored[0] == want[2] && stored[1] == want[1] && stored[2] == want[0]);
      }
  }
  kelpix_free(data);
  CHECK_CODE(kelpix_page_bmp(rgb_image, 0, &data, &size), KELPIX_OK);
  CHECK(size == 54 + 2 * 8);
  kelpix_free(data);
  CHECK_CODE(kelpix_page_bmp(image, 3, &data, &size), KELPIX_INDEX_RANGE);

  CHECK_CODE(kelpix_palette_file(image, "act", &data, &size), KELPIX_OK);
  CHECK(size == 768 && memcmp(data, palette, 768) == 0);
  kelpix_free(data);
  {
    static const char gpl_head[] = "GIMP Palette\nName: kelpix\nColumns: 16\n#\n  0 255   0\tIndex 0\n"
                                   "  1 254   7\tIndex 1\n";
    static const char gpl_tail[] = "255   0 249\tIndex 255\n";
    static const char pal_head[] = "JASC-PAL\r\n0100\r\n256\r\n0 255 0\r\n1 254 7\r\n";
    static const char pal_tail[] = "\r\n255 0 249\r\n";
    const char* text;
    CHECK_CODE(kelpix_palette_file(image, "gpl", &data, &size), KELPIX_OK);
    text = (const char*)data;
    CHECK(size > sizeof gpl_head && memcmp(text, gpl_head, sizeof gpl_head - 1) == 0);
    CHECK(size > sizeof gpl_tail && memcmp(text + size - (sizeof gpl_tail - 1), gpl_tail, sizeof gpl_tail - 1) == 0);
    kelpix_free(data);
    CHECK_CODE(kelpix_palette_file(image, "pal", &data, &size), KELPIX_OK);
    text = (const char*)data;
    CHECK(size > sizeof pal_head && memcmp(text, pal_head, sizeof pal_head - 1) == 0);
    CHECK(size > sizeof pal_tail && memcmp(text + size - (sizeof pal_tail - 1), pal_tail, sizeof pal_tail - 1) == 0);
    kelpix_free(data);
  }
  CHECK_CODE(kelpix_palette_file(image, "bmp", &data, &size), KELPIX_E_RANGE);
  CHECK_CODE(kelpix_palette_file(image, NULL, &data, &size), KELPIX_E_NULL);
  kelpix_close(rgb_image);
  kelpix_close(image);
}

/* Decoding a page of more pixels than the limit is refused by every decoding call; 0 lifts it. */
static void test_pixel_limit(void) {
  kelpix_image* image = NULL;
  unsigned char buffer[6 * 4];
  void* data = NULL;
  size_t size = 0;
  int w, h, x, y;
  CHECK(kelpix_get_pixel_limit() == KELPIX_DEFAULT_PIXEL_LIMIT);
  CHECK_CODE(kelpix_load(image8, image8_size, &image), KELPIX_OK);
  if (image == NULL)
    return;
  CHECK_CODE(kelpix_set_pixel_limit(5), KELPIX_OK);
  CHECK(kelpix_get_pixel_limit() == 5);
  CHECK_CODE(kelpix_page_indices(image, 0, buffer, 6), KELPIX_E_PIXEL_LIMIT);
  CHECK_CODE(kelpix_page_rgb(image, 0, buffer, 18), KELPIX_E_PIXEL_LIMIT);
  CHECK_CODE(kelpix_page_rgba(image, 0, buffer, 24), KELPIX_E_PIXEL_LIMIT);
  CHECK_CODE(kelpix_page_bmp(image, 0, &data, &size), KELPIX_E_PIXEL_LIMIT);
  CHECK_CODE(kelpix_page_info(image, 0, &w, &h, &x, &y), KELPIX_OK); /* reading sizes is not decoding */
  CHECK_CODE(kelpix_page_indices(image, 1, buffer, 4), KELPIX_OK);   /* 4 pixels: within */
  CHECK_CODE(kelpix_set_pixel_limit(0), KELPIX_OK);
  CHECK_CODE(kelpix_page_indices(image, 0, buffer, 6), KELPIX_OK);
  kelpix_set_pixel_limit(KELPIX_DEFAULT_PIXEL_LIMIT);
  kelpix_close(image);
}

/* Saving where no file is makes the file; saving there again replaces it. */
static void test_save_new_file(void) {
  static const unsigned char indices[4] = {1, 2, 3, 4};
  kelpix_image* image = NULL;
  kelpix_image* again = NULL;
  void* data = NULL;
  size_t size = 0;
  int n = 0;
  remove("capi_new.sti");
  CHECK_CODE(kelpix_new(&image), KELPIX_OK);
  if (image == NULL)
    return;
  CHECK_CODE(kelpix_set_palette(image, palette, sizeof palette), KELPIX_OK);
  CHECK_CODE(kelpix_add_indices(image, 2, 2, indices, 4, NULL), KELPIX_OK);
  CHECK_CODE(kelpix_save(image, "capi_new.sti"), KELPIX_OK);
  CHECK_CODE(kelpix_save_to_memory(image, &data, &size), KELPIX_OK);
  again = open_or_fail("capi_new.sti");
  if (again != NULL) {
    void* read = NULL;
    size_t read_size = 0;
    CHECK_CODE(kelpix_save_to_memory(again, &read, &read_size), KELPIX_OK);
    CHECK(read_size == size && read != NULL && memcmp(read, data, size) == 0);
    kelpix_free(read);
    kelpix_close(again);
  }
  /* Once it is there, saving replaces it. */
  CHECK_CODE(kelpix_add_indices(image, 2, 2, indices, 4, NULL), KELPIX_OK);
  CHECK_CODE(kelpix_save(image, "capi_new.sti"), KELPIX_OK);
  again = open_or_fail("capi_new.sti");
  if (again != NULL) {
    CHECK_CODE(kelpix_page_count(again, &n), KELPIX_OK);
    CHECK(n == 2);
    kelpix_close(again);
  }
  /* Still no file of its own to be saved back to. */
  CHECK_CODE(kelpix_save(image, NULL), KELPIX_SAVE_MISSING);
  kelpix_free(data);
  kelpix_close(image);
}

/* A closed handle stays closed: the images made after it get other handles, calls with it are
 * refused, and closing it again closes none of them. */
static void test_handles(void) {
  kelpix_image* closed[64];
  kelpix_image* image = NULL;
  int i, j, n;
  for (i = 0; i < 64; ++i) {
    closed[i] = NULL;
    CHECK_CODE(kelpix_load(image8, image8_size, &closed[i]), KELPIX_OK);
    for (j = 0; j < i; ++j)
      CHECK(closed[i] != closed[j]);
    if (i > 0) {
      CHECK_CODE(kelpix_close(closed[i - 1]), KELPIX_E_HANDLE);
      CHECK_CODE(kelpix_page_count(closed[i - 1], &n), KELPIX_E_HANDLE);
    }
    n = -1;
    CHECK_CODE(kelpix_page_count(closed[i], &n), KELPIX_OK);
    CHECK(n == 3);
    CHECK_CODE(kelpix_close(closed[i]), KELPIX_OK);
  }
  /* A made-up handle is refused as well. */
  CHECK_CODE(kelpix_new(&image), KELPIX_OK);
  CHECK_CODE(kelpix_page_count((kelpix_image*)((char*)image + 1), &n), KELPIX_E_HANDLE);
  CHECK_CODE(kelpix_close(image), KELPIX_OK);
}

/* Pixels made transparent for want of a palette entry: counted by every add and replace of red,
 * green, blue pixels; the pixels of entry 0's own colour do not count. The test palette is full. */
static void test_lost_pixels(void) {
  /* Entry 10, entry 0, and twice (0, 254, 0): in no entry, with entry 0 nearest. */
  static const unsigned char near_zero[] = {10, 245, 70, 0, 255, 0, 0, 254, 0, 0, 254, 0};
  /* Entry 10, (11, 245, 70): in no entry, with entry 10 nearest, entry 0, entry 10. */
  static const unsigned char near_ten[] = {10, 245, 70, 11, 245, 70, 0, 255, 0, 10, 245, 70};
  static const struct {
    const unsigned char* rgb;
    int adapt;
    size_t lost;
  } cases[] = {{near_zero, 0, 2}, {near_zero, 1, 2}, {near_ten, 0, 1}, {near_ten, 1, 0}};
  static const unsigned char indices[4] = {1, 0, 2, 3};
  const int far[2] = {0, 40000};
  kelpix_image* image = open_or_fail("capi8.sti");
  size_t lost = 99;
  int i, n = 0;
  if (image == NULL)
    return;
  CHECK_CODE(kelpix_lost_pixels(image, &lost), KELPIX_OK);
  CHECK(lost == 0);
  for (i = 0; i < 4; ++i) {
    const int other = (i + 1) % 4;
    CHECK_CODE(kelpix_add_rgb(image, 2, 2, cases[i].rgb, 12, NULL, cases[i].adapt, NULL), KELPIX_OK);
    CHECK_CODE(kelpix_lost_pixels(image, &lost), KELPIX_OK);
    CHECK(lost == cases[i].lost);
    /* Page 0, not the last page: the count is that of the replaced page. */
    CHECK_CODE(kelpix_replace_rgb(image, 0, 2, 2, cases[other].rgb, 12, NULL, cases[other].adapt, NULL),
               KELPIX_OK);
    CHECK_CODE(kelpix_lost_pixels(image, &lost), KELPIX_OK);
    CHECK(lost == cases[other].lost);
  }
  /* Indices lose nothing, and a refused call leaves no count behind. */
  CHECK_CODE(kelpix_add_indices(image, 2, 2, indices, 4, NULL), KELPIX_OK);
  CHECK_CODE(kelpix_lost_pixels(image, &lost), KELPIX_OK);
  CHECK(lost == 0);
  CHECK_CODE(kelpix_add_rgb(image, 2, 2, near_zero, 12, NULL, 0, NULL), KELPIX_OK);
  CHECK_CODE(kelpix_add_rgb(image, 2, 2, near_zero, 12, far, 0, NULL), KELPIX_E_RANGE);
  CHECK_CODE(kelpix_lost_pixels(image, &lost), KELPIX_OK);
  CHECK(lost == 0);
  CHECK_CODE(kelpix_page_count(image, &n), KELPIX_OK);
  CHECK(n == 3 + 4 + 2);
  CHECK_CODE(kelpix_lost_pixels(image, NULL), KELPIX_E_NULL);
  kelpix_close(image);
  CHECK_CODE(kelpix_lost_pixels(image, &lost), KELPIX_E_HANDLE);
}

/* Every page as PNG bytes and back: replacing each page from its own PNG gives the same image,
 * adding one to a new image brings its palette, a damaged file and bad calls are refused. */
static void test_png(void) {
  kelpix_image* image = NULL;
  kelpix_image* fresh = NULL;
  kelpix_image* rgb_image = NULL;
  void* pngs[3] = {NULL, NULL, NULL};
  size_t sizes[3] = {0, 0, 0};
  void* saved = NULL;
  size_t saved_size = 0;
  unsigned char indices[6], got_palette[768];
  int page, added = -1, w, h, x, y;
  const int offset[2] = {-3, 9};
  CHECK_CODE(kelpix_load(image8, image8_size, &image), KELPIX_OK);
  CHECK_CODE(kelpix_new(&fresh), KELPIX_OK);
  CHECK_CODE(kelpix_load(image16, sizeof image16, &rgb_image), KELPIX_OK);
  if (image == NULL || fresh == NULL || rgb_image == NULL)
    return;
  for (page = 0; page < 3; ++page) {
    unsigned char* bytes;
    CHECK_CODE(kelpix_page_png(image, page, &pngs[page], &sizes[page]), KELPIX_OK);
    bytes = (unsigned char*)pngs[page];
    CHECK(sizes[page] > 8 && bytes[0] == 137 && bytes[1] == 'P' && bytes[25] == 3); /* colour type 3 */
  }
  /* Index for index: every page keeps its pixels (the uncovered ones of page 2 as entry 0), its
   * offsets and its palette, and saving twice over gives the same bytes. */
  for (page = 2; page >= 0; --page)
    CHECK_CODE(kelpix_replace_png(image, page, pngs[page], sizes[page], 0, NULL), KELPIX_OK);
  for (page = 0; page < 3; ++page) {
    const size_t count = (size_t)(test_pages[page].width * test_pages[page].height);
    CHECK_CODE(kelpix_page_indices(image, page, indices, count), KELPIX_OK);
    CHECK(memcmp(indices, all_indices[page], count) == 0);
    CHECK_CODE(kelpix_page_info(image, page, &w, &h, &x, &y), KELPIX_OK);
    CHECK(x == test_pages[page].offset_x && y == test_pages[page].offset_y);
  }
  CHECK_CODE(kelpix_get_palette(image, got_palette, 768), KELPIX_OK);
  CHECK(memcmp(got_palette, palette, 768) == 0);
  CHECK_CODE(kelpix_save_to_memory(image, &saved, &saved_size), KELPIX_OK);
  {
    void* again = NULL;
    size_t again_size = 0;
    kelpix_image* reloaded = NULL;
    void* png = NULL;
    size_t png_size = 0;
    CHECK_CODE(kelpix_load(saved, saved_size, &reloaded), KELPIX_OK);
    for (page = 0; reloaded != NULL && page < 3; ++page) {
      CHECK_CODE(kelpix_page_png(reloaded, page, &png, &png_size), KELPIX_OK);
      CHECK_CODE(kelpix_replace_png(reloaded, page, png, png_size, 1, NULL), KELPIX_OK);
      kelpix_free(png);
    }
    CHECK_CODE(kelpix_save_to_memory(reloaded, &again, &again_size), KELPIX_OK);
    CHECK(again_size == saved_size && memcmp(again, saved, saved_size) == 0);
    kelpix_free(again);
    kelpix_close(reloaded);
  }
  kelpix_free(saved);

  /* Into a new image: the palette comes with the file, the indices are kept, oFFs gives offsets. */
  CHECK_CODE(kelpix_add_png(fresh, pngs[0], sizes[0], 0, NULL, &added), KELPIX_OK);
  CHECK(added == 0);
  CHECK_CODE(kelpix_page_indices(fresh, 0, indices, 6), KELPIX_OK);
  CHECK(memcmp(indices, page0_indices, 6) == 0);
  CHECK_CODE(kelpix_get_palette(fresh, got_palette, 768), KELPIX_OK);
  CHECK(memcmp(got_palette, palette, 768) == 0);
  CHECK_CODE(kelpix_page_info(fresh, 0, &w, &h, &x, &y), KELPIX_OK);
  CHECK(w == test_pages[0].width && h == test_pages[0].height && x == test_pages[0].offset_x &&
        y == test_pages[0].offset_y);
  /* Given offsets win over the file's; a replace without them takes the file's. */
  CHECK_CODE(kelpix_add_png(fresh, pngs[1], sizes[1], 1, offset, &added), KELPIX_OK);
  CHECK(added == 1);
  CHECK_CODE(kelpix_page_info(fresh, 1, &w, &h, &x, &y), KELPIX_OK);
  CHECK(x == -3 && y == 9);
  CHECK_CODE(kelpix_replace_png(fresh, 1, pngs[1], sizes[1], 0, NULL), KELPIX_OK);
  CHECK_CODE(kelpix_page_info(fresh, 1, &w, &h, &x, &y), KELPIX_OK);
  CHECK(x == test_pages[1].offset_x && y == test_pages[1].offset_y);

  /* The 16-bit picture as an RGB PNG (colour type 2); nothing can be added to that image. */
  {
    void* data = NULL;
    size_t size = 0;
    CHECK_CODE(kelpix_page_png(rgb_image, 0, &data, &size), KELPIX_OK);
    CHECK(size > 26 && ((unsigned char*)data)[25] == 2);
    kelpix_free(data);
  }
  CHECK_CODE(kelpix_add_png(rgb_image, pngs[0], sizes[0], 0, NULL, NULL), KELPIX_RGB_IMAGE);

  /* Refusals: a damaged file (its last byte changed: a CRC error), no bytes, a bad position, a
   * file beyond the pixel limit, an offset outside 16 bits. */
  ((unsigned char*)pngs[0])[sizes[0] - 1] ^= 1;
  CHECK_CODE(kelpix_add_png(fresh, pngs[0], sizes[0], 0, NULL, NULL), KELPIX_E_BAD_PNG);
  CHECK_CODE(kelpix_add_png(fresh, "not a png", 9, 0, NULL, NULL), KELPIX_E_BAD_PNG);
  CHECK_CODE(kelpix_add_png(fresh, NULL, 0, 0, NULL, NULL), KELPIX_E_NULL);
  CHECK_CODE(kelpix_replace_png(fresh, 5, pngs[1], sizes[1], 0, NULL), KELPIX_INDEX_RANGE);
  CHECK_CODE(kelpix_replace_png(fresh, -1, pngs[1], sizes[1], 0, NULL), KELPIX_INDEX_RANGE);
  CHECK_CODE(kelpix_set_pixel_limit(3), KELPIX_OK);
  CHECK_CODE(kelpix_add_png(fresh, pngs[1], sizes[1], 0, NULL, NULL), KELPIX_E_PIXEL_LIMIT);
  kelpix_set_pixel_limit(KELPIX_DEFAULT_PIXEL_LIMIT);
  {
    const int wide[2] = {40000, 0};
    CHECK_CODE(kelpix_add_png(fresh, pngs[1], sizes[1], 0, wide, NULL), KELPIX_E_RANGE);
  }
  CHECK_CODE(kelpix_page_count(fresh, &page), KELPIX_OK);
  CHECK(page == 2);
  CHECK_CODE(kelpix_page_png(NULL, 0, &saved, &saved_size), KELPIX_E_HANDLE);
  CHECK_CODE(kelpix_page_png(image, 3, &saved, &saved_size), KELPIX_INDEX_RANGE);
  for (page = 0; page < 3; ++page)
    kelpix_free(pngs[page]);
  kelpix_close(rgb_image);
  kelpix_close(fresh);
  kelpix_close(image);
}

/* A 24-bit BMP file of width x height pixels (red, green, blue rows from the top) at out, which holds
 * size bytes; returns the file's size. Rows are stored bottom-up, each padded to 4 bytes. */
static size_t make_bmp24(int width, int height, const unsigned char* rgb, unsigned char* out, size_t size) {
  const size_t stride = ((size_t)width * 3 + 3) / 4 * 4;
  const size_t total = 54 + stride * (size_t)height;
  int x, y;
  if (total > size)
    return 0;
  memset(out, 0, total);
  out[0] = 'B';
  out[1] = 'M';
  put_le(out + 2, (unsigned long)total, 4);
  put_le(out + 10, 54, 4);
  put_le(out + 14, 40, 4);
  put_le(out + 18, (unsigned long)width, 4);
  put_le(out + 22, (unsigned long)height, 4);
  put_le(out + 26, 1, 2);
  put_le(out + 28, 24, 2);
  for (y = 0; y < height; ++y)
    for (x = 0; x < width; ++x) {
      const unsigned char* from = rgb + 3 * ((size_t)y * (size_t)width + (size_t)x);
      unsigned char* to = out + 54 + (size_t)(height - 1 - y) * stride + 3 * (size_t)x;
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
    }
  return total;
}

/* BMP files as pages, read as the add and refresh commands read them: every page refreshed from its
 * own BMP file keeps its pixels (the uncovered black ones of page 2 lost to entry 0, and counted); a
 * new page takes what kelpix_add_rgb gives for the same pixels; damaged files, kinds not read and
 * bad calls are refused and change nothing. */
static void test_bmp(void) {
  /* Entry 10, entry 0, and twice (0, 254, 0): in no entry, with entry 0 nearest. */
  static const unsigned char near_zero[] = {10, 245, 70, 0, 255, 0, 0, 254, 0, 0, 254, 0};
  static const size_t lost_on_page[3] = {0, 0, 2};
  kelpix_image* image = NULL;
  kelpix_image* rgb_image = NULL;
  unsigned char bmp[128], got[4], want[4];
  size_t size, lost = 99;
  void* saved = NULL;
  size_t saved_size = 0;
  int page, adapt, n = 0, added = -1, w, h, x, y;
  const int offset[2] = {-3, 9};
  CHECK_CODE(kelpix_load(image8, image8_size, &image), KELPIX_OK);
  CHECK_CODE(kelpix_load(image16, sizeof image16, &rgb_image), KELPIX_OK);
  if (image == NULL || rgb_image == NULL)
    return;
  for (adapt = 0; adapt <= 1; ++adapt)
    for (page = 0; page < 3; ++page) {
      void* file = NULL;
      size_t file_size = 0;
      const size_t count = (size_t)(test_pages[page].width * test_pages[page].height);
      unsigned char indices[6];
      CHECK_CODE(kelpix_page_bmp(image, page, &file, &file_size), KELPIX_OK);
      CHECK_CODE(kelpix_replace_bmp(image, page, file, file_size, adapt, NULL), KELPIX_OK);
      CHECK_CODE(kelpix_lost_pixels(image, &lost), KELPIX_OK);
      /* Refreshed once, page 2's second row is entry 0's, and its file has entry 0's colour there. */
      CHECK(lost == (adapt == 0 ? lost_on_page[page] : 0));
      CHECK_CODE(kelpix_page_indices(image, page, indices, count), KELPIX_OK);
      CHECK(memcmp(indices, all_indices[page], count) == 0);
      CHECK_CODE(kelpix_page_info(image, page, &w, &h, &x, &y), KELPIX_OK);
      CHECK(x == test_pages[page].offset_x && y == test_pages[page].offset_y);
      kelpix_free(file);
    }

  /* A new page, given offsets; the same pixels as red, green, blue give the same page. */
  size = make_bmp24(2, 2, near_zero, bmp, sizeof bmp);
  for (adapt = 0; adapt <= 1; ++adapt) {
    CHECK_CODE(kelpix_add_bmp(image, bmp, size, adapt, offset, NULL, &added), KELPIX_OK);
    CHECK(added == 3 + 2 * adapt);
    CHECK_CODE(kelpix_lost_pixels(image, &lost), KELPIX_OK);
    CHECK(lost == 2);
    CHECK_CODE(kelpix_add_rgb(image, 2, 2, near_zero, sizeof near_zero, offset, adapt, NULL), KELPIX_OK);
    CHECK_CODE(kelpix_page_indices(image, added, got, 4), KELPIX_OK);
    CHECK_CODE(kelpix_page_indices(image, added + 1, want, 4), KELPIX_OK);
    CHECK(memcmp(got, want, 4) == 0);
    CHECK_CODE(kelpix_page_info(image, added, &w, &h, &x, &y), KELPIX_OK);
    CHECK(w == 2 && h == 2 && x == -3 && y == 9);
  }
  CHECK_CODE(kelpix_add_bmp(rgb_image, bmp, size, 0, NULL, NULL, NULL), KELPIX_RGB_IMAGE);

  /* Refusals: cut short, not a BMP file, a compressed one, no bytes, a bad position, beyond the
   * pixel limit, an offset outside 16 bits. */
  CHECK_CODE(kelpix_save_to_memory(image, &saved, &saved_size), KELPIX_OK);
  CHECK_CODE(kelpix_replace_bmp(image, 0, bmp, size - 1, 0, NULL), KELPIX_E_BAD_BMP);
  CHECK_CODE(kelpix_add_bmp(image, "not a bmp", 9, 0, NULL, NULL, NULL), KELPIX_E_BAD_BMP);
  put_le(bmp + 28, 8, 2);
  put_le(bmp + 30, 1, 4); /* 8 bits, run-length encoded */
  CHECK_CODE(kelpix_add_bmp(image, bmp, size, 0, NULL, NULL, NULL), KELPIX_NOT_24BIT);
  size = make_bmp24(2, 2, near_zero, bmp, sizeof bmp);
  CHECK_CODE(kelpix_add_bmp(image, NULL, 0, 0, NULL, NULL, NULL), KELPIX_E_NULL);
  CHECK_CODE(kelpix_replace_bmp(image, 9, bmp, size, 0, NULL), KELPIX_INDEX_RANGE);
  CHECK_CODE(kelpix_replace_bmp(image, -1, bmp, size, 0, NULL), KELPIX_INDEX_RANGE);
  CHECK_CODE(kelpix_set_pixel_limit(3), KELPIX_OK);
  CHECK_CODE(kelpix_add_bmp(image, bmp, size, 0, NULL, NULL, NULL), KELPIX_E_PIXEL_LIMIT);
  kelpix_set_pixel_limit(KELPIX_DEFAULT_PIXEL_LIMIT);
  {
    const int wide[2] = {40000, 0};
    CHECK_CODE(kelpix_replace_bmp(image, 0, bmp, size, 0, wide), KELPIX_E_RANGE);
  }
  CHECK_CODE(kelpix_lost_pixels(image, &lost), KELPIX_OK);
  CHECK(lost == 0);
  CHECK_CODE(kelpix_page_count(image, &n), KELPIX_OK);
  CHECK(n == 7);
  {
    void* again = NULL;
    size_t again_size = 0;
    CHECK_CODE(kelpix_save_to_memory(image, &again, &again_size), KELPIX_OK);
    CHECK(again_size == saved_size && memcmp(again, saved, saved_size) == 0);
    kelpix_free(again);
  }
  kelpix_free(saved);
  kelpix_close(rgb_image);
  kelpix_close(image);
}

typedef struct {
  const char* name;
  void (*run)(void);
} test_case;

int main(void) {
  static const test_case tests[] = {
      {"version", test_version},
      {"texts", test_texts},
      {"open_and_read", test_open_and_read},
      {"indices", test_indices},
      {"16bit", test_16bit},
      {"palette_set", test_palette_set},
      {"add_rgb", test_add_rgb},
      {"new_palette", test_new_palette},
      {"add_indices", test_add_indices},
      {"replace", test_replace},
      {"delete", test_delete},
      {"memory_round_trip", test_memory_round_trip},
      {"bad_images", test_bad_images},
      {"refused_calls", test_refused_calls},
      {"move_and_offsets", test_move_and_offsets},
      {"page_and_palette_files", test_page_and_palette_files},
      {"pixel_limit", test_pixel_limit},
      {"save_new_file", test_save_new_file},
      {"handles", test_handles},
      {"lost_pixels", test_lost_pixels},
      {"png", test_png},
      {"bmp", test_bmp},
  };
  int passed = 0, failed = 0;
  size_t i;
  make_fixtures();
  for (i = 0; i < sizeof tests / sizeof tests[0]; ++i) {
    CheckFailed = 0;
    tests[i].run();
    if (CheckFailed) {
      ++failed;
      printf("FAILED: %s\n", tests[i].name);
    } else {
      ++passed;
      printf("ok: %s\n", tests[i].name);
    }
  }
  free(image8);
  printf("capi: %d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
