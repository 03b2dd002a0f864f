/* kelpix: the C interface to STI images.
 *
 * Plain C, usable from C and C++ and through any foreign-function interface. An image is an opaque
 * handle made by kelpix_open, kelpix_load or kelpix_new and released by kelpix_close. Every
 * function returns a result code (KELPIX_OK is 0) or, for the two text functions, a static string;
 * nothing aborts or throws. Outputs are written only on success.
 *
 * Pages are addressed by position, 0 .. count - 1. Pixel buffers hold rows from the top, left to
 * right, with no padding: one palette index per pixel (width * height bytes) or red, green, blue
 * per pixel (width * height * 3 bytes). Every buffer comes with its size, which must match exactly;
 * a buffer of size 0 may be NULL.
 *
 * Linking: the shared library (libkelpix.so, kelpix.dll) needs nothing more; a program that links
 * the static library libkelpix.a on Windows defines KELPIX_STATIC before including this header
 * (the CMake target kelpix::kelpix_static and pkg-config --static do that) and links the C++
 * runtime. A handle may be used by one thread at a time; different handles are independent.
 */
#ifndef KELPIX_H
#define KELPIX_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(KELPIX_STATIC)
#if defined(KELPIX_BUILDING)
#define KELPIX_API __declspec(dllexport)
#else
#define KELPIX_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) && defined(KELPIX_BUILDING)
#define KELPIX_API __attribute__((visibility("default")))
#else
#define KELPIX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. The positive ones are those of the image operations, with the same values as the
 * command line's exit statuses; the negative ones belong to this interface. */
enum {
  KELPIX_OK = 0,
  KELPIX_PALETTE_FULL = 2,    /* no palette entry left for a new colour */
  KELPIX_NOT_STI = 7,         /* the bytes are not an STI image, or a damaged one */
  KELPIX_CANNOT_OPEN = 14,    /* the file cannot be opened or read */
  KELPIX_NO_SUCH_PAGE = 15,   /* no page of that name */
  KELPIX_CANNOT_CREATE = 16,  /* the image cannot be written */
  KELPIX_RGB_IMAGE = 17,      /* the operation needs an 8-bit image; this one is 16-bit */
  KELPIX_SAVE_MISSING = 18,   /* the image has no file to be saved back to, or it is gone */
  KELPIX_NOT_AT_START = 19,   /* the image does not start at the beginning of its file */
  KELPIX_INDEX_RANGE = 20,    /* page position out of range, or the page table is full */
  KELPIX_TOO_LARGE = 102,     /* a page side beyond 32767 pixels */

  KELPIX_E_HANDLE = -1,       /* a null handle, or one that is not open (never made, or closed) */
  KELPIX_E_NULL = -2,         /* a null pointer where data or a result is expected */
  KELPIX_E_SIZE = -3,         /* a buffer size that does not match, or a negative dimension */
  KELPIX_E_NO_MEMORY = -4,    /* memory ran out */
  KELPIX_E_PLATFORM = -5,     /* the system failed (a file could not be opened, read or written) */
  KELPIX_E_INTERNAL = -6      /* an unexpected failure inside the library */
};

typedef struct kelpix_image kelpix_image;

/* The library's version, "MAJOR.MINOR.PATCH". */
KELPIX_API const char* kelpix_version(void);
/* The text of a result code; a text saying so for a code that is not one. Never null. */
KELPIX_API const char* kelpix_strerror(int code);

/* Opens the image file at path (UTF-8) and reads it whole; the file is not kept open. *image is
 * set on success only. */
KELPIX_API int kelpix_open(const char* path, kelpix_image** image);
/* Reads an image from size bytes at data (copied; the caller keeps its buffer). */
KELPIX_API int kelpix_load(const void* data, size_t size, kelpix_image** image);
/* Makes a new empty 8-bit image: no pages, a palette of zeros, no file name. */
KELPIX_API int kelpix_new(kelpix_image** image);
/* Releases the image. Returns KELPIX_E_HANDLE for a null or unknown handle, and then closes nothing.
 * A handle is never given out twice: after kelpix_close(a), a stays closed, whatever images are
 * made later, so every call with it (a second close too) gives KELPIX_E_HANDLE. */
KELPIX_API int kelpix_close(kelpix_image* image);

/* Saves the image, safely: an existing file is replaced in one step only once the new contents are
 * complete, so a failure leaves it as it was; where no file is, a new one is made the same way, and
 * never over a file of that name that appeared meanwhile (KELPIX_CANNOT_CREATE then; a failure
 * leaves no file behind). path NULL means the file the image was opened from (KELPIX_SAVE_MISSING
 * for an image that has none, or whose file is gone). A 16-bit image gives KELPIX_RGB_IMAGE. */
KELPIX_API int kelpix_save(kelpix_image* image, const char* path);
/* The bytes of the image as saving would write them, in a buffer the library allocates: *data and
 * *size are set on success, and the caller releases *data with kelpix_free. */
KELPIX_API int kelpix_save_to_memory(kelpix_image* image, void** data, size_t* size);
/* Releases a buffer given by kelpix_save_to_memory; NULL is ignored. */
KELPIX_API void kelpix_free(void* data);

/* The number of pages (a 16-bit image has one). */
KELPIX_API int kelpix_page_count(const kelpix_image* image, int* count);
/* *is_16bit is 1 for a 16-bit (RGB 5-6-5) image, 0 for an 8-bit (palette) image. */
KELPIX_API int kelpix_is_16bit(const kelpix_image* image, int* is_16bit);
/* A page's size and display offsets. The size is that of the decoded page: a 16-bit image's
 * picture size, and 0 for a negative side of a damaged page record. */
KELPIX_API int kelpix_page_info(const kelpix_image* image, int page, int* width, int* height, int* offset_x,
                                int* offset_y);

/* A page decoded as palette indices: size must be width * height. Pixels the page's data does
 * not cover are 0. A 16-bit image gives KELPIX_RGB_IMAGE. */
KELPIX_API int kelpix_page_indices(const kelpix_image* image, int page, uint8_t* indices, size_t size);
/* A page decoded as red, green, blue: size must be width * height * 3. These are the pixels the
 * extract command writes, for 16-bit images too. */
KELPIX_API int kelpix_page_rgb(const kelpix_image* image, int page, uint8_t* rgb, size_t size);

/* The palette: 256 entries of red, green, blue; size must be 768. Setting it changes the colours
 * that decoding and matching use; kelpix_add_rgb without adapt on an image without pages still
 * starts a palette of its own. */
KELPIX_API int kelpix_get_palette(const kelpix_image* image, uint8_t* palette, size_t size);
KELPIX_API int kelpix_set_palette(kelpix_image* image, const uint8_t* palette, size_t size);

/* Appends a page of palette indices, kept exactly (size must be width * height). offset points to
 * the display offsets x, y, or is NULL for 0, 0; each lies in -32768 .. 32767 (else KELPIX_E_RANGE,
 * never cut to 16 bits), and so for every add and replace. */
KELPIX_API int kelpix_add_indices(kelpix_image* image, int width, int height, const uint8_t* indices, size_t size,
                                  const int* offset);
/* Appends a page of red, green, blue pixels (size must be width * height * 3), matched to the
 * palette by the add command's rules. adapt 0: the pixels' new colours are first appended to the
 * palette, then every pixel takes the lowest entry of its colour; an image without pages starts a
 * new palette, with transparent (3 bytes red, green, blue; or NULL) as entry 0 when given.
 * adapt 1: the palette is kept and every pixel takes its nearest entry. offset as above.
 * Pixels that become transparent for want of a palette entry still give KELPIX_OK: their count is
 * kelpix_lost_pixels. */
KELPIX_API int kelpix_add_rgb(kelpix_image* image, int width, int height, const uint8_t* rgb, size_t size,
                              const int* offset, int adapt, const uint8_t* transparent);
/* Replaces the page at position page, which keeps its place and name. offset NULL keeps the
 * page's display offsets. From indices: kept exactly. From red, green, blue: the refresh rules,
 * so a pixel whose colour is unchanged keeps its old index; otherwise as kelpix_add_rgb. */
KELPIX_API int kelpix_replace_indices(kelpix_image* image, int page, int width, int height, const uint8_t* indices,
                                      size_t size, const int* offset);
KELPIX_API int kelpix_replace_rgb(kelpix_image* image, int page, int width, int height, const uint8_t* rgb,
                                  size_t size, const int* offset, int adapt, const uint8_t* transparent);
/* Removes the page at position page; the pages after it move up by one. */
KELPIX_API int kelpix_delete_page(kelpix_image* image, int page);

/* ---- Page order, offsets, files in memory and the decoding limit ---- */

/* Codes of the calls below (with those above). */
enum {
  KELPIX_E_PIXEL_LIMIT = -7,  /* the page has more pixels than the decoding limit allows */
  KELPIX_E_RANGE = -8         /* a number outside the range the operation takes */
};

/* Sets a page's display offsets; each must lie in -32768 .. 32767 (else KELPIX_E_RANGE). A 16-bit
 * image gives KELPIX_RGB_IMAGE. */
KELPIX_API int kelpix_set_offset(kelpix_image* image, int page, int offset_x, int offset_y);
/* Moves the page at position from to position to; the other pages keep their order, and every page
 * keeps its name. Both positions lie in 0 .. count - 1 (else KELPIX_INDEX_RANGE). */
KELPIX_API int kelpix_move_page(kelpix_image* image, int from, int to);
/* A page's name ("000.bmp", … for a loaded page, empty for an added one) as text ending in a 0 byte,
 * written to name, which holds size bytes; KELPIX_E_SIZE when the text does not fit. */
KELPIX_API int kelpix_page_name(const kelpix_image* image, int page, char* name, size_t size);

/* The most pixels (width * height) that decoding a page may give: the calls that decode a page
 * (kelpix_page_indices, _rgb, _rgba, _bmp) refuse a larger one with KELPIX_E_PIXEL_LIMIT before
 * allocating anything. 0 means no limit. One setting for the whole library; the default is
 * KELPIX_DEFAULT_PIXEL_LIMIT. */
#define KELPIX_DEFAULT_PIXEL_LIMIT ((size_t)178956970)
KELPIX_API int kelpix_set_pixel_limit(size_t pixels);
KELPIX_API size_t kelpix_get_pixel_limit(void);

/* A page decoded as red, green, blue, alpha (size must be width * height * 4): the pixels of
 * kelpix_page_rgb with alpha 0 where an 8-bit page has entry 0 and 255 everywhere else. A pixel of
 * alpha 0 has entry 0's colour, also where the page's data does not reach (which kelpix_page_rgb
 * gives as black, as the extract command writes it). */
KELPIX_API int kelpix_page_rgba(const kelpix_image* image, int page, uint8_t* rgba, size_t size);
/* The page as the bytes of the BMP file that the extract command writes (none for a page without
 * pixels), in a buffer released with kelpix_free; *data and *size are set on success. */
KELPIX_API int kelpix_page_bmp(const kelpix_image* image, int page, void** data, size_t* size);
/* The palette as a palette file, released with kelpix_free: format "gpl" (GIMP palette text),
 * "pal" (JASC-PAL text, lines ending in CR LF) or "act" (the 768 bytes of the entries); any other
 * format gives KELPIX_E_RANGE. */
KELPIX_API int kelpix_palette_file(const kelpix_image* image, const char* format, void** data, size_t* size);

/* ---- Pixels lost to transparency ---- */

/* How many pixels the image's last add or replace (kelpix_add_*, kelpix_replace_*) made
 * transparent for want of a palette entry: pixels of red, green, blue that took entry 0, the
 * transparent one, though their colour is not entry 0's (without adapt, colours that are not in
 * the palette once it is full; with adapt, colours whose nearest entry is entry 0). Pixels of entry
 * 0's own colour are transparent by the add command's rules and do not count; pages of palette
 * indices lose nothing. Every add or replace sets the count, to 0 when it fails or loses nothing. */
KELPIX_API int kelpix_lost_pixels(const kelpix_image* image, size_t* count);

/* ---- PNG ---- */

/* Codes of the calls below (with those above). */
enum {
  KELPIX_E_BAD_PNG = -9       /* the bytes are not a PNG file, or a damaged one */
};

/* The page as the bytes of the PNG file that the extract command writes for a name ending in
 * ".png" (none for a page without pixels), in a buffer released with kelpix_free: a page of an
 * 8-bit image as an indexed PNG with the image's 256 palette entries, entry 0 transparent, and an
 * oFFs chunk of the page's display offsets; the picture of a 16-bit image as an RGB PNG. */
KELPIX_API int kelpix_page_png(const kelpix_image* image, int page, void** data, size_t* size);
/* Appends a page from the size bytes of a PNG file, as the add command does: pixels of alpha below
 * 128 become entry 0; an indexed file whose palette agrees with the image's at every index it
 * uses is taken index for index; one added to an image without pages brings its palette; the other
 * pixels are matched by colour (adapt as for kelpix_add_rgb). offset points to the display offsets
 * x, y, or is NULL for the file's oFFs chunk, else 0, 0. *page_out (may be NULL) is set to the new
 * page's position. A 16-bit image gives KELPIX_RGB_IMAGE. */
KELPIX_API int kelpix_add_png(kelpix_image* image, const void* png, size_t size, int adapt, const int* offset,
                              int* page_out);
/* Replaces the page at position page from a PNG file under the refresh rules (a pixel whose colour
 * is unchanged keeps its old index). offset NULL: the file's oFFs chunk, else the page's own. */
KELPIX_API int kelpix_replace_png(kelpix_image* image, int page, const void* png, size_t size, int adapt,
                                  const int* offset);

/* ---- BMP ---- */

/* Codes of the calls below (with those above). */
enum {
  KELPIX_NOT_24BIT = 101,     /* a BMP file of a kind not read: compressed, or of another depth */
  KELPIX_E_BAD_BMP = -10      /* the bytes are not a BMP file, or a damaged one */
};

/* Appends a page from the size bytes of a BMP file, read as the add command reads BMP files
 * (24 and 32 bits, 32 bits with alpha, 1, 4 and 8 bits with a colour table; pixels of alpha below
 * 128 become entry 0), matched as kelpix_add_rgb matches (adapt, offset and transparent as there;
 * offset NULL is 0, 0). *page_out (may be NULL) is set to the new page's position. A picture of
 * more pixels than the pixel limit gives KELPIX_E_PIXEL_LIMIT, a side beyond 32767 pixels
 * KELPIX_TOO_LARGE, both before the pixels are read. A 16-bit image gives KELPIX_RGB_IMAGE. */
KELPIX_API int kelpix_add_bmp(kelpix_image* image, const void* bmp, size_t size, int adapt, const int* offset,
                              const uint8_t* transparent, int* page_out);
/* Replaces the page at position page from a BMP file under the refresh rules, as
 * kelpix_replace_rgb does; offset NULL keeps the page's display offsets. */
KELPIX_API int kelpix_replace_bmp(kelpix_image* image, int page, const void* bmp, size_t size, int adapt,
                                  const int* offset);

#ifdef __cplusplus
}
#endif

#endif /* KELPIX_H */
