// What every writing archive module does alike with the members WriteArchive hands it: take
// their bytes from the caller or from a file that must not change while it is read, and report
// a failure into the caller's buffer.
#pragma once

#include <cstdint>
#include <cstring>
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

// The progress callback SetWriteProgress was given (one per module: this header is compiled
// into each).
struct WriteProgress {
  ArcWriteProgressProc progress = nullptr;
  void* context = nullptr;
  void tell(size_t done, size_t count) const {
    if (progress) progress(context, int32_t(done), int32_t(count));
  }
};
inline WriteProgress& write_progress() {
  static WriteProgress p;
  return p;
}

// The result for the caller, with the text cut to its buffer.
inline int32_t report(const WriteFailure& failure, char* message, int32_t size) {
  if (message && size > 0) copy_text(message, size_t(size), failure.text.c_str());
  return failure.code;
}

// A member given as bytes or as a file, measured first and read later straight to where its
// bytes go. A file is read to its end and compared with how it stood when it was measured: one
// that grew, shrank or was written meanwhile fails, so no archive holds half of an old and half
// of a new file.
class MemberSource {
 public:
  WriteFailure measure(const ArcNewMember& m) {
    member_ = &m;
    if (m.Source == ARC_FROM_BYTES) {
      if (!m.Data && m.Length > 0) return write_failure(ARC_WRITE_ARGUMENT, "a member has no bytes");
      length_ = m.Length;
      return {};
    }
    if (m.Source != ARC_FROM_FILE || !m.Path) return write_failure(ARC_WRITE_ARGUMENT, "a member has no source");
    stamp_ = file_stamp(m.Path);
    if (!stamp_.exists) return write_failure(ARC_WRITE_SOURCE, std::string(m.Path) + ": cannot be read");
    if (uint64_t(stamp_.size) > UINT32_MAX)
      return write_failure(ARC_WRITE_TOO_BIG, std::string(m.Path) + ": larger than a member can be");
    length_ = uint32_t(stamp_.size);
    return {};
  }
  uint32_t length() const { return length_; }

  // Puts the length() bytes at dst.
  WriteFailure read(uint8_t* dst) const {
    const ArcNewMember& m = *member_;
    if (m.Source == ARC_FROM_BYTES) {
      if (length_) memcpy(dst, m.Data, length_);
      return {};
    }
    const std::string path = m.Path;
    File file = File::open_regular(path);
    if (!file) return write_failure(ARC_WRITE_SOURCE, path + ": cannot be read");
    size_t got = 0;
    while (got < length_) {
      const int64_t n = file.read(dst + got, length_ - got);
      if (n <= 0) break;
      got += size_t(n);
    }
    uint8_t extra = 0;
    const bool longer = got == length_ && file.read(&extra, 1) > 0;
    if (got != length_ || longer || file_stamp(path) != stamp_)
      return write_failure(ARC_WRITE_SOURCE, path + ": changed while it was read");
    return {};
  }

 private:
  const ArcNewMember* member_ = nullptr;
  uint32_t length_ = 0;
  FileStamp stamp_;
};

// A member's bytes in one go: a view of the caller's, or a file's read into storage.
inline WriteFailure source_bytes(const ArcNewMember& m, std::vector<uint8_t>& storage, ByteView& out) {
  MemberSource source;
  if (WriteFailure f = source.measure(m)) return f;
  if (m.Source == ARC_FROM_BYTES) {
    out = ByteView(m.Data, m.Length);
    return {};
  }
  try {
    storage.resize(source.length());
  } catch (const std::bad_alloc&) {
    return write_failure(ARC_WRITE_NO_MEMORY, std::string(m.Path) + ": no memory for its bytes");
  }
  if (WriteFailure f = source.read(storage.data())) return f;
  out = ByteView(storage.data(), storage.size());
  return {};
}

}  // namespace kestel::archive
