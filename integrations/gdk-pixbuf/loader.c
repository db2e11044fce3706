/* A gdk-pixbuf loader: every program that reads images through gdk-pixbuf (eog, gthumb,
   pcmanfm, ristretto, gdk-pixbuf-thumbnailer) opens the pictures Kestel's plug-ins read, through
   the picture host. The first page is the image (gdk-pixbuf's loaders give one image unless they
   build an animation, and a picture's pages are no timed animation). */
#include <stdlib.h>
#include <string.h>

/* The module interface is gdk-pixbuf's backend part. */
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk-pixbuf/gdk-pixbuf-io.h>

#include "session.h"

/* The plug-ins take 32-bit lengths: a longer stream is no picture of theirs. */
#define KESTEL_MAX_BYTES ((gsize)0x7fffffff)

typedef struct {
  GdkPixbufModuleSizeFunc size_func;
  GdkPixbufModulePreparedFunc prepared_func;
  GdkPixbufModuleUpdatedFunc updated_func;
  gpointer user_data;
  GByteArray* bytes;
  gboolean too_long;
} Context;

static gpointer begin_load(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                           GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data, GError** error) {
  Context* context = g_new0(Context, 1);
  (void)error;
  context->size_func = size_func;
  context->prepared_func = prepared_func;
  context->updated_func = updated_func;
  context->user_data = user_data;
  context->bytes = g_byte_array_new();
  return context;
}

static gboolean load_increment(gpointer data, const guchar* buffer, guint size, GError** error) {
  Context* context = data;
  if (context->too_long || context->bytes->len + (gsize)size > KESTEL_MAX_BYTES) {
    context->too_long = TRUE;
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                        "The file is too large for Kestel's picture plug-ins");
    return FALSE;
  }
  g_byte_array_append(context->bytes, buffer, size);
  return TRUE;
}

static void free_pixels(guchar* pixels, gpointer unused) {
  (void)unused;
  kestel_pixbuf_free(pixels);
}

/* gdk-pixbuf hands a loader bytes without their file's name. Types with a signature are known
   by it; the others (FRM, R16, SPR) only by a name, so the extensions of the formats table are
   tried in turn (gdk-pixbuf chose this loader by the file's type). The name lies in a folder
   that cannot exist, so no palette file is taken from the current folder. */
static guchar* first_page(const Context* context, int* width, int* height, int* pages, char* error, size_t size) {
  guchar* pixels = kestel_pixbuf_first_page(context->bytes->data, context->bytes->len, "/dev/null/memory", width,
                                            height, pages, error, size);
  for (const char* const* extension = kestel_pixbuf_extensions(); !pixels && *extension; ++extension) {
    char name[64];
    g_snprintf(name, sizeof name, "/dev/null/memory.%s", *extension);
    pixels = kestel_pixbuf_first_page(context->bytes->data, context->bytes->len, name, width, height, pages, error,
                                      size);
  }
  return pixels;
}

static gboolean stop_load(gpointer data, GError** error) {
  Context* context = data;
  gboolean ok = FALSE;
  char why[256] = "";
  int width = 0, height = 0, pages = 0;
  guchar* pixels = context->too_long ? NULL : first_page(context, &width, &height, &pages, why, sizeof why);
  if (!pixels) {
    if (!context->too_long)
      g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "Kestel: %s", why);
  } else {
    int asked_width = width, asked_height = height;
    if (context->size_func) context->size_func(&asked_width, &asked_height, context->user_data);
    if (asked_width == 0 || asked_height == 0) {
      /* Only the size was wanted. */
      kestel_pixbuf_free(pixels);
      ok = TRUE;
    } else {
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4,
                                                   free_pixels, NULL);
      if (!pixbuf) {
        kestel_pixbuf_free(pixels);
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "Kestel: no memory");
      } else {
        char count[16];
        g_snprintf(count, sizeof count, "%d", pages);
        gdk_pixbuf_set_option(pixbuf, "x-kestel-pages", count);
        if (context->prepared_func) context->prepared_func(pixbuf, NULL, context->user_data);
        if (context->updated_func) context->updated_func(pixbuf, 0, 0, width, height, context->user_data);
        g_object_unref(pixbuf);
        ok = TRUE;
      }
    }
  }
  g_byte_array_free(context->bytes, TRUE);
  g_free(context);
  return ok;
}

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
  module->begin_load = begin_load;
  module->stop_load = stop_load;
  module->load_increment = load_increment;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
  /* Built once: gdk-pixbuf keeps the pointers for the life of the process. */
  static GdkPixbufModulePattern* signature = NULL;
  if (!signature) {
    size_t count = 0;
    for (const char* const* m = kestel_pixbuf_magic(); *m; ++m) ++count;
    signature = g_new0(GdkPixbufModulePattern, count + 1);
    for (size_t i = 0; i < count; ++i) {
      signature[i].prefix = (gchar*)kestel_pixbuf_magic()[i];
      signature[i].relevance = 100;
    }
  }
  info->name = (gchar*)"kestel";
  info->signature = signature;
  info->description = (gchar*)"Game pictures (Kestel: STI, FRM, RIX, R16, Gangsters sprites)";
  info->mime_types = (gchar**)kestel_pixbuf_mime_types();
  info->extensions = (gchar**)kestel_pixbuf_extensions();
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
  info->license = (gchar*)"Proprietary";
}
