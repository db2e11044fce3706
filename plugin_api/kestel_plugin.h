// The picture plug-in interface: records, host services, the eleven exports, the optional
// page group export and the optional writer exports.
//
// Every record is a caller-owned block of little-endian 32-bit fields (or fixed texts) whose
// layout is part of the contract with plug-ins built separately, so sizes and offsets are
// asserted below. Nothing throws across this interface; results are small integers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "plugin_api/kestel_calling.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PictureInfo {
  int32_t FormatEntry;  // GetFormatInfo entry describing this picture
  int32_t PageCount;    // 0 is allowed
  int32_t Bits;         // row layout GetLine delivers: 8, 16 or 24
  int32_t HasKey;       // non-zero: the picture has a transparent key colour
  int32_t KeyRed;       // 0..255
  int32_t KeyGreen;
  int32_t KeyBlue;
} PictureInfo;

typedef struct PageInfo {
  int32_t Width;
  int32_t Height;
  int32_t DispX;     // signed displacement as the format stores it
  int32_t DispY;
  int32_t KeyRed;    // CreatePage only: colour that becomes transparent
  int32_t KeyGreen;
  int32_t KeyBlue;
} PageInfo;

// The animation a page belongs to, for formats that keep several in one picture (the
// directions of a Fallout FRM): its pages play in page order at its speed.
typedef struct PageGroup {
  int32_t Group;            // from 0; every page of a format without groups is in group 0
  int32_t FramesPerSecond;  // as the picture stores it; 0 when it stores none
} PageGroup;

enum { KESTEL_GAME_NAME_SIZE = 128, KESTEL_FORMAT_NAME_SIZE = 128, KESTEL_TYPE_NAME_SIZE = 128,
       KESTEL_MASK_SIZE = 268 };

typedef struct FormatInfo {
  char GameName[KESTEL_GAME_NAME_SIZE];      // never shown by the viewer
  char FormatName[KESTEL_FORMAT_NAME_SIZE];  // open-dialog filter, Image properties
  char TypeName[KESTEL_TYPE_NAME_SIZE];      // Image properties
  char Mask[KESTEL_MASK_SIZE];               // "*.ext"
} FormatInfo;

// One entry of a 256-entry palette; plug-ins write Red, Green, Blue and never Flags.
typedef struct PaletteEntry {
  uint8_t Red;
  uint8_t Green;
  uint8_t Blue;
  uint8_t Flags;
} PaletteEntry;

enum { KESTEL_PALETTE_ENTRIES = 256 };

// Host services lent to plug-ins. InsertBytes may move the image: callers take the returned
// address as the new start of the image and recompute every pointer into it.
typedef int32_t(KESTEL_HOSTCALL* ShowValuesProc)(const char* caption, const char* name1,
                                                 int32_t value1, const char* name2,
                                                 int32_t value2);
typedef void*(KESTEL_HOSTCALL* MoveBytesProc)(void* destination, const void* source,
                                             int32_t length);
typedef void*(KESTEL_HOSTCALL* ZeroBytesProc)(void* destination, int32_t length);
typedef uint8_t*(KESTEL_HOSTCALL* InsertBytesProc)(uint8_t* position, const void* source,
                                                  int32_t length, int32_t* newLength);
typedef int32_t(KESTEL_HOSTCALL* RemoveBytesProc)(uint8_t* position, int32_t length);

typedef struct HostServices {
  ShowValuesProc ShowValues;
  MoveBytesProc MoveBytes;
  ZeroBytesProc ZeroBytes;
  InsertBytesProc InsertBytes;
  RemoveBytesProc RemoveBytes;
} HostServices;

// The exports, each optional, looked up by these plain names.
typedef int32_t(KESTEL_API* IsPictureProc)(const char* fileName, const uint8_t* data,
                                           int32_t size);
typedef int32_t(KESTEL_API* OpenPictureProc)(uint8_t* data, int32_t size, PictureInfo* info);
typedef void(KESTEL_API* ClosePictureProc)(void);
typedef int32_t(KESTEL_API* OpenPageProc)(int32_t page, PageInfo* info);
typedef int32_t(KESTEL_API* GetLineProc)(void* line, int32_t width);
typedef int32_t(KESTEL_API* GetPaletteProc)(PaletteEntry* palette);
typedef int32_t(KESTEL_API* GetFormatInfoProc)(int32_t entry, FormatInfo* info);
typedef int32_t(KESTEL_API* CreatePictureProc)(int32_t entry, uint8_t* position, int32_t length);
// rows: Height addresses, top row first, each Width pixels of blue, green, red.
typedef int32_t(KESTEL_API* CreatePageProc)(int32_t page, const uint8_t* const* rows,
                                            PageInfo* info);
typedef int32_t(KESTEL_API* DeletePageProc)(int32_t page);
typedef int32_t(KESTEL_API* GetPluginInfoProc)(int32_t reserved, const HostServices* services);
// After OpenPicture: the group of a page; 0 for a page the picture does not have.
typedef int32_t(KESTEL_API* GetPageGroupProc)(int32_t page, PageGroup* group);
// Sets how many groups the open picture's pages fall into and their speed (an FRM's
// directions and frames per second; 0 the format's default). 1 done, 0 refused.
typedef int32_t(KESTEL_API* SetPageGroupsProc)(int32_t groups, int32_t framesPerSecond);

// Optional, beside the others: where the data of the next IsPicture comes from, for formats
// without a signature whose reading depends on their surroundings (another member of the same
// archive holds the palette; markers around a member say what it is). A host that knows calls
// SetPictureSource right before IsPicture and again with null after it; a host that never
// calls it, and a plug-in without the export, work as before. The record, the names and the
// bytes ReadMember hands out need stay valid only until that second call: a plug-in copies what
// it keeps. It returns 1.
typedef int32_t(KESTEL_HOSTCALL* ReadMemberProc)(void* context, int32_t member, const uint8_t** data,
                                                 int32_t* size);
typedef struct PictureSource {
  int32_t Size;                    // sizeof(PictureSource) as the host was built with
  int32_t Member;                  // the data's place among the archive's members; -1: a file of its own
  int32_t MemberCount;             // 0 for a file of its own
  const char* const* MemberNames;  // MemberCount names as the archive stores them
  // Hands member's bytes (non-zero) or refuses (0); null when the host cannot read members.
  ReadMemberProc ReadMember;
  void* Context;                   // handed back to ReadMember
  const char* Kind;                // what the user says the data is (such as "flat"), or null
} PictureSource;
typedef int32_t(KESTEL_API* SetPictureSourceProc)(const PictureSource* source);

#define KESTEL_EXPORT_IS_PICTURE "IsPicture"
#define KESTEL_EXPORT_OPEN_PICTURE "OpenPicture"
#define KESTEL_EXPORT_CLOSE_PICTURE "ClosePicture"
#define KESTEL_EXPORT_OPEN_PAGE "OpenPage"
#define KESTEL_EXPORT_GET_LINE "GetLine"
#define KESTEL_EXPORT_GET_PALETTE "GetPalette"
#define KESTEL_EXPORT_GET_FORMAT_INFO "GetFormatInfo"
#define KESTEL_EXPORT_CREATE_PICTURE "CreatePicture"
#define KESTEL_EXPORT_CREATE_PAGE "CreatePage"
#define KESTEL_EXPORT_DELETE_PAGE "DeletePage"
#define KESTEL_EXPORT_GET_PLUGIN_INFO "GetPluginInfo"
#define KESTEL_EXPORT_GET_PAGE_GROUP "GetPageGroup"
#define KESTEL_EXPORT_SET_PAGE_GROUPS "SetPageGroups"

// Optional exports of writers beyond the eleven, for a converter that must keep a picture's
// data exactly; neither reading nor the viewer's editing needs them. Each is looked up by name
// like the others; a plug-in may export any of them.
// Sets the 256 entries of the palette of a picture of palette indices. 1 done, 0 refused.
typedef int32_t(KESTEL_API* SetPaletteProc)(const PaletteEntry* palette);
// As CreatePage, but each row holds Width indices into the picture's palette as it is (none is
// built or searched); index 0, the key, is transparent.
typedef int32_t(KESTEL_API* CreateIndexedPageProc)(int32_t page, const uint8_t* const* rows,
                                                   PageInfo* info);
// Sets one page's displacement and nothing else. 1 done, 0 refused.
typedef int32_t(KESTEL_API* SetPageDispProc)(int32_t page, int32_t dispX, int32_t dispY);
// A page's record of application data: copies up to size bytes of it into data and, when text
// is given, what the program that reads the format takes from it as "name=value" words
// separated by spaces (cut to textSize bytes with the closing 0). Returns the record's length,
// 0 when the picture keeps no record per page, -1 for a page that does not exist. Page -1 asks
// for the whole application data, whatever its kind: its length, its bytes, no text.
typedef int32_t(KESTEL_API* GetPageDataProc)(int32_t page, uint8_t* data, int32_t size,
                                             char* text, int32_t textSize);
// Replaces a page's record with size bytes (a picture without application data first gets
// zeroed records for all its pages). 1 done, 0 refused.
typedef int32_t(KESTEL_API* SetPageDataProc)(int32_t page, const uint8_t* data, int32_t size);
// Why the last edit was refused, as a phrase a message can end with: copies it (cut to size
// bytes with the closing 0) and returns its length, 0 when there is nothing to say.
typedef int32_t(KESTEL_API* GetErrorTextProc)(char* text, int32_t size);
#define KESTEL_EXPORT_SET_PALETTE "SetPalette"
#define KESTEL_EXPORT_CREATE_INDEXED_PAGE "CreateIndexedPage"
#define KESTEL_EXPORT_SET_PAGE_DISP "SetPageDisp"
#define KESTEL_EXPORT_GET_PAGE_DATA "GetPageData"
#define KESTEL_EXPORT_SET_PAGE_DATA "SetPageData"
#define KESTEL_EXPORT_GET_ERROR_TEXT "GetErrorText"
#define KESTEL_EXPORT_SET_PICTURE_SOURCE "SetPictureSource"

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(PictureInfo) == 28);
static_assert(sizeof(PageInfo) == 28);
static_assert(sizeof(FormatInfo) == 652);
static_assert(offsetof(FormatInfo, GameName) == 0);
static_assert(offsetof(FormatInfo, FormatName) == 128);
static_assert(offsetof(FormatInfo, TypeName) == 256);
static_assert(offsetof(FormatInfo, Mask) == 384);
static_assert(sizeof(PaletteEntry) == 4);
static_assert(sizeof(PageGroup) == 8);
static_assert(offsetof(PictureInfo, KeyBlue) == 24);
static_assert(offsetof(PageInfo, KeyBlue) == 24);
static_assert(offsetof(HostServices, RemoveBytes) == 4 * sizeof(void*));
#endif
