// The host services lent to every plug-in, and the one file image they work on.
//
// The file image is the open picture file's bytes as one heap block. Plug-ins read it in place
// and change its length only through InsertBytes and RemoveBytes; the picture document owns it.
// There is one per process because the services are plain C entry points without a context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "plugin_api/kestel_plugin.h"

namespace kestel {

struct FileImage {
  uint8_t* address = nullptr;  // null while no file is loaded
  int32_t length = 0;          // valid bytes at address
  int32_t capacity = 0;        // bytes allocated at address, never below length
};

// The process's file image.
FileImage& file_image();

// Makes the file image a fresh block of size bytes (length and capacity = size), releasing the
// old one. The block is never null for a loaded file, not even for size 0. False, with the old
// image kept, when the block cannot be had.
bool AllocateFileImage(int32_t size);
// A fresh file image holding a copy of length bytes at data (AllocateFileImage's rules).
bool CopyIntoFileImage(const uint8_t* data, int32_t length);
// Frees the block; address null, length and capacity 0.
void ReleaseFileImage();
// Takes the image's new length that DeletePage reported. A length past the valid bytes would
// have the next reader, and the save, take bytes that are no longer the picture's: false, and
// the length stays where the plug-in's RemoveBytes calls left it. Negative lengths are the
// plug-in's refusal and are the caller's to look at first.
bool TakeDeletedLength(int32_t length);

// The allocator behind the file image (realloc semantics: a null block allocates). Tests put
// in one that fails to show what happens when memory runs out; null restores the default.
// Returns the previous one.
using ImageReallocator = void* (*)(void* block, size_t size);
ImageReallocator SetImageReallocator(ImageReallocator reallocator);

// Answers of the ShowValues box, as the message-box convention numbers them.
enum : int32_t { kAnswerOk = 1, kAnswerCancel = 2 };

// Shows ShowValues' box: caption and text (lines separated by "\r\n"), buttons OK and Cancel;
// returns kAnswerOk or kAnswerCancel. The viewer sets one; without a hook the text goes to
// standard error and the answer is OK. Returns the previous hook.
using ShowValuesHook = std::function<int32_t(const char* caption, const char* text)>;
ShowValuesHook SetShowValuesHook(ShowValuesHook hook);
// Frees every suppression entry of ShowValues (they otherwise last for the whole run).
void ResetShowValuesSuppression();

// The table handed to every plug-in; filled once, valid for the life of the program.
const HostServices* host_services();

// The five services, callable directly as well.
int32_t KESTEL_HOSTCALL ShowValues(const char* caption, const char* name1, int32_t value1,
                                   const char* name2, int32_t value2);
void* KESTEL_HOSTCALL MoveBytes(void* destination, const void* source, int32_t length);
void* KESTEL_HOSTCALL ZeroBytes(void* destination, int32_t length);
// Opens a gap of length bytes at position (inside the image or just past its end), copies the
// source into it when given, stores the new length and returns the image's (possibly moved)
// address; null and no change on bad arguments or when the image cannot grow.
uint8_t* KESTEL_HOSTCALL InsertBytes(uint8_t* position, const void* source, int32_t length,
                                     int32_t* newLength);
// Removes length bytes at position; returns the new length, or -1 and no change when the area
// is empty or leaves the image. The block keeps its address and capacity.
int32_t KESTEL_HOSTCALL RemoveBytes(uint8_t* position, int32_t length);

// The size of ShowValues' text buffer, terminating zero included; longer texts are cut.
inline constexpr size_t kShowValuesTextSize = 256;
// Number of ShowValues suppression entries.
inline constexpr int32_t kShowValuesSuppressions = 16;

}  // namespace kestel
