// The converter's work on pictures: finding them among files, folders and archive members,
// describing them, and turning their pages into PNG images. Every format question goes to the
// picture plug-ins through the host library, every archive question to the archive module.
#pragma once

#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/output_tree.h"
#include "platform/file.h"
#include "host/picture/page_render.h"
#include "host/picture/picplugins.h"
#include "host/picture/picture_file.h"
#include "host/picture/picture_session.h"
#include "host/picture/picture_source.h"
#include "tools/convert/failure.h"
#include "host/archive/modules.h"
#include "tools/png/png.h"

namespace kestel::convert {

using archive::ArchiveModules;
using archive::MemberBytes;
using archive::MemberReader;
using archive::modules_in;

enum ExitCode : int {
  kExitOk = 0,
  kExitFailed = 1,  // some input, page or output failed; the others were handled
  kExitUsage = 2,   // the command line was not understood; nothing was done
  kExitNothing = 3,  // nothing matched: no picture, or no archive member, was selected
};

// The command's edge (workers.cpp): "kestel-convert: <what>: <message>" on standard error, and
// a line on standard output, each in one write so that lines of worker processes do not mix.
void report_error(const std::string& what, const std::string& message);
// The line report_error writes.
std::string error_line(const std::string& what, const std::string& message);

// "-" as a file name: standard input for info and thumbnail, standard output for thumbnail.
inline constexpr std::string_view kStandardStream = "-";
// All of standard input, or why not (more than max bytes, a read error).
std::optional<std::string> read_standard_input(std::vector<uint8_t>& bytes, size_t max = size_t(INT32_MAX));
// The bytes to standard output, whole, or why not.
std::optional<std::string> write_standard_output(ByteView data);
void report_line(const std::string& line);

inline void report(const Failure& failure) { report_error(failure.what, failure.why); }
inline void report_all(const std::vector<Failure>& failures) {
  for (const Failure& f : failures) report(f);
}
// Receives an export's failures as they happen, so that they are printed in their order.
using FailureSink = std::function<void(const Failure&)>;
// Where a command's news goes: failures, and text for standard output (nothing when note is
// empty), so that the work itself prints nothing.
struct Report {
  FailureSink failed;
  std::function<void(const std::string& line)> note;
};

// The one overwrite rule: an output already there (a file, a folder, a link) is kept unless
// --force, and exists_text says so.
bool output_exists(const std::string& path);
std::string exists_text(const std::string& path);

struct Host {
  // formats: the plug-in directory (ending in '/'); modules: the archive modules' paths in the
  // order they are tried. A module that does not load is left out, its failure in unloaded.
  Host(const std::string& formats, const std::vector<std::string>& modules);
  PicPlugins plugins;
  ArchiveModules archives;
  std::vector<Failure> unloaded;
};

// One thing found among the inputs, in input order: a picture (a file or member some plug-in
// takes), a file met in a folder that no plug-in has looked at yet (the worker exporting it
// finds out what it is, see GatherOptions::defer), an error, or an archive's summary.
struct Item {
  enum class Kind { Picture, Unchecked, Error, ArchiveSummary };
  Kind kind = Kind::Picture;
  std::string display;  // the file's path, or "<archive path>:<member name>"

  // Picture and Unchecked: where its bytes are and where its pages go.
  std::string name;     // handed to the plug-ins as the file name
  std::string output;   // relative output stem, '/'-separated
  std::string path;     // a loose file; empty for an archive member
  int archive = -1;     // index into Inputs::archives for a member
  int32_t member_index = -1;  // its place in the archive's listing
  int64_t position = 0;
  uint32_t length = 0;
  std::string member;   // member name (UTF-8) for a member
  // A member the archive module unpacked: its bytes, in place of position and length.
  std::shared_ptr<const std::vector<uint8_t>> unpacked;
  // A loose picture's bytes as gather read them to identify it, kept for its export (workers
  // are forked with them) so that the file is read once; null beyond Inputs' budget.
  std::shared_ptr<MappedFile> read;

  std::string error;   // Error: what went wrong
  std::string format;  // ArchiveSummary: the archive's format, "" when the module does not say

  size_t members = 0, pictures = 0, others = 0;  // ArchiveSummary

  // Whether it is exported (a picture, or perhaps one).
  bool exported() const { return kind == Kind::Picture || kind == Kind::Unchecked; }
};

struct ArchiveSource {
  std::string path;
  MappedFile mapping;
  // The members' names and bytes, for the plug-ins that read a member by its surroundings.
  std::unique_ptr<MemberSource> members = std::make_unique<MemberSource>();
};

struct GatherOptions {
  bool for_export = false;  // refuse member names that are not safe output paths
  std::vector<std::string> members;  // --members patterns; none select every member
  // Files met in folders become unchecked items, so that the plug-ins' look at each one is
  // made by the workers in parallel; those that are no pictures come back to gather_unchecked.
  bool defer = false;
  // An archive's members go below a folder of its name (OUTDIR/<archive name>/<member path>),
  // the rule extract keeps too; false: below the folder the archive lies in.
  bool archive_folder = true;
  // Links to folders met inside folders are walked too (-L, as find's); a folder named on the
  // command line is walked whatever it is. Each folder is walked once either way.
  bool follow_links = false;
  // --as: what the user says the pictures are (such as "flat"), told to the plug-ins; "" none.
  std::string as;
};

// The bytes of loose pictures gather keeps for their export, in all: beyond it a picture's file
// is read again by whoever exports it.
inline constexpr size_t kMaxKeptBytes = size_t(256) << 20;

struct Inputs {
  std::vector<Item> items;
  std::deque<ArchiveSource> archives;  // mappings the members point into, open for the run
  size_t skipped = 0;                  // files met in folders that nothing takes
  size_t kept = 0;                     // bytes of Item::read in all
  std::string as;                      // GatherOptions::as
};

// Walks the arguments: a file is a picture when a plug-in takes it, else an archive when the
// module recognises it, else an error; folders are walked recursively (files in them that
// nothing takes are only counted). Members whose data leaves the archive are errors.
Inputs gather(Host& host, const std::vector<std::string>& arguments, const GatherOptions& options);
// Sorts out unchecked files that turned out to be no pictures as gather would have: archives
// (their members), files that cannot be read (errors) and files nothing takes (skipped).
Inputs gather_unchecked(Host& host, const std::vector<const Item*>& files, const GatherOptions& options);

// A picture opened through the first plug-in that takes its bytes: a loose file read into the
// file image, an archive member copied there from the archive's mapping.
class OpenedPicture {
 public:
  // False with error set when the bytes cannot be had or no plug-in opens them.
  bool open(const Host& host, const Inputs& inputs, const Item& item, std::string& error);
  // After a failed open: whether a plug-in took the bytes (and then refused to open them).
  bool taken() const { return taken_; }
  // After a failed open of an unchecked file that no plug-in takes: whether gather makes more
  // of it than a count of files skipped (an archive module claims its bytes, or it cannot be
  // read), told from the bytes this open read.
  bool needs_gathering(const Host& host, const Item& item) const;

  PictureSession& session() { return *session_; }
  const PictureInfo& info() const { return session_->info(); }
  const FormatInfo& format() const { return session_->format(); }
  int32_t plugin() const { return session_->plugin(); }
  std::vector<PageInfo> pages() const { return session_->pages(); }

 private:
  bool taken_ = false;
  bool unread_ = false;  // the bytes could not be had
  std::unique_ptr<PictureSession> session_ = std::make_unique<PictureSession>();
};

// info: a block of text lines, or one JSON object, for a picture or an archive summary.
// complete is false when a page the picture counts cannot be opened.
std::string describe(const Host& host, OpenedPicture& picture, const Item& item, bool json, bool& complete);
std::string describe_summary(const Item& item, bool json);
std::string describe_error(const Item& item, bool json);

// Where a picture's pages go below the output folder: beside each other as
// <name>.pageNNN.png, or into a folder of the picture's own as <name>/NNN.png.
enum class Layout { Flat, Folder };

// export --anim: every page of a picture as a frame of one animated file, or of one a group
// when the picture's pages fall into several (an FRM's directions).
enum class Animation { None, Gif, Apng };

struct ExportOptions {
  std::string out_dir;
  bool opaque = false;  // transparent pixels keep the key colour instead of alpha 0
  bool sheet = false;   // all pages side by side in one image, with a text file of places
  bool force = false;   // replace existing outputs
  Layout layout = Layout::Flat;
  int32_t compression = -1;  // zlib level of the PNG files; -1 the PNG module's default
  bool verbose = false;  // a line on standard output for each picture written
  Animation anim = Animation::None;  // all pages as the frames of one animation, placed by displacement
  int32_t fps = 0;       // anim: frames per second; 0 the picture's own (an FRM's), else 10
  bool loop = false;     // anim: play forever instead of once
  int32_t columns = 0;   // sheet: pages per row, 0 for a sheet nearest to square
  int32_t padding = 0;   // sheet: pixels between pages
};

// Claims of output stems during one export: a second input whose outputs would be the same
// files is refused before anything is written, naming the first.
class OutputClaims {
 public:
  // Turns each picture of inputs whose output another picture already claimed into an error.
  // Files met in folders are looked at here only when they collide: one that is no picture
  // writes nothing and claims nothing.
  void refuse_shared(const Host& host, Inputs& inputs);

 private:
  struct Claim {
    std::string display;
    std::string path;      // the file to look at while it is unresolved
    bool unresolved = false;
  };
  std::map<std::string, Claim> claims_;
};

// A page's displacement in the PNG, as the grAb chunk that sprite editors and game ports read:
// two big-endian signed 32-bit numbers, the negated displacement (-DispX, -DispY).
png::Chunk grab_chunk(int32_t disp_x, int32_t disp_y);
// The displacement of the first well-formed grAb chunk of a PNG file; false when it has none.
bool read_grab(ByteView png_file, int32_t& disp_x, int32_t& disp_y);

// What export_picture found an unchecked file to be that no plug-in takes.
enum class NoPicture { None, Skipped, HandedBack };

// Writes every page of the picture (or its sheet); each failure goes to report. True when all
// went. For an unchecked item that no plug-in takes, no_picture (when given) says what gather
// is to make of it (see OpenedPicture::needs_gathering) and nothing fails.
// first and end (when end is not -1) limit the pages written to [first, end): one share of a
// picture split across workers, whose outputs the caller has checked (see plan_export).
bool export_picture(const Host& host, const Inputs& inputs, const Item& item,
                    const ExportOptions& options, const Report& report, NoPicture* no_picture = nullptr, int32_t first = 0,
                    int32_t end = -1);

// One task of an export: a picture's pages [first, end), or the whole picture (end -1).
struct ExportTask {
  const Item* item = nullptr;
  int32_t first = 0;
  int32_t end = -1;
};

struct Plan {
  std::vector<ExportTask> tasks;
  std::vector<const Item*> handed_back;  // unchecked files found to be no pictures, for gather
  size_t skipped = 0;                    // unchecked files found to be empty and no pictures
};

// The tasks for exporting pictures with workers. The plug-ins keep one picture per process, so
// a picture of many pages uses every worker only when its pages are shared out: when there are
// fewer pictures than workers can keep busy, each is opened here to count its pages (an
// unchecked file is found out here then, see Plan), and one with many pages becomes several
// tasks, each of which opens it again (from the bytes gather kept, where it kept them). A
// picture whose outputs exist (without force) stays whole, so that it is refused before
// anything of it is written. Tasks of one picture are adjacent.
Plan plan_export(const Host& host, Inputs& inputs, const std::vector<Item*>& pictures, const ExportOptions& options,
                 int workers);

// Writes data as the file relative below out_dir, linked in whole; folders on the way are made
// and never followed through a link. An existing output is refused unless force, which removes
// it first (a link there is replaced, not written through). Without force, creating the name is
// the one step that decides, so two writers of one output never both succeed; taken (when
// given) tells that the name existed. A failure is named display.
std::optional<Failure> write_output(const std::string& out_dir, const std::string& relative, ByteView data, bool force,
                  const std::string& display, bool* taken = nullptr);
// The same through a tree of the caller's (open on out_dir), for writers in threads of their own.
std::optional<Failure> write_output(OutputTree& tree, const std::string& out_dir, const std::string& relative,
                                    ByteView data, bool force, const std::string& display, bool* taken = nullptr);

// The PNG file of a page below the output folder, its number padded to the width of the page
// count so that the names sort in page order.
std::string page_name(const ExportOptions& options, const Item& item, int32_t page, int32_t count);
// The list of a picture's pages beside them (page_list.h): <name>.json, or <name>/<name>.json.
std::string page_list_name(const ExportOptions& options, const Item& item);

}  // namespace kestel::convert
