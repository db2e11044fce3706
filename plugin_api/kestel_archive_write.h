// Archive writing: an optional set of exports beside the archive-format module interface. A
// module that has them writes whole archives of its formats from a list of members; hosts that
// know only the seven entries (and Extract, Delete) never look for them, and a module without
// them is read-only.
//
// Every write is a save: the archive is built and put in place whole, or nothing at its path
// changes. Paths and names are 8-bit text: paths as the host's file functions take them,
// member names as OEM text, with '/' between folders (the module stores them with its format's
// own separator).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "plugin_api/kestel_calling.h"

#ifdef __cplusplus
extern "C" {
#endif

// Where a new member's bytes come from.
enum {
  ARC_FROM_BYTES = 0,    // Data, Length bytes, owned by the caller for the call
  ARC_FROM_FILE = 1,     // Path, a regular file read whole; one that changes while read fails
  ARC_FROM_ARCHIVE = 2,  // member Index of the archive open in the module (IsArchive, OpenArchive),
                         // stored as it is stored there (packed members stay packed)
};

typedef struct ArcNewMember {
  const char* Name;     // NULL with ARC_FROM_ARCHIVE keeps the member's own name
  int32_t Source;       // ARC_FROM_*
  int32_t Index;        // ARC_FROM_ARCHIVE: place in the open archive's listing, from 0
  const uint8_t* Data;  // ARC_FROM_BYTES
  uint32_t Length;      // ARC_FROM_BYTES
  const char* Path;     // ARC_FROM_FILE
} ArcNewMember;

// WriteArchive results; each comes with a line of text naming the member or file at fault.
enum {
  ARC_WRITE_OK = 0,
  ARC_WRITE_NOT_WRITABLE = 1,   // the format cannot be written (CanWriteFormat says why)
  ARC_WRITE_NAME_TOO_LONG = 2,  // a name longer than the format's name field
  ARC_WRITE_BAD_NAME = 3,       // a name the format cannot hold: empty, or with folders it has none for
  ARC_WRITE_TOO_BIG = 4,        // more members, or more bytes, than the format's fields can count
  ARC_WRITE_SOURCE = 5,         // a member's source cannot be read, or changed while it was read
  ARC_WRITE_SAVE = 6,           // the archive could not be written (full disk, no right); nothing replaced
  ARC_WRITE_NO_MEMORY = 7,
  ARC_WRITE_ARGUMENT = 8,       // no such format, a missing pointer, or an Index with no open archive
};

// 1 when archives of the format can be written; else 0, with the reason in why (whySize bytes,
// zero-terminated; why may be NULL).
typedef int32_t(KESTEL_API* CanWriteFormatProc)(int32_t formatIndex, char* why, int32_t whySize);

// Writes the archive at path as format formatIndex, holding the count members in this order.
// Returns ARC_WRITE_OK or a failure with a line of text in message (messageSize bytes; may be
// NULL). path may be the archive that is open in the module: it stays open and listed as it
// was until CloseArchive, whatever was written.
typedef int32_t(KESTEL_API* WriteArchiveProc)(const char* path, int32_t formatIndex, const ArcNewMember* members,
                                             int32_t count, char* message, int32_t messageSize);

// Optional beside the pair, for a host that shows how far a long write has come: progress is
// called on the calling thread as WriteArchive takes its members in, done counting from 1 to
// count; a null progress stops the calls. Hosts that do not know it never look it up.
typedef void(KESTEL_HOSTCALL* ArcWriteProgressProc)(void* context, int32_t done, int32_t count);
typedef void(KESTEL_API* SetWriteProgressProc)(ArcWriteProgressProc progress, void* context);

#define ARC_EXPORT_CAN_WRITE_FORMAT "CanWriteFormat"
#define ARC_EXPORT_WRITE_ARCHIVE "WriteArchive"
#define ARC_EXPORT_SET_WRITE_PROGRESS "SetWriteProgress"

// Delete (plugin_api/kestel_archive.h) of a module that writes: the archive open in the module is
// written again whole without the member of that name (the one GetArcItem delivered last when
// it bears the name, else the first of that name, else the first of that name in any case), and
// the listing goes on with the member after it. Returns the new archive's length, or -1 when
// nothing was deleted and the archive is as it was.

#ifdef __cplusplus
}  // extern "C"
#endif
