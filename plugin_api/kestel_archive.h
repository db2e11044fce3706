// The archive-format module interface shared by the module, the extractor and any other host:
// the member record and the entries, looked up by these plain names.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "plugin_api/kestel_calling.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { ARC_ITEM_NAME_SIZE = 260, ARC_INFO_SIZE = 320 };

// The member record GetArcItem fills (a find-data block followed by the data position). The
// module writes Length, Name and DataPosition and leaves every other byte as it was.
typedef struct ArcItem {
  uint8_t Reserved0[32];
  uint32_t Length;                // member length
  uint8_t Reserved1[8];
  char Name[ARC_ITEM_NAME_SIZE];  // zero-terminated, OEM text
  uint8_t Reserved2[48];
  int32_t DataPosition;           // file offset of the member's first byte
} ArcItem;

// GetArcItem results.
enum { ARC_ITEM_END = 0, ARC_ITEM_OK = 1, ARC_ITEM_READ_ERROR = 3 };

typedef int32_t(KESTEL_API* LoadFormatModuleProc)(const char* modulePath);
typedef int32_t(KESTEL_API* IsArchiveProc)(const char* path, const uint8_t* data, int32_t dataSize);
typedef int32_t(KESTEL_API* OpenArchiveProc)(const char* path, int32_t* formatIndex);
typedef int32_t(KESTEL_API* GetArcItemProc)(ArcItem* item, void* memberInfo);
typedef int32_t(KESTEL_API* CloseArchiveProc)(void* archiveInfo);
// name: 64 bytes, extension: 260 bytes.
typedef int32_t(KESTEL_API* GetFormatNameProc)(int32_t formatIndex, char* name, char* extension);
typedef int32_t(KESTEL_API* GetDefaultCommandsProc)(int32_t formatIndex, int32_t command, char* dest);
// Optional entries a module may add: 0 when the member was written, else a failure code.
typedef int32_t(KESTEL_API* ExtractProc)(const char* outputPath, const char* memberName);
// Returns the archive's length in bytes after the deletion.
typedef int32_t(KESTEL_API* DeleteProc)(const char* memberName);

// Takes the next size bytes of a member for the host; 0 when they could not be written, and
// the module then stops and fails.
typedef int32_t(KESTEL_HOSTCALL* ArcWriteProc)(void* sink, const void* data, int32_t size);
// Optional, preferred to Extract by hosts that know it: the member's bytes handed to write, in
// order, with sink, instead of a file the module makes itself, so that where and how the file
// is made stays the host's. 0 when every byte was handed over, else a failure code as Extract's.
typedef int32_t(KESTEL_API* ExtractToProc)(const char* memberName, ArcWriteProc write, void* sink);

// Optional: a report for people, written into text (size bytes, cut to fit and zero-ended when
// size > 0); returns the whole report's length without its zero, so that a host can ask again
// with room for all of it, or -1 when the module has no report of that kind.
// ARC_REPORT_RECOGNITION: path is a file; which of the module's formats takes it and why the
//   ones before did not; *findings the format index (-1 when none does).
// ARC_REPORT_DESCRIPTIONS: path is a description file (NULL or "" the module's own); every
//   format it describes, what each reads and the mistakes found; *findings their number.
enum { ARC_REPORT_RECOGNITION = 0, ARC_REPORT_DESCRIPTIONS = 1 };
typedef int32_t(KESTEL_API* ReportProc)(int32_t kind, const char* path, char* text, int32_t size,
                                        int32_t* findings);

#define ARC_EXPORT_LOAD_FORMAT_MODULE "LoadFormatModule"
#define ARC_EXPORT_IS_ARCHIVE "IsArchive"
#define ARC_EXPORT_OPEN_ARCHIVE "OpenArchive"
#define ARC_EXPORT_GET_ARC_ITEM "GetArcItem"
#define ARC_EXPORT_CLOSE_ARCHIVE "CloseArchive"
#define ARC_EXPORT_GET_FORMAT_NAME "GetFormatName"
#define ARC_EXPORT_GET_DEFAULT_COMMANDS "GetDefaultCommands"
#define ARC_EXPORT_EXTRACT "Extract"
#define ARC_EXPORT_DELETE "Delete"
#define ARC_EXPORT_EXTRACT_TO "ExtractTo"
#define ARC_EXPORT_REPORT "Report"

#ifdef __cplusplus
}  // extern "C"

static_assert(offsetof(ArcItem, Length) == 32);
static_assert(offsetof(ArcItem, Name) == 44);
static_assert(offsetof(ArcItem, DataPosition) == 352);
static_assert(sizeof(ArcItem) == 356);
#endif
