// A set of archive-format modules tried in turn on each file (the first that recognises it
// counts): every module of this system beside a program in a fixed order, or those named.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/archive/module.h"
#include "platform/bytes.h"

namespace kestel::archive {

// The modules of this system beside the program, in the order they are tried.
inline constexpr const char* kModuleNames[] = {"resource", "falldat"};
// Their paths in dir (ending in '/') that exist.
std::vector<std::string> modules_in(const std::string& dir);

// A member's bytes: a view into the archive's mapping, or unpacked by the module's Extract.
struct MemberBytes {
  std::shared_ptr<const std::vector<uint8_t>> unpacked;  // set when the module unpacked it
  ByteView view;
  // Not unpacked: it claims more than the visit's limit (for pictures, kMaxUnpackedMember).
  bool too_large = false;
};

// The most a member is unpacked into memory for: the largest page a picture can hold.
inline constexpr int64_t kMaxUnpackedMember = int64_t(1) << 30;

// Hands the bytes of a member of the archive being visited; false with error set when they
// cannot be had.
using MemberReader = std::function<bool(const ArchiveMember&, MemberBytes&, std::string& error)>;

class ArchiveModules {
 public:
  // Loads every path in order; one that does not load is left out, why in what is returned.
  struct Unloaded {
    std::string path;
    std::string why;  // "archive module does not load: " and the loader's reason
  };
  std::vector<Unloaded> load(const std::vector<std::string>& paths);
  bool loaded() const { return !modules_.empty(); }
  // The loaded modules' paths, in the order they are tried.
  std::vector<std::string> paths() const;

  // Whether some module recognises the mapped file (the first that does counts); visit then
  // sees its listing while the archive is open, with a reader for the members' bytes. A member
  // the module would have to unpack that claims more than unpack_limit bytes is not unpacked
  // (too_large).
  bool visit(const std::string& path, ByteView mapping,
             const std::function<void(const ArchiveListing&, const MemberReader&)>& visit,
             int64_t unpack_limit = kMaxUnpackedMember) const;
  // The reports of kind on path (see ReportProc) of every module that makes one, in order.
  struct Report {
    std::string text;
    int32_t findings = -1;
  };
  std::vector<Report> reports(int32_t kind, const std::string& path) const;

  // Only whether some module recognises it.
  bool recognises(const std::string& path, ByteView mapping) const;
  // Whether some module's IsArchive takes the bytes, without OpenArchive: what a look at a
  // file's bytes can tell without listing it.
  bool claims(const std::string& path, ByteView bytes) const;

  // For writing: the module that recognises the mapped file, with its listing, while the
  // archive is open in it (so that WriteArchive can take members from it).
  bool visit_module(const std::string& path, ByteView mapping,
                    const std::function<void(const ModuleEntries&, const ArchiveListing&)>& visit) const;

  // A format some loaded module writes.
  struct WritableFormat {
    const ModuleEntries* module = nullptr;
    std::string module_path;
    int32_t index = -1;
    std::string name;       // as GetFormatName reports it
    std::string extension;  // the same, without a dot
  };
  // Every format CanWriteFormat accepts, in module and then format order.
  std::vector<WritableFormat> writable_formats() const;

 private:
  struct Loaded {
    std::string path;
    ArchiveModule module;
  };
  std::vector<std::unique_ptr<Loaded>> modules_;
};

// Unpacks one member into memory, at most limit bytes: through the module's ExtractTo, or for a
// module with Extract alone into a private scratch folder read back (the folder and the file
// gone again when this returns).
bool extract_member(const ModuleEntries& module, const std::string& member_name,
                    std::vector<uint8_t>& out, std::string& error, int64_t limit = kMaxUnpackedMember);

}  // namespace kestel::archive
