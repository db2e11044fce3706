// What every writing archive module does alike with the members WriteArchive hands it: take
// their bytes from the caller or from a file that must not change while it is read, and report
// a failure into the caller's buffer.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "plugin_api/kestel_archive_write.h"
#include "platform/bytes.h"
#include "platform/file.h"

namespace kestel::archive {

struct WriteFailure {
  int32_t code = ARC_WRITE_OK;
  std::string text;
  explicit operator bool() const { return code != ARC_WRITE_OK; }
};

inline WriteFailure write_failure(int32_t code, std::string text) { return {code, std::move(text)}; }

// The result for the caller, with the text cut to its buffer.
inline int32_t report(const WriteFailure& failure, char* message, int32_t size) {
  if (message && size > 0) copy_text(message, size_t(size), failure.text.c_str());
  return failure.code;
}

// A member's bytes when it comes from the caller (a view of them) or from a file (read into
// storage). A file is read to its end and compared with how it stood before: one that grew,
// shrank or was written meanwhile fails, so no archive holds half of an old and half of a new
// file.
inline WriteFailure source_bytes(const ArcNewMember& m, std::vector<uint8_t>& storage, ByteView& out) {
  if (m.Source == ARC_FROM_BYTES) {
    if (!m.Data && m.Length > 0) return write_failure(ARC_WRITE_ARGUMENT, "a member has no bytes");
    out = ByteView(m.Data, m.Length);
    return {};
  }
  if (m.Source != ARC_FROM_FILE || !m.Path) return write_failure(ARC_WRITE_ARGUMENT, "a member has no source");
  const std::string path = m.Path;
  const FileStamp before = file_stamp(path);
  File file = File::open_regular(path);
  if (!before.exists || !file) return write_failure(ARC_WRITE_SOURCE, path + ": cannot be read");
  if (uint64_t(before.size) > UINT32_MAX) return write_failure(ARC_WRITE_TOO_BIG, path + ": larger than a member can be");
  try {
    storage.resize(size_t(before.size));
    size_t got = 0;
    while (got < storage.size()) {
      const int64_t n = file.read(storage.data() + got, storage.size() - got);
      if (n <= 0) break;
      got += size_t(n);
    }
    uint8_t extra = 0;
    const bool longer = got == storage.size() && file.read(&extra, 1) > 0;
    if (got != storage.size() || longer || file_stamp(path) != before)
      return write_failure(ARC_WRITE_SOURCE, path + ": changed while it was read");
  } catch (const std::bad_alloc&) {
    return write_failure(ARC_WRITE_NO_MEMORY, path + ": no memory for its bytes");
  }
  out = ByteView(storage.data(), storage.size());
  return {};
}

}  // namespace kestel::archive
