// Ostrak: lists, extracts and deletes the members of one archive through an archive-format
// module named on the command line.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "plugin_api/kestel_archive.h"
#include "host/archive/module.h"
#include "host/archive/members.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "files/output_tree.h"
#include "platform/process.h"

namespace {

using namespace kestel;
using namespace kestel::archive;

enum ExitCode {
  kDone = 0,
  kCantLoadModule = 100,
  kCantOpen = 102,
  kShowedUsage = 103,
  kCantOpenArchive = 104,
  kNotAnArchive = 105,
  kCantOpenList = 106,
  kListNoMemory = 107,
  kMemberOutsideArchive = 108,
  kNoDelete = 109,
  kDeleteFailed = 110,
};

const char kBanner[] = "\nTarnwick v0.3\n";
// The last line is code page 866 text, as the console of the original platform shows it.
const char kUsageText[] =
    "Usage: Ostrak FmtPlugin Command ResFile < File | @FileList > [ResPath]\n"
    "Command: l List\n"
    "         e Extract\n"
    "         x Extract with path\n"
    "         d Delete ( \xa5\xe1\xab\xa8 \xaf\xae\xa4\xa4\xa5\xe0\xa6\xa8\xa2\xa0\xa5\xe2\xe1\xef fmt-"
    "\xac\xae\xa4\xe3\xab\xa5\xac )\n";
// Kept off standard output so that the usage reads as it always has.
const char kExitCodeNote[] =
    "Exit code 108: a member's data lies outside the archive; it was not written.\n"
    "Exit code 109: d with a module that has no Delete; the archive is unchanged.\n"
    "Exit code 110: the module's Delete failed; the members deleted before it stay deleted.\n";
const char kFoldNote[] = "Exit code 255: the module's Extract failed with a code that is a multiple of 256.\n";
const char kRule[] = "-------------------------------------------------------------------------------\n";

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Standard output stays as the listing and progress lines have it; why a member could not be
// made goes beside it.
void tell(const std::string& text) {
  std::fflush(stdout);
  std::fputs(text.c_str(), stderr);
}

// Pads by characters, not bytes, so that columns line up for names in any script. Where names
// stay OEM text, one byte is one character.
void pad(std::string& line, std::string_view text, size_t width) {
  line += text;
  size_t n = kOemTextIsNative ? text.size() : utf8_length(text);
  if (n < width) line.append(width - n, ' ');
}

std::string pad_number(uint32_t value, size_t width) {
  std::string s = std::to_string(value);
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

void list_members(OpenedArchive& opened, ArcItem& item, const std::string& codepage) {
  std::string out = kBanner;
  out += "\n ";
  pad(out, "Name", 58);
  pad(out, "Size", 10);
  pad(out, "Disp", 10);
  out += "\n";
  out += kRule;
  print(out);
  while (opened.next(item) == ARC_ITEM_OK) {
    std::string line = " ";
    pad(line, printable(oem_to_utf8(member_name(item), codepage)), 58);
    line += pad_number(item.Length, 10);
    line += pad_number(uint32_t(item.DataPosition), 10);
    line += "\n";
    print(line);
  }
  print(kRule);
}

enum class Mode { Flat, Tree, Delete };

struct Archive {
  File file;
  ByteView data;
  int64_t keep_length = 0;  // the module's Delete may shorten the file to this
};

int member_loop(const ModuleEntries& module, OpenedArchive& opened, ArcItem& item, Archive& archive,
                Selection& selection, Mode mode, const std::string& codepage) {
  int result = kDone;
  // A member that cannot be made is told and passed over, as tar does; the run still ends
  // with 102 when one could not.
  int failed = kDone;
  // Every output goes below the current directory, whatever links it already holds.
  OutputTree tree;
  while (opened.next(item) == ARC_ITEM_OK) {
    switch (selection.load()) {
      case Selection::Status::Ready:
        break;
      case Selection::Status::CantOpen:
        return kCantOpenList;
      case Selection::Status::NoMemory:
        return kListNoMemory;
    }
    const std::string oem_name(member_name(item));
    const std::string name = oem_to_utf8(oem_name, codepage);
    if (!selection.selects(oem_name, name)) continue;
    // Member names are OEM text, as the console shows them; files are to bear those names.
    use_oem_file_names();

    bool made = true;
    if (mode == Mode::Delete) {
      // A negative length is the module saying it deleted nothing.
      const int32_t length = module.remove(oem_name.c_str());
      if (length < 0) {
        print("Can't delete " + printable(name) + "\n");
        return kDeleteFailed;
      }
      archive.keep_length = length;
      result = kDone;
    } else {
      std::optional<std::string> path = mode == Mode::Flat ? flat_output_path(name) : tree_output_path(name);
      if (!path) {
        if (selection.single()) break;
        continue;
      }
      if (!tree.is_open()) {
        tree = OutputTree::open("");
        tree.protect(archive.file);
      }
      // A module that unpacks members hands them over (or makes them itself, by a bare name in
      // the held folder); the rest are written straight from the mapping. The listing shows
      // positions as unsigned, and so they are read: archives of 2 to 4 GB keep working, and
      // anything past the end is refused all the same.
      int32_t code = 0;
      const WriteStatus written =
          module.extract_to || module.extract
              ? write_unpacked_member(module, oem_name, tree, *path, code)
              : write_member(archive.data, uint32_t(item.DataPosition), item.Length, tree, *path);
      switch (written) {
        case WriteStatus::Written:
          result = kDone;
          break;
        case WriteStatus::ModuleFailed:
          result = code;
          tell("Can't extract " + printable(name) + ": the module's Extract returned " + std::to_string(result) + "\n");
          break;
        case WriteStatus::CantCreate:
          tell("Can't create " + printable(name) + ": " + tree.error_text() + "\n");
          made = false;
          break;
        case WriteStatus::OutsideArchive:
          print("Can't extract " + printable(name) + ": its data lies outside the archive\n");
          return kMemberOutsideArchive;
        case WriteStatus::WriteFailed:
          print("Can't write " + printable(*path) + "\n");
          made = false;
          break;
      }
    }
    if (!made) failed = kCantOpen;
    else if (result == kDone) {
      std::string line = " ";
      pad(line, mode == Mode::Delete ? "Deleting" : "Extracting", 12);
      pad(line, printable(name), 58);
      line += "OK\n";
      print(line);
    }
    if (selection.single()) break;
  }
  return failed != kDone ? failed : result;
}

int usage() {
  print(kBanner);
  print(kOemTextIsNative ? std::string(kUsageText) : convert_codepage_lossy(kUsageText, "CP866", "UTF-8"));
  std::fflush(stdout);
  std::fputs(kExitCodeNote, stderr);
  if (exit_status(256) != 256) std::fputs(kFoldNote, stderr);
  return kShowedUsage;
}

int run(int argc, char** argv) {
  if (argc < 4) return usage();
  const std::string module_path = argv[1];
  const char command = char(std::tolower(static_cast<unsigned char>(argv[2][0])));
  const std::string archive_path = argv[3];
  const bool needs_member = command == 'e' || command == 'x' || command == 'd';
  if (needs_member && argc < 5) return usage();

  const ArchiveModule loaded = ArchiveModule::load_named(module_path);
  if (!loaded.loaded()) {
    print("Can't load fmt-plugin " + module_path + "\n");
    return kCantLoadModule;
  }
  const ModuleEntries& module = loaded.entries();

  const std::string codepage = oem_codepage_from_environment();
  // A module that can delete gets its archive open for writing, so that it can be cut after.
  const bool deleting = command == 'd' && module.remove;
  Archive archive;
  // A regular file only: opening a FIFO would wait for a writer for ever.
  archive.file = File::open_regular(archive_path);
  if (archive.file && deleting) {
    archive.file = File();
    archive.file = File::open_read_write(archive_path);
  }
  if (!archive.file) {
    print("Can't open " + archive_path + "\n");
    return kCantOpen;
  }
  const int64_t size = archive.file.size();
  archive.keep_length = size;

  int result = kDone;
  {
    MappedFile mapping = MappedFile::map(archive_path);
    if (!mapping) {
      print("Can't open " + archive_path + ". Low memory.\n");
      return kCantOpen;
    }
    archive.data = mapping.view();
    OpenedArchive opened(loaded, archive_path, archive.data);
    ArcItem item{};
    if (opened.status() == OpenedArchive::Status::NotAnArchive) {
      result = kNotAnArchive;
    } else if (opened.status() == OpenedArchive::Status::CantOpen) {
      result = kCantOpenArchive;
    } else if (command == 'l') {
      list_members(opened, item, codepage);
    } else if (needs_member && opened.can_list()) {
      Selection selection(argv[4]);
      if (command == 'd' && !module.remove) {
        print("No DELETE function in " + module_path);
        result = kNoDelete;
      } else {
        result = member_loop(module, opened, item, archive, selection,
                             command == 'e'   ? Mode::Flat
                             : command == 'x' ? Mode::Tree
                                              : Mode::Delete,
                             codepage);
      }
    }
    archive.data = {};
  }
  // A module that wrote the archive anew has put another file under its name: the one held here
  // is the old, which other links may still show, and is not to be cut.
  if (archive.keep_length >= 0 && archive.keep_length < size && same_file(archive_path, archive.file))
    archive.file.truncate(archive.keep_length);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  ignore_file_size_signal();
  int code = run(argc, argv);
  std::fflush(stdout);
  return exit_status(code);
}
