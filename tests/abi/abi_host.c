/* A host of the picture plug-in and archive-format module interfaces written from their
   descriptions alone, without the project's headers, so that a layout or calling-convention
   mistake shared by the plug-ins and our own host still shows. It loads a library by path,
   resolves every export by its plain name, drives it over the files named and writes what it
   got (records, palettes, a hash of every row, member records) to a dump file. The same source
   builds for Windows and Linux; the dumps of the two must be byte for byte the same.

   abi_host DUMP picture PLUGIN FILE...
   abi_host DUMP archive MODULE FILE... */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
/* In 32-bit Windows code the callee pops the arguments under __stdcall and the caller under
   __cdecl, so a wrong marking on either side unbalances the stack. The exports use API, the
   callbacks HOSTCALL. */
#define API __stdcall
#define HOSTCALL __cdecl
static void* open_library(const char* path) { return (void*)LoadLibraryA(path); }
static void* find_export(void* lib, const char* name) { return (void*)GetProcAddress((HMODULE)lib, name); }
#else
#include <dlfcn.h>
#define API
#define HOSTCALL
/* RTLD_NOW makes a library with an unresolved symbol fail here instead of in the middle of a dump. */
static void* open_library(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* find_export(void* lib, const char* name) { return dlsym(lib, name); }
#endif

/* Records of the picture plug-in interface: seven 32-bit integers each, a 652-byte block of
   four texts, 256 palette entries of red, green, blue, flags. */
typedef struct { int32_t format_entry, page_count, bits, has_key, key_red, key_green, key_blue; } picture_info;
typedef struct { int32_t width, height, disp_x, disp_y, key_red, key_green, key_blue; } page_info;
typedef struct { char game[128], format[128], type[128], mask[268]; } format_info;
/* Compile-time size checks: a mismatch gives an array of size -1, which does not compile. Seven
   4-byte integers make 28, and 3 * 128 + 268 makes 652. */
typedef char check_picture_info[sizeof(picture_info) == 28 ? 1 : -1];
typedef char check_page_info[sizeof(page_info) == 28 ? 1 : -1];
typedef char check_format_info[sizeof(format_info) == 652 ? 1 : -1];

/* The plug-in reaches these callbacks by position, so their order and signatures are part of the
   interface. */
typedef struct {
  int32_t(HOSTCALL* show_values)(const char*, const char*, int32_t, const char*, int32_t);
  void*(HOSTCALL* move_bytes)(void*, const void*, int32_t);
  void*(HOSTCALL* zero_bytes)(void*, int32_t);
  uint8_t*(HOSTCALL* insert_bytes)(uint8_t*, const void*, int32_t, int32_t*);
  int32_t(HOSTCALL* remove_bytes)(uint8_t*, int32_t);
} host_services;

typedef int32_t(API* is_picture_fn)(const char*, const uint8_t*, int32_t);
typedef int32_t(API* open_picture_fn)(uint8_t*, int32_t, picture_info*);
typedef void(API* close_picture_fn)(void);
typedef int32_t(API* open_page_fn)(int32_t, page_info*);
typedef int32_t(API* get_line_fn)(void*, int32_t);
typedef int32_t(API* get_palette_fn)(uint8_t*);
typedef int32_t(API* get_format_info_fn)(int32_t, format_info*);
typedef int32_t(API* create_picture_fn)(int32_t, uint8_t*, int32_t);
typedef int32_t(API* create_page_fn)(int32_t, const uint8_t* const*, page_info*);
typedef int32_t(API* delete_page_fn)(int32_t);
typedef int32_t(API* get_plugin_info_fn)(int32_t, const host_services*);

/* The dump file, opened by main before either driver runs. Callbacks made by a plug-in write to it
   too, so their lines land between the host's own. */
static FILE* out;

/* 32-bit FNV-1a: each byte is xored in before the multiplication, which wraps in unsigned
   arithmetic. No bytes at all give the start value, 811c9dc5. */
static uint32_t fnv(const uint8_t* p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

/* Keeps folders out of the dump, as they differ between machines. Both separators count, so
   "a/b\c.frm" gives "c.frm". */
static const char* base_name(const char* path) {
  const char* b = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') b = p + 1;
  return b;
}

/* Returns a malloc block the caller must free, or NULL when the file cannot be opened or read
   whole. The extra byte keeps the request above zero for an empty file, where malloc(0) might
   return NULL and look like a failure. */
static uint8_t* read_whole(const char* path, int32_t* size) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  long n = ftell(f);
  fseek(f, 0, SEEK_SET);
  uint8_t* data = (uint8_t*)malloc((size_t)n + 1);
  if (data && fread(data, 1, (size_t)n, f) != (size_t)n) {
    free(data);
    data = NULL;
  }
  fclose(f);
  *size = (int32_t)n;
  return data;
}

/* The file image and the host services that edit it, as a viewer lends them. */
static uint8_t* image;
/* image_length counts the bytes in use, image_capacity those that insert_bytes may fill before it
   has to reallocate. */
static int32_t image_length, image_capacity;

static int32_t HOSTCALL show_values(const char* caption, const char* n1, int32_t v1, const char* n2, int32_t v2) {
  fprintf(out, "ShowValues %s %s %d %s %d\n", caption, n1, v1, n2 ? n2 : "-", v2);
  return 1;
}
static void* HOSTCALL move_bytes(void* d, const void* s, int32_t n) { return memmove(d, s, (size_t)n); }
static void* HOSTCALL zero_bytes(void* d, int32_t n) { return memset(d, 0, (size_t)n); }
/* Opens a gap of n bytes at a position inside the image or right at its end, and returns the start
   of the image, which may have moved. Pointers into the old image are then stale. A null src
   leaves the gap's contents for the caller to fill. */
static uint8_t* HOSTCALL insert_bytes(uint8_t* at, const void* src, int32_t n, int32_t* new_length) {
  if (at < image || at > image + image_length || n < 0) return NULL;
  /* Taken before realloc, since at points into the old block and means nothing once that has
     moved. */
  int32_t offset = (int32_t)(at - image);
  if (image_length + n > image_capacity) {
    /* Doubling keeps repeated inserts from reallocating each time: 100 bytes plus 20 give a
       capacity of 304. */
    int32_t capacity = (image_length + n) * 2 + 64;
    uint8_t* grown = (uint8_t*)realloc(image, (size_t)capacity);
    if (!grown) return NULL;
    image = grown;
    image_capacity = capacity;
  }
  /* The ranges may overlap, hence memmove. With 10 bytes, an offset of 4 and n of 3, the 6 bytes
     from 4 on move to 7. */
  memmove(image + offset + n, image + offset, (size_t)(image_length - offset));
  if (src) memcpy(image + offset, src, (size_t)n);
  image_length += n;
  if (new_length) *new_length = image_length;
  return image;
}
/* Closes the gap over n bytes and returns the new length, or -1 with the image unchanged when the
   range is empty or not inside it. Removing 3 of 10 bytes at offset 2 moves the last 5 down. The
   capacity stays as it was. */
static int32_t HOSTCALL remove_bytes(uint8_t* at, int32_t n) {
  if (at < image || n <= 0 || at + n > image + image_length) return -1;
  memmove(at, at + n, (size_t)(image_length - (at - image) - n));
  image_length -= n;
  return image_length;
}
/* Static, so the table stays valid if a plug-in keeps the pointer after GetPluginInfo returns. */
static const host_services services = {show_values, move_bytes, zero_bytes, insert_bytes, remove_bytes};

/* The exports found in one library, null where it lacks them; the calls below test for null first.
   CreatePicture is looked up and reported but not called. */
typedef struct {
  is_picture_fn is_picture;
  open_picture_fn open_picture;
  close_picture_fn close_picture;
  open_page_fn open_page;
  get_line_fn get_line;
  get_palette_fn get_palette;
  get_format_info_fn get_format_info;
  create_picture_fn create_picture;
  create_page_fn create_page;
  delete_page_fn delete_page;
  get_plugin_info_fn get_plugin_info;
} plugin;

static void dump_picture_info(const picture_info* p) {
  fprintf(out, "PictureInfo %d %d %d %d %d %d %d\n", p->format_entry, p->page_count, p->bits, p->has_key,
          p->key_red, p->key_green, p->key_blue);
}

/* IsPicture and OpenPicture on the image; 1 when it opened. */
static int open_image(const plugin* pl, const char* path, picture_info* info) {
  int32_t accepted = pl->is_picture ? pl->is_picture(path, image, image_length) : 0;
  /* Written as 0 or 1, so two builds that return different non-zero values for yes still give the
     same dump. */
  fprintf(out, "IsPicture %d\n", accepted != 0);
  if (!accepted || !pl->open_picture) return 0;
  /* Fields the plug-in does not set are dumped as 0 instead of whatever the stack held, which
     would differ from run to run. */
  memset(info, 0, sizeof *info);
  int32_t opened = pl->open_picture(image, image_length, info);
  fprintf(out, "OpenPicture %d\n", opened != 0);
  if (!opened) return 0;
  dump_picture_info(info);
  return 1;
}

/* For each page: OpenPage, GetPalette for 8-bit pictures, GetLine once per row, then ClosePicture.
   The next page is opened without another OpenPicture. */
static void dump_pages(const plugin* pl, const picture_info* info) {
  int32_t pages = info->page_count > 0 ? info->page_count : 1; /* page 0 is asked for even then */
  for (int32_t page = 0; page < pages; ++page) {
    page_info pi;
    memset(&pi, 0, sizeof pi);
    int32_t r = pl->open_page ? pl->open_page(page, &pi) : 0;
    fprintf(out, "OpenPage %d -> %d: %d %d %d %d\n", page, r, pi.width, pi.height, pi.disp_x, pi.disp_y);
    /* Unlike the other calls, OpenPage reports success with 0. The size limits also skip a page
       whose record was left zeroed, as happens when the export is missing. */
    if (r != 0 || pi.width <= 0 || pi.height <= 0 || pi.width > 65535 || pi.height > 65535) continue;
    if (info->bits == 8 && pl->get_palette) {
      uint8_t palette[1024];
      /* A known fill, the same on both platforms, so that palette bytes the plug-in leaves alone
         do not vary between dumps. */
      for (int i = 0; i < 1024; ++i) palette[i] = (uint8_t)(0x5A ^ i);
      int32_t ok = pl->get_palette(palette);
      /* In full the first time, by its hash for the pages after. */
      fprintf(out, "GetPalette %d %08x", ok != 0, fnv(palette, sizeof palette));
      /* Sixteen entries to a line, each as its four bytes in hex. */
      for (int i = 0; page == 0 && i < 256; ++i)
        fprintf(out, "%s%02x%02x%02x%02x", i % 16 ? " " : "\n ", palette[4 * i], palette[4 * i + 1],
                palette[4 * i + 2], palette[4 * i + 3]);
      fprintf(out, "\n");
    }
    /* Whole bytes per pixel, at least one: 24 bits give 3, so a 5-pixel row takes 15 bytes, while
       4 bits are counted as 1 byte. */
    size_t row_bytes = (size_t)pi.width * (size_t)(info->bits / 8 > 0 ? info->bits / 8 : 1);
    uint8_t* row = (uint8_t*)malloc(row_bytes + 16);
    uint32_t all = 2166136261u;
    for (int32_t y = 0; y < pi.height; ++y) {
      /* Refilled for every row, because a plug-in may leave key pixels untouched: they then hash
         the same everywhere, not as remains of the row before. It also restores the guard bytes
         behind the row. */
      memset(row, 0xA5, row_bytes + 16);
      int32_t ok = pl->get_line ? pl->get_line(row, pi.width) : 0;
      uint32_t h = fnv(row, row_bytes);
      /* Folds the row hashes together in order, so a difference in a row that is not printed still
         changes the page's last line. */
      all = (all ^ h) * 16777619u;
      if (y < 4 || ok == 0) fprintf(out, " row %d %d %08x\n", y, ok != 0, h);
      if (row[row_bytes] != 0xA5) fprintf(out, " row %d wrote past its end\n", y);
    }
    fprintf(out, " rows %08x\n", all);
    free(row);
    if (pl->close_picture) pl->close_picture();
  }
}

/* Inserts a 5 x 3 page at the end and deletes page 0 again, as the viewer's editing does. */
static void edit(const plugin* pl, const char* path, picture_info* info) {
  /* Editing needs both exports; without them the file's dump ends with its pages. */
  if (!pl->create_page || !pl->delete_page) return;
  uint8_t pixels[3][15];
  const uint8_t* rows[3];
  for (int y = 0; y < 3; ++y) {
    /* The cast wraps larger values: row 2, byte 14 gives 80 + 224 = 304, stored as 48. */
    for (int i = 0; i < 15; ++i) pixels[y][i] = (uint8_t)(y * 40 + i * 16);
    pixels[y][0] = pixels[y][1] = pixels[y][2] = 0xFF; /* the key colour, white */
    rows[y] = pixels[y];
  }
  page_info pi = {5, 3, 1, -2, 255, 255, 255};
  /* Pages count from 0, so the present page count is the number just past the last page. */
  int32_t r = pl->create_page(info->page_count, rows, &pi);
  fprintf(out, "CreatePage %d -> %d, image %d bytes %08x\n", info->page_count, r != 0, image_length,
          fnv(image, (size_t)image_length));
  /* The insert may have moved the image and changed its length, so the picture is opened afresh,
     which also renews the page count in info. */
  if (open_image(pl, path, info)) dump_pages(pl, info);
  int32_t length = pl->delete_page(0);
  fprintf(out, "DeletePage 0 -> %d\n", length);
  /* The returned length is taken over only when it fits the image; a negative one leaves the
     length alone. */
  if (length >= 0 && length <= image_length) image_length = length;
  if (open_image(pl, path, info)) dump_pages(pl, info);
  fprintf(out, "image %d bytes %08x\n", image_length, fnv(image, (size_t)image_length));
}

static int pictures(const char* library, int count, char** files) {
  void* lib = open_library(library);
  if (!lib) {
    fprintf(stderr, "cannot load %s\n", library);
    return 2;
  }
  plugin pl;
  pl.is_picture = (is_picture_fn)find_export(lib, "IsPicture");
  pl.open_picture = (open_picture_fn)find_export(lib, "OpenPicture");
  pl.close_picture = (close_picture_fn)find_export(lib, "ClosePicture");
  pl.open_page = (open_page_fn)find_export(lib, "OpenPage");
  pl.get_line = (get_line_fn)find_export(lib, "GetLine");
  pl.get_palette = (get_palette_fn)find_export(lib, "GetPalette");
  pl.get_format_info = (get_format_info_fn)find_export(lib, "GetFormatInfo");
  pl.create_picture = (create_picture_fn)find_export(lib, "CreatePicture");
  pl.create_page = (create_page_fn)find_export(lib, "CreatePage");
  pl.delete_page = (delete_page_fn)find_export(lib, "DeletePage");
  pl.get_plugin_info = (get_plugin_info_fn)find_export(lib, "GetPluginInfo");
  /* One digit per export in interface order: a library with the first five and GetFormatInfo gives
     11111010000. */
  fprintf(out, "exports %d%d%d%d%d%d%d%d%d%d%d\n", !!pl.is_picture, !!pl.open_picture, !!pl.close_picture,
          !!pl.open_page, !!pl.get_line, !!pl.get_palette, !!pl.get_format_info, !!pl.create_picture,
          !!pl.create_page, !!pl.delete_page, !!pl.get_plugin_info);
  /* The services are handed over before any picture call, so they are in place when a page is
     created or deleted. Whatever ShowValues prints during this call comes before its line. */
  if (pl.get_plugin_info) fprintf(out, "GetPluginInfo %d\n", pl.get_plugin_info(0, &services));
  if (pl.get_format_info) {
    format_info fi;
    memset(&fi, 0, sizeof fi);
    /* Entries run from 0 until the plug-in returns 0. The precisions in the format stop a text
       that fills its field without a closing zero from being read past its end. */
    for (int32_t entry = 0; entry < 64 && pl.get_format_info(entry, &fi); ++entry)
      fprintf(out, "format %d: %.128s | %.128s | %.128s | %.268s\n", entry, fi.game, fi.format, fi.type, fi.mask);
  }
  for (int i = 0; i < count; ++i) {
    fprintf(out, "== %s\n", base_name(files[i]));
    int32_t size = 0;
    uint8_t* data = read_whole(files[i], &size);
    if (!data) {
      fprintf(out, "unreadable\n");
      continue;
    }
    /* The global image takes over data, which has to come from malloc since insert_bytes may
       reallocate it. The previous file's image is released here, the last one after the loop. */
    free(image);
    image = data;
    /* With no spare capacity, the first insert of one or more bytes goes through realloc, so a
       plug-in that clings to its old pointer can be caught out. */
    image_length = image_capacity = size;
    picture_info info;
    if (!open_image(&pl, files[i], &info)) continue;
    if (pl.get_format_info) {
      format_info fi;
      memset(&fi, 0, sizeof fi);
      /* The call fills fi before fprintf reads the text, in whichever order the arguments are
         evaluated, as fi.format is passed as a pointer. */
      fprintf(out, "GetFormatInfo %d -> %d %.128s\n", info.format_entry, pl.get_format_info(info.format_entry, &fi),
              fi.format);
    }
    dump_pages(&pl, &info);
    edit(&pl, files[i], &info);
  }
  free(image);
  image = NULL;
  return 0;
}

typedef int32_t(API* load_format_module_fn)(const char*);
typedef int32_t(API* is_archive_fn)(const char*, const uint8_t*, int32_t);
typedef int32_t(API* open_archive_fn)(const char*, int32_t*);
typedef int32_t(API* get_arc_item_fn)(uint8_t*, void*);
typedef int32_t(API* close_archive_fn)(void*);
typedef int32_t(API* get_format_name_fn)(int32_t, char*, char*);
typedef int32_t(API* get_default_commands_fn)(int32_t, int32_t, char*);

/* Returns 2 when the library does not load and 1 when an entry is missing; in the second case the
   exports line is already in the dump and shows which. */
static int archives(const char* library, int count, char** files) {
  void* lib = open_library(library);
  if (!lib) {
    fprintf(stderr, "cannot load %s\n", library);
    return 2;
  }
  load_format_module_fn load = (load_format_module_fn)find_export(lib, "LoadFormatModule");
  is_archive_fn is_archive = (is_archive_fn)find_export(lib, "IsArchive");
  open_archive_fn open_archive = (open_archive_fn)find_export(lib, "OpenArchive");
  get_arc_item_fn get_item = (get_arc_item_fn)find_export(lib, "GetArcItem");
  close_archive_fn close_archive = (close_archive_fn)find_export(lib, "CloseArchive");
  get_format_name_fn format_name = (get_format_name_fn)find_export(lib, "GetFormatName");
  get_default_commands_fn commands = (get_default_commands_fn)find_export(lib, "GetDefaultCommands");
  fprintf(out, "exports %d%d%d%d%d%d%d\n", !!load, !!is_archive, !!open_archive, !!get_item, !!close_archive,
          !!format_name, !!commands);
  if (!load || !is_archive || !open_archive || !get_item || !close_archive || !format_name || !commands) return 1;
  fprintf(out, "LoadFormatModule %d\n", load(library));
  char name[64], extension[260];
  for (int32_t i = 0; i < 1000; ++i) {
    memset(name, 0, sizeof name);
    memset(extension, 0, sizeof extension);
    if (!format_name(i, name, extension)) break;
    fprintf(out, "format %d: %.64s | %.260s\n", i, name, extension);
  }
  /* Covers numbers on both sides of 0 and 1, so the answers to commands a module does not know are
     compared as well. */
  for (int32_t command = -1; command < 3; ++command) {
    char dest[600];
    memset(dest, 0, sizeof dest);
    int32_t r = commands(0, command, dest);
    /* The extractor's name and the module's path are the platform's; what follows is not. */
    const char* tail = strstr(dest, "\" ");
    /* Cuts after the quote that closes the module's path: from Ostrak "/x/falldat.so" e %%A only "
       e %%A" is dumped. With no such quote nothing follows the result. */
    fprintf(out, "GetDefaultCommands %d -> %d%s\n", command, r, tail ? tail + 1 : "");
  }
  for (int i = 0; i < count; ++i) {
    fprintf(out, "== %s\n", base_name(files[i]));
    int32_t size = 0;
    uint8_t* data = read_whole(files[i], &size);
    if (!data) {
      fprintf(out, "unreadable\n");
      continue;
    }
    int32_t accepted = is_archive(files[i], data, size);
    fprintf(out, "IsArchive %d\n", accepted != 0);
    /* A value that shows up in the dump if the module opens the archive without setting the
       format. */
    int32_t format = -7;
    if (accepted && open_archive(files[i], &format)) {
      fprintf(out, "OpenArchive format %d\n", format);
      uint8_t record[512], info[320];
      memset(info, 0, sizeof info);
      int32_t r;
      for (;;) {
        /* Refilled before each call, so nothing of the member before can pass for this one's data
           and the bytes checked below start out known. */
        memset(record, 0xEE, sizeof record);
        r = get_item(record, info);
        /* 1 means a member was delivered. Any other result ends the listing and is dumped, which
           keeps a normal end apart from an error. */
        if (r != 1) break;
        uint32_t length;
        int32_t position;
        /* The record is read by byte offset: length at 32, name at 44, position at 352. memcpy
           avoids reading integers through a cast byte pointer, with its alignment and aliasing
           rules. */
        memcpy(&length, record + 32, 4);
        memcpy(&position, record + 352, 4);
        /* Bytes the module must leave alone: before the length, between the fields, after. */
        int untouched = record[0] == 0xEE && record[36] == 0xEE && record[356] == 0xEE;
        fprintf(out, " %.260s %u %d%s\n", (const char*)record + 44, length, position, untouched ? "" : " (wrote outside)");
      }
      /* CloseArchive runs while the arguments are evaluated, before this text is written. */
      fprintf(out, "GetArcItem ended %d\nCloseArchive %d\n", r, close_archive(info));
    }
    free(data);
  }
  return 0;
}

/* FILE arguments start at argv[4] and may be absent; the dump then holds just the exports and what
   the library says of itself. */
int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: abi_host DUMP picture|archive LIBRARY FILE...\n");
    return 2;
  }
  /* Binary mode, because text mode on Windows would turn each newline into two bytes and the dumps
     could not match. */
  out = fopen(argv[1], "wb");
  if (!out) return 2;
  /* A mode that is neither word returns 2 and leaves an empty dump. */
  int r = strcmp(argv[2], "picture") == 0   ? pictures(argv[3], argc - 4, argv + 4)
          : strcmp(argv[2], "archive") == 0 ? archives(argv[3], argc - 4, argv + 4)
                                            : 2;
  fclose(out);
  return r;
}
