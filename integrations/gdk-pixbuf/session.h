/* The picture host as the gdk-pixbuf loader (C) sees it: pictures from bytes, the first page as
   straight RGBA, and the formats table's MIME types and extensions. Safe to call from any
   thread; one picture is rendered at a time. */
#ifndef KESTEL_PIXBUF_SESSION_H
#define KESTEL_PIXBUF_SESSION_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The first page of the picture in data as RGBA rows of width * 4 bytes, the pixels the plug-in
   skipped (the key colour) transparent. name is told to the plug-ins (a format known by its
   name alone, as FRM, needs its extension). Returns the pixels (free them with
   kestel_pixbuf_free) and sets width, height and pages, or returns NULL with a message in
   error. */
uint8_t* kestel_pixbuf_first_page(const uint8_t* data, size_t size, const char* name, int* width,
                                  int* height, int* pages, char* error, size_t error_size);
void kestel_pixbuf_free(uint8_t* pixels);

/* NULL-terminated lists from the formats table, for the loader's format description. */
const char* const* kestel_pixbuf_mime_types(void);
const char* const* kestel_pixbuf_extensions(void);
const char* const* kestel_pixbuf_magic(void); /* strings at offset 0 */

#ifdef __cplusplus
}
#endif

#endif
