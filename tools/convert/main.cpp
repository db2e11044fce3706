// kestel-convert: pictures of every format the plug-ins read, to PNG and back, from the
// command line; archives the archive module recognises are looked into as folders.
#include <getopt.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "formats/table.h"
#include "host/archive/members.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/library.h"
#include "platform/process.h"
#include "tools/convert/archives.h"
#include "tools/convert/convert.h"
#include "tools/convert/edit.h"
#include "tools/convert/json.h"
#include "tools/convert/pack.h"
#include "host/archive/modules.h"
#include "tools/convert/page_list.h"
#include "tools/convert/palette_file.h"
#include "tools/convert/sheet.h"
#include "tools/convert/thumbnail.h"
#include "tools/convert/workers.h"

#ifndef KESTEL_VERSION
#define KESTEL_VERSION "0"
#endif

namespace {

using namespace kestel;
using namespace kestel::convert;

// Options without a one-letter form take numbers above any character.
enum OptionId : int {
  kOutput = 'o', kJobs = 'j', kQuiet = 'q', kVerbose = 'v', kHelp = 'h', kVersion = 'V', kFollow = 'L',
  // The count starts at 256 because parse_args and command_usage take an id below 256 as its own
  // letter. A new option without a letter therefore goes behind kJson, never in front of it.
  kJson = 256, kOpaque, kSheet, kForce, kAt, kKey, kDisp, kPage, kModule, kMembers, kFormats, kLayout, kWhy, kCompression, kColumns, kPadding, kAtlas, kAnim, kFps, kLoop, kPalette, kAppData, kManifest, kFormat, kNoArchiveFolder, kAs, kDirections,
};

// One option as both the parser and the help text see it. arg does two jobs: its text is the
// placeholder shown in the help, and its being non-null makes parse_args demand a value. A row is
// shared by the commands that list its id, so the help text has to fit them all.
struct OptionDef {
  int id;
  const char* name;
  const char* arg;  // nullptr for a flag
  const char* help;
};

// An id named in a command's list needs a row here, since option_def answers an id it cannot find
// with the first row. The order of the help comes from the command's own list, not from this
// table.
const OptionDef kOptions[] = {
    {kOutput, "output", "PATH", "where the result goes (a folder for export and extract)"},
    {kJobs, "jobs", "N", "worker processes (default: one per core, at most 4)"},
    {kJson, "json", nullptr, "one JSON object per line"},
    {kOpaque, "opaque", nullptr, "transparent pixels keep the key colour instead of alpha 0"},
    {kSheet, "sheet", nullptr, "all pages of a picture in one grid image, with a JSON atlas and a text file of places"},
    {kAnim, "anim", "gif|apng", "each picture as one animation NAME.anim.gif or NAME.anim.png, frames placed by displacement"},
    {kFps, "fps", "N", "anim: frames per second, 1-1000, GIF at most 50 (default: the picture's own, else 10); new frm: the picture's, 1-1000"},
    {kDirections, "directions", "N", "new frm: directions, 1 or 6 (default 1)"},
    {kLoop, "loop", nullptr, "anim: play forever (default: once)"},
    {kColumns, "columns", "N", "sheet: pages per row (default: a sheet nearest to square)"},
    {kPadding, "padding", "N", "sheet: pixels between pages (default 0)"},
    {kAtlas, "atlas", "JSON", "the image is a sheet: cut it into pages by this atlas"},
    {kLayout, "layout", "flat|folder", "NAME.pageNNN.png beside each other (flat, the default) or NAME/NNN.png"},
    {kForce, "force", nullptr, "replace existing outputs"},
    {kMembers, "members", "PATTERN", "archive members matching the shell pattern (any case; may be repeated)"},
    {kAt, "at", "N", "insert in front of page N (default: after the last)"},
    {kKey, "key", "R,G,B", "key colour for pixels with alpha below one half (default: the picture's)"},
    {kDisp, "disp", "X,Y", "import: displacement of pages whose image carries none (no grAb chunk, no list of pages beside it), default 0,0; set, replace: the page's new one"},
    {kPage, "page", "N", "the page to delete, set or replace"},
    {kPalette, "palette", "FILE", "the palette of a picture without pages: an indexed PNG, a JASC .pal, a GIMP .gpl or 768 bytes (default: the images' colours)"},
    {kAppData, "app-data", "HEX", "the page's record of application data as hex digits (16 bytes for STI)"},
    {kFormats, "formats", "DIR", "picture plug-ins (default: Formats beside the program)"},
    {kModule, "module", "PATH", "archive module, may be repeated (default: every module beside the program)"},
    {kQuiet, "quiet", nullptr, "errors only: no progress, no summary"},
    {kVerbose, "verbose", nullptr, "a line for each picture or member written"},
    {kHelp, "help", nullptr, "show this help and exit"},
    {kVersion, "version", nullptr, "show the version and exit"},
    {kFollow, "follow", nullptr, "also walk the links to folders met in folders, as find -L (each folder once)"},
    {kWhy, "why", nullptr, "which archive description took each file, and why those before did not"},
    {kManifest, "manifest", "FILE", "the members, their order and format from a manifest that extract wrote"},
    {kFormat, "format", "NAME", "the archive format by name (default: the manifest's, else by OUT's extension)"},
    {kNoArchiveFolder, "no-archive-folder", nullptr, "an archive's members straight below OUTDIR, not below OUTDIR/ARCHIVE-NAME/"},
    {kAs, "as", "KIND", "what the pictures are, for formats that cannot tell (flat: Doom flats)"},
    {kCompression, "compression", "LEVEL", "zlib level of the PNG files, 0-9 (default: the fastest within a tenth of the smallest)"},
};

// One command's row. options holds the ids it accepts beyond kCommon; parse_args builds its getopt
// tables from that list, so an option left out of it is refused as unknown: info, for instance,
// takes no --page.
struct CommandDef {
  const char* name;
  const char* synopsis;
  const char* summary;
  std::vector<int> options;
};

// Both command_usage and parse_args append these to the command's own list, so a row in kCommands
// must not name them again.
const std::vector<int> kCommon = {kQuiet, kVerbose, kHelp, kVersion};

// The kinds `new` makes, as the formats table names them: "sti8|sti16", and "sti8 or sti16".
std::string new_kinds(const char* between) {
  std::string text;
  for (const formats::NewKind& kind : formats::kNewKinds) text += (text.empty() ? "" : between) + std::string(kind.name);
  return text;
}

const char* new_synopsis() {
  // The command table keeps just a pointer to its synopsis, so the joined text has to live as long
  // as the program. The static is built on the first call, which happens while kCommands is being
  // initialised, and never changes afterwards, so c_str() stays valid.
  static const std::string text = "new " + new_kinds("|") + " -o OUT [--fps N] [--directions 1|6] [--force]";
  return text.c_str();
}

// A command added here also needs its branch in main, because a name without one ends up in
// run_edit. The pointers that find_command returns into this table stay good for the whole run,
// and Args keeps one.
const CommandDef kCommands[] = {
    {"info", "info [--json] [--why] FILE|DIR...|-", "Describes each picture: plug-in, format, pages, bits, key colour, page sizes.",
     {kJson, kWhy, kFollow, kMembers, kAs, kFormats, kModule}},
    {"export", "export FILE|DIR... -o OUTDIR [--opaque] [--sheet [--columns N] [--padding N]] [--anim gif|apng [--fps N] [--loop]] [--layout flat|folder] [--force] [-j N]",
     "Writes every page of the pictures as PNG images.",
     {kOutput, kOpaque, kSheet, kColumns, kPadding, kAnim, kFps, kLoop, kLayout, kForce, kJobs, kFollow, kMembers, kAs, kFormats, kModule, kCompression,
      kNoArchiveFolder}},
    {"import", "import PICTURE IMAGE... -o OUT [--at N] [--key R,G,B] [--disp X,Y] [--palette FILE] [--atlas SHEET.json] [--as KIND] [--force]",
     "Inserts images (or the frames of a sheet) as new pages and writes the result.",
     {kOutput, kAt, kKey, kDisp, kPalette, kAtlas, kAs, kForce, kFormats}},
    {"delete", "delete PICTURE --page N -o OUT [--force]", "Removes one page and writes the result.",
     {kOutput, kPage, kAs, kForce, kFormats}},
    {"set", "set PICTURE --page N [--disp X,Y] [--app-data HEX] -o OUT [--force]",
     "Changes one page's displacement (or its application data) and writes the result; nothing else changes.",
     {kOutput, kPage, kDisp, kAppData, kForce, kFormats}},
    {"replace", "replace PICTURE --page N IMAGE -o OUT [--disp X,Y] [--app-data HEX] [--key R,G,B] [--force]",
     "Puts the image in place of one page, keeping its displacement and application data unless given, and writes the result.",
     {kOutput, kPage, kDisp, kAppData, kKey, kAs, kForce, kFormats}},
    {"new", new_synopsis(), "Starts an empty picture.", {kOutput, kForce, kFormats, kFps, kDirections}},
    {"list", "list ARCHIVE... [--members PATTERN] [--json]", "Lists archive members: length and name.",
     {kJson, kMembers, kModule}},
    {"extract", "extract ARCHIVE... -o OUTDIR [--members PATTERN] [--no-archive-folder] [--force]",
     "Writes archive members as files below OUTDIR/ARCHIVE-NAME/, with their folders, and OUTDIR/ARCHIVE-NAME.manifest.",
     {kOutput, kMembers, kNoArchiveFolder, kForce, kModule}},
    {"pack", "pack OUT FILE|DIR... [--manifest FILE] [--format NAME] [--force]",
     "Writes an archive of the files (a folder's with their paths), or of a manifest's members in its order.",
     {kManifest, kFormat, kForce, kModule}},
    {"add-member", "add-member ARCHIVE FILE|DIR... -o OUT [--force]",
     "Writes the archive with the files added after its members.", {kOutput, kForce, kModule}},
    {"replace-member", "replace-member ARCHIVE MEMBER FILE -o OUT [--force]",
     "Writes the archive with the member's bytes taken from FILE (MEMBER#K: the K-th of that name).",
     {kOutput, kForce, kModule}},
    {"delete-member", "delete-member ARCHIVE MEMBER... -o OUT [--force]",
     "Writes the archive without the members (MEMBER#K: the K-th of that name).", {kOutput, kForce, kModule}},
    {"check-descriptions", "check-descriptions [INI]",
     "Checks an archive description file (default: resource.ini beside the program): every section, what it reads, "
     "and the mistakes that fail silently.", {}},
    {"formats", "formats [--json]", "Lists the picture plug-ins with their formats and masks, and the archive formats (those written marked).",
     {kJson, kFormats, kModule}},
};

const CommandDef* find_command(const std::string& name) {
  for (const CommandDef& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

const OptionDef& option_def(int id) {
  for (const OptionDef& o : kOptions)
    if (o.id == id) return o;
  // Reached just for an id without a row. A reference has to refer to something, so the caller
  // gets the --output row, not an error.
  return kOptions[0];
}

std::string general_usage() {
  std::string text = "Usage:\n";
  for (const CommandDef& c : kCommands) text += "  kestel-convert " + std::string(c.synopsis) + "\n";
  // thumbnail is no row of kCommands, because it reads its own options, so its line is added by
  // hand, as are the two general forms.
  text +=
      "  kestel-convert thumbnail [-s SIZE] INPUT OUTPUT.png\n"
      "  kestel-convert COMMAND --help\n"
      "  kestel-convert --version\n"
      "Exit codes: 0 all done, 1 something failed (the rest was done), 2 bad command line,\n"
      "3 nothing matched.\n";
  return text;
}

std::string command_usage(const CommandDef& c) {
  std::string text = "Usage: kestel-convert " + std::string(c.synopsis) + "\n" + c.summary + "\n\nOptions:\n";
  std::vector<int> ids = c.options;
  ids.insert(ids.end(), kCommon.begin(), kCommon.end());
  for (int id : ids) {
    const OptionDef& o = option_def(id);
    // An id below 256 is its own letter: 'o' gives "-o, ". Other options get four spaces in its
    // place, so that the long names line up.
    std::string left = id < 256 ? std::string("-") + char(id) + ", " : "    ";
    left += "--" + std::string(o.name) + (o.arg ? "=" + std::string(o.arg) : "");
    // Pads the left column but never cuts it. "-o, --output=PATH" has 17 characters and gets 11
    // spaces, while an entry of 28 or more pushes its help text to the right.
    if (left.size() < 28) left.resize(28, ' ');
    text += "  " + left + " " + o.help + "\n";
  }
  return text;
}

// Returns the exit code, so that a caller can report and leave in one statement. With a command it
// prints that command's synopsis, without one the whole list; an empty problem leaves out the
// first line.
int usage(const std::string& problem, const CommandDef* command = nullptr) {
  if (!problem.empty()) std::fprintf(stderr, "kestel-convert: %s\n", problem.c_str());
  if (command)
    std::fprintf(stderr, "Usage: kestel-convert %s\nTry 'kestel-convert %s --help' for more.\n", command->synopsis,
                 command->name);
  else
    std::fputs(general_usage().c_str(), stderr);
  return kExitUsage;
}

// What parse_args found on the command line. values keeps the last text of an option given twice,
// so members and modules have lists of their own that keep every one in order; their last text
// stands in values as well. command points into kCommands and is not owned.
struct Args {
  const CommandDef* command = nullptr;
  std::vector<std::string> positional;
  std::map<int, std::string> values;  // options with a value, the last one given
  std::vector<std::string> members;   // every --members given
  std::vector<std::string> modules;   // every --module given, in order
  std::set<int> flags;
};

// GNU option conventions: --name=value or --name value, -oVALUE or -o VALUE, options and
// operands in any order, "--" ending the options.
bool parse_args(const CommandDef& command, int argc, char** argv, Args& args, std::string& problem) {
  args.command = &command;
  std::vector<int> ids = command.options;
  ids.insert(ids.end(), kCommon.begin(), kCommon.end());
  std::vector<struct option> longs;
  // The leading colon makes getopt_long return ':' for a missing value and '?' for an unknown
  // option, which lets the loop below word the two differently.
  std::string shorts = ":";
  for (int id : ids) {
    const OptionDef& o = option_def(id);
    // With a null flag pointer getopt_long returns the last field, so the long form of an option
    // yields the same id as its letter.
    longs.push_back({o.name, o.arg ? required_argument : no_argument, nullptr, id});
    // A letter followed by a colon takes a value. For the set command the string becomes
    // ":o:qvhV": -o with a value, then the four common flags.
    if (id < 256) shorts += std::string(1, char(id)) + (o.arg ? ":" : "");
  }
  // getopt_long is given no length and stops at this row of zeros.
  longs.push_back({nullptr, 0, nullptr, 0});
  // The command's own arguments, behind a program name for getopt.
  std::vector<char*> argv2 = {argv[0]};
  // argv[1] is the command's name, already looked up by main, so copying starts behind it.
  for (int i = 2; i < argc; ++i) argv2.push_back(argv[i]);
  argv2.push_back(nullptr);
  // The closing null pointer is not counted. "kestel-convert delete a.sti --page 2" has argc 5;
  // argv2 then holds the program name, three words and the null, which makes argc2 4.
  const int argc2 = int(argv2.size()) - 1;
  // Silences getopt's own messages, since the caller prints problem through usage.
  opterr = 0;
  optind = 0;  // also resets getopt's own state
  for (;;) {
    const int id = getopt_long(argc2, argv2.data(), shorts.c_str(), longs.data(), nullptr);
    if (id == -1) break;
    if (id == '?' || id == ':') {
      // optopt is the letter of a bad short option, 0 for an unknown long one, and an id from 256
      // up for a long-only option that lacks its value. Where it is no letter, the word getopt has
      // just passed is quoted instead.
      const std::string given = optopt && optopt < 256 ? std::string("-") + char(optopt) : argv2[size_t(optind - 1)];
      problem = id == '?' ? "unknown option " + given + " for " + command.name : given + " needs a value";
      return false;
    }
    if (id == kFormats && !*optarg) {  // an empty folder name would be the current folder
      problem = "--formats needs a folder";
      return false;
    }
    if (id == kMembers) args.members.push_back(optarg);
    if (id == kModule) args.modules.push_back(optarg);
    // The same test that chose required_argument above decides here, so optarg is never null where
    // it is stored.
    if (option_def(id).arg)
      args.values[id] = optarg;
    else
      args.flags.insert(id);
  }
  // getopt_long moves the operands behind the options while it scans, so what is left from optind
  // on are the operands in the order they were typed.
  for (int i = optind; i < argc2; ++i) args.positional.push_back(argv2[size_t(i)]);
  return true;
}

// Takes the whole text or nothing: "12x" fails because p stops before the end, a number too large
// for 32 bits fails through ec, and from_chars accepts neither leading blanks nor a plus sign.
// After "12x" out already holds 12, so a caller must not use it when this returns false.
bool parse_int(const std::string& text, int32_t& out) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && p == end && !text.empty();
}

// "R,G,B" or "X,Y".
bool parse_list(const std::string& text, int32_t* out, size_t n) {
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    // The last field runs to the end of the text, so a surplus comma lands in it. With n = 3,
    // "1,2,3,4" gives the fields "1", "2" and "3,4", and parse_int refuses the third; "1,2" fails
    // because no second comma is found. Values read before the failure stay in out.
    const size_t comma = i + 1 < n ? text.find(',', start) : text.size();
    if (comma == std::string::npos || !parse_int(text.substr(start, comma - start), out[i])) return false;
    start = comma + 1;
  }
  return true;
}

// Hex digits, two a byte.
bool parse_hex(const std::string& text, std::vector<uint8_t>& out) {
  out.clear();
  // The limit of 8192 digits holds the result to 4096 bytes. An empty text is refused too, so a
  // true result means at least one byte.
  if (text.empty() || text.size() % 2 || text.size() > 8192) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    uint8_t byte = 0;
    const auto [p, ec] = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
    // from_chars stops at the first character that is no hex digit and still reports success if it
    // read one. For "1g" it yields 1 with p one short, so the position has to be checked as well.
    if (ec != std::errc() || p != text.data() + i + 2) return false;
    out.push_back(byte);
  }
  return true;
}

// An option that was not given and one given an empty text look alike here. Where the difference
// matters, callers ask args.values.count first.
std::string value(const Args& args, int id) {
  auto it = args.values.find(id);
  return it == args.values.end() ? std::string() : it->second;
}

bool flag(const Args& args, int id) { return args.flags.count(id) != 0; }

// Both ways out give a path ending in a slash. parse_args has already refused an empty --formats,
// and the test for empty keeps back() valid without relying on that.
std::string formats_dir(const Args& args) {
  if (!args.values.count(kFormats)) return executable_directory() + "Formats/";
  std::string dir = value(args, kFormats);
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

// A single --module replaces the modules beside the program; it does not add to them.
std::vector<std::string> module_paths(const Args& args) {
  return args.modules.empty() ? modules_in(executable_directory()) : args.modules;
}

// The cores this process may run on.
int32_t cores() {
  // The affinity mask is asked first because a process may be bound to fewer cores than the
  // machine has. If that call fails, the number of cores online serves, and the result is at least
  // 1 in any case, which keeps the default number of workers in run_export valid.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? int32_t(online) : 1;
}

int nothing_matched(const std::string& what) {
  report_error("nothing matched", what);
  return kExitNothing;
}

// Describes the inputs one after another in their own order. A failing item sets the exit code and
// the loop goes on, so one bad file does not hide the rest. Text goes to standard output; errors
// go through report_error, or into the JSON stream when --json is given.
int run_info(const Args& args) {
  if (args.positional.empty()) return usage("info needs a file or folder", args.command);
  Host host(formats_dir(args), module_paths(args));
  report_all(host.unloaded);
  const bool json = flag(args, kJson);
  // --json turns --why off, since the modules' free text would break the form of one object per
  // line.
  const bool why = flag(args, kWhy) && !json;
  GatherOptions gathering;
  gathering.members = args.members;
  gathering.follow_links = flag(args, kFollow);
  gathering.as = value(args, kAs);
  Inputs inputs;
  // "-" is looked for among all operands, not just the first, so that "a.sti -" is refused as a
  // mixture and not taken for a file name.
  if (std::count(args.positional.begin(), args.positional.end(), kStandardStream) > 0) {
    // A picture on standard input, described alone (its bytes have no name to go by).
    if (args.positional.size() != 1) return usage("- (standard input) is read alone", args.command);
    std::vector<uint8_t> bytes;
    Item item;
    item.display = item.name = kStandardStream;
    // A failed read becomes an Error item, so the loop below reports it like any other input, as
    // JSON when asked.
    if (const auto failure = read_standard_input(bytes)) {
      item.kind = Item::Kind::Error;
      item.error = *failure;
    } else {
      // The bytes are moved into the item, which then carries its own content and keeps it alive
      // through the loop below.
      item.unpacked = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    }
    inputs.items.push_back(std::move(item));
    // gather is not called on this path, so the --as kind is handed on here.
    inputs.as = gathering.as;
  } else {
    inputs = gather(host, args.positional, gathering);
  }
  // The modules' own view of a whole file (not of a member): the format that took it and why
  // the ones before did not, as each module that can say tells it.
  auto print_why = [&](const Item& item) {
    if (!why || !file_exists(item.display)) return;
    std::string text;
    for (const ArchiveModules::Report& report : host.archives.reports(ARC_REPORT_RECOGNITION, item.display))
      text += report.text;
    std::fwrite(text.data(), 1, text.size(), stdout);
  };
  int code = kExitOk;
  size_t described = 0;
  for (const Item& item : inputs.items) {
    std::string text;
    switch (item.kind) {
      case Item::Kind::Error:
        text = describe_error(item, json);
        code = kExitFailed;
        // Without --json the error is reported and continue skips the write at the foot of the
        // loop, so the text made above is not used. With --json that text is the item's line in
        // the output.
        if (!json) {
          report_error(item.display, item.error);
          std::fflush(stdout);
          print_why(item);
          continue;
        }
        break;
      case Item::Kind::ArchiveSummary:
        text = describe_summary(item, json);
        // The members count as described, so an archive whose summary lists some does not end as
        // "nothing matched". The summary is written here and not at the foot of the loop, because
        // print_why has to follow it.
        described += item.members;
        std::fwrite(text.data(), 1, text.size(), stdout);
        print_why(item);
        continue;
      case Item::Kind::Picture:
      case Item::Kind::Unchecked: {  // (info gathers without deferring: none are unchecked)
        ++described;
        OpenedPicture picture;
        std::string error;
        if (!picture.open(host, inputs, item, error)) {
          // The items are const in this loop, so the error goes into a copy, which describe_error
          // then turns into the line.
          Item failed = item;
          failed.error = error;
          code = kExitFailed;
          if (!json) {
            report_error(item.display, error);
            continue;
          }
          text = describe_error(failed, json);
        } else {
          // If describe clears this, its text is still printed, but the command ends with the code
          // for a failure.
          bool complete = true;
          text = describe(host, picture, item, json, complete);
          if (!complete) code = kExitFailed;
        }
        break;
      }
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  // A failure outranks an empty result: exit code 3 is given just when nothing failed and nothing
  // was described.
  if (code == kExitOk && described == 0) return nothing_matched("no picture among the inputs");
  return code;
}

int run_check_descriptions(const Args& args) {
  if (args.positional.size() > 1) return usage("check-descriptions takes one description file", args.command);
  // The module that reads descriptions checks them: without a file named, its own.
  ArchiveModules modules;
  // A module that does not load is reported and passed over; the others may still answer.
  for (const ArchiveModules::Unloaded& u : modules.load(module_paths(args))) report_error(u.path, u.why);
  const std::vector<ArchiveModules::Report> reports =
      modules.reports(ARC_REPORT_DESCRIPTIONS, args.positional.empty() ? std::string() : args.positional[0]);
  if (reports.empty()) {
    report_error("check-descriptions", "no archive module checks descriptions");
    return kExitFailed;
  }
  // The first report decides both the text and the exit code, where findings of 0 means success.
  std::fwrite(reports[0].text.data(), 1, reports[0].text.size(), stdout);
  return reports[0].findings == 0 ? kExitOk : kExitFailed;
}

// Exports in two rounds. The options are checked first, then the inputs are gathered without
// testing each file, and the loose pictures are exported by the workers. Files the workers hand
// back are gathered again as possible archives and their members exported in a second round. The
// counters are shared by both rounds, and the folders made for the output are taken away again if
// no picture turned up.
int run_export(const Args& args) {
  if (args.positional.empty()) return usage("export needs a file or folder", args.command);
  ExportOptions options;
  options.out_dir = value(args, kOutput);
  if (options.out_dir.empty()) return usage("export needs -o OUTDIR", args.command);
  if (options.out_dir == kStandardStream) return usage("export writes into a folder, not to standard output", args.command);
  options.opaque = flag(args, kOpaque);
  options.sheet = flag(args, kSheet);
  options.loop = flag(args, kLoop);
  if (args.values.count(kAnim)) {
    const std::string kind = value(args, kAnim);
    if (kind != "apng" && kind != "gif") return usage("--anim makes gif or apng, not " + kind, args.command);
    options.anim = kind == "gif" ? Animation::Gif : Animation::Apng;
    if (options.sheet) return usage("--anim and --sheet exclude each other", args.command);
  }
  if (args.values.count(kFps) && (!parse_int(value(args, kFps), options.fps) || options.fps < 1 || options.fps > 1000))
    return usage("--fps needs a number from 1 to 1000", args.command);
  // GIF counts delays in hundredths of a second, and players stretch those below two.
  if (options.anim == Animation::Gif && options.fps > 50)
    return usage("--fps for GIF is at most 50", args.command);
  // Two options with the same range share one check. The pair carries a pointer to the field, so
  // parse_int writes straight into options, and an option not given leaves its field as it was.
  for (const auto& [id, field] : {std::pair{kColumns, &options.columns}, std::pair{kPadding, &options.padding}})
    if (args.values.count(id) && (!parse_int(value(args, id), *field) || *field < 0 || *field > 65536))
      return usage(std::string("--") + option_def(id).name + " needs a number from 0 to 65536", args.command);
  options.force = flag(args, kForce);
  options.verbose = flag(args, kVerbose);
  const bool quiet = flag(args, kQuiet);
  const std::string layout = value(args, kLayout);
  if (layout == "folder")
    options.layout = Layout::Folder;
  else if (!layout.empty() && layout != "flat")
    return usage("--layout is flat or folder, not " + layout, args.command);
  // The kernel makes a folder's files one at a time: into one output folder more than a few
  // workers gain nothing (30,000 pages took 744 ms with 2, 810 ms with 8), so one per core only
  // up to that many.
  int32_t jobs = std::min(cores(), kDefaultJobs);
  // An explicit -j replaces the default and may exceed the number of cores.
  if (args.values.count(kJobs) && (!parse_int(value(args, kJobs), jobs) || jobs < 1 || jobs > 256))
    return usage("-j needs a number of workers from 1 to 256", args.command);
  if (args.values.count(kCompression) &&
      (!parse_int(value(args, kCompression), options.compression) || options.compression < 0 ||
       options.compression > 9))
    return usage("--compression needs a level from 0 (none) to 9 (smallest)", args.command);

  // The plug-ins and modules are loaded once the options have passed, so a mistyped command line
  // ends before that work.
  Host host(formats_dir(args), module_paths(args));
  report_all(host.unloaded);
  GatherOptions gathering;
  gathering.for_export = true;
  gathering.members = args.members;
  gathering.archive_folder = !flag(args, kNoArchiveFolder);
  gathering.as = value(args, kAs);
  // Leaves files unchecked in the gathering. Whether one is a picture comes out when a worker
  // tries to export it, and the outcomes Skipped and HandedBack below bring that answer back.
  gathering.defer = true;
  gathering.follow_links = flag(args, kFollow);
  Inputs inputs = gather(host, args.positional, gathering);
  // The same object serves both rounds, since the members found later write into the same output
  // folder as the loose pictures. refuse_shared is called before pictures_of each time, so that
  // the list is built from items it has already seen.
  OutputClaims claims;
  claims.refuse_shared(host, inputs);
  int code = kExitOk;
  // Lists the items to export and reports the Error items on the way. The list points into
  // found.items, so that vector must not grow or be moved while the list is in use.
  auto pictures_of = [&](Inputs& found) {
    std::vector<Item*> pictures;
    for (Item& item : found.items) {
      if (item.exported()) pictures.push_back(&item);
      if (item.kind == Item::Kind::Error) {
        report_error(item.display, item.error);
        code = kExitFailed;
      }
    }
    return pictures;
  };
  const std::vector<Item*> pictures = pictures_of(inputs);
  // The folders this export makes (out_dir first): removed again when it finds no picture.
  std::vector<std::filesystem::path> made;
  std::filesystem::path out = options.out_dir;
  // Without this the path "png/" has an empty last part, and the walk below would list the folder
  // png twice.
  if (out.filename().empty()) out = out.parent_path();  // "png/" names the folder png
  for (std::filesystem::path dir = out; !dir.empty() && !is_directory(dir.string()); dir = dir.parent_path()) {
    // The walk goes from the deepest folder up to the first that exists. For "a/b/c" with just a
    // present, made holds a/b/c and then a/b, which is the order in which they can be removed.
    made.push_back(dir);
    // The parent of the root is the root itself, so without this test the walk would not end
    // there.
    if (dir == dir.parent_path()) break;
  }
  if (!pictures.empty() && !make_directories(options.out_dir)) {
    report_error(options.out_dir, "the output folder cannot be made");
    return kExitFailed;
  }
  // exported and failed count pictures, not tasks: a picture split into page ranges adds one to
  // one of them.
  size_t exported = 0, failed = 0, skipped = inputs.skipped;
  const Report exporting{report, report_line};
  // Returns the unchecked files that proved to be no pictures.
  auto run = [&](Inputs& found, const std::vector<Item*>& list) {
    const Plan plan = plan_export(host, found, list, options, jobs);
    const std::vector<ExportTask>& tasks = plan.tasks;
    // plan_export may already have passed over some inputs; they join the same count as those the
    // workers skip.
    skipped += plan.skipped;
    // The bar counts what the user knows: pictures, or pages where pictures are shared out in
    // page ranges (one picture of thousands of pages is one task a worker's share).
    const bool ranges = std::all_of(tasks.begin(), tasks.end(), [](const ExportTask& t) { return t.end >= 0; });
    // An end of 0 or more marks a task as a range of pages. If some tasks are ranges and some
    // whole pictures, neither ranges nor whole holds, and the bar counts "parts", one a task.
    const bool whole = std::none_of(tasks.begin(), tasks.end(), [](const ExportTask& t) { return t.end >= 0; });
    std::vector<size_t> units_done(tasks.size() + 1, 0);  // units of the first n tasks
    // Running totals, so that a number of finished tasks turns into units by one lookup. Ranges of
    // 100 and 150 pages give 0, 100, 250, and after one task the bar stands at 100.
    for (size_t i = 0; i < tasks.size(); ++i)
      units_done[i + 1] = units_done[i] + (ranges ? size_t(tasks[i].end - tasks[i].first) : 1);
    // With --quiet the total is 0. Whether run_tasks gets a progress callback at all depends on
    // bar.shown() below.
    ProgressBar bar(quiet ? 0 : units_done.back(), ranges ? "pages" : whole ? "pictures" : "parts");
    const RunResult result = run_tasks(
        tasks.size(), jobs,
        [&](size_t i) {
          // The task may run in a worker process, where a change to the counters outside would not
          // reach this one. What the parent needs to know therefore travels back as the
          // TaskOutcome, and the counting waits until run_tasks has returned.
          const ExportTask& t = tasks[i];
          // Looked at before ok, because a file that proves to be no picture is not a failure: it
          // is either handed back for the second round or skipped.
          NoPicture no_picture = NoPicture::None;
          const bool ok = export_picture(host, found, *t.item, options, exporting, &no_picture, t.first, t.end);
          if (no_picture != NoPicture::None)
            return no_picture == NoPicture::HandedBack ? TaskOutcome::HandedBack : TaskOutcome::Skipped;
          return ok ? TaskOutcome::Done : TaskOutcome::Failed;
        },
        [&](size_t i) { return tasks[i].item->display; },
        bar.shown() ? std::function<void(size_t)>([&](size_t done) { bar.update(units_done[std::min(done, tasks.size())]); })
                    : nullptr);
    bar.finish();
    // A picture is exported when every one of its tasks was done.
    std::vector<const Item*> others = plan.handed_back;
    // Tasks of one picture stand next to each other in the plan, and this loop relies on it. With
    // tasks A, A, B and outcomes Done, Failed, Done, picture A counts once as failed and B once as
    // exported.
    for (size_t i = 0; i < tasks.size();) {
      size_t next = i + 1;
      TaskOutcome outcome = result.outcomes[i];
      // Any outcome but Done replaces the one held so far, so a single bad range spoils the
      // picture; where several differ, the last one counts.
      for (; next < tasks.size() && tasks[next].item == tasks[i].item; ++next)
        if (result.outcomes[next] != TaskOutcome::Done) outcome = result.outcomes[next];
      switch (outcome) {
        case TaskOutcome::Done: ++exported; break;
        case TaskOutcome::Failed: ++failed; break;
        case TaskOutcome::Skipped: ++skipped; break;
        // The item waits in others for the second round and is in none of the three counts until
        // then.
        case TaskOutcome::HandedBack: others.push_back(tasks[i].item); break;
      }
      // Jumps past the tasks just judged to the first one of the next picture.
      i = next;
    }
    // In input order (the items' order), as gather would have met them.
    std::sort(others.begin(), others.end());
    return others;
  };
  const std::vector<const Item*> others = run(inputs, pictures);
  // Archives met in folders are exported member by member once the loose pictures are done.
  Inputs later = gather_unchecked(host, others, gathering);
  claims.refuse_shared(host, later);
  const std::vector<Item*> members = pictures_of(later);
  // What this round hands back is dropped, as there is no third round. later has to stay in place
  // meanwhile, because members points into it.
  if (!members.empty()) run(later, members);
  // Skipped files are left out, so the summary's "of" counts just what proved to be a picture.
  const size_t total = exported + failed;
  // As when the folders hold no file at all, an export that finds no picture makes no folder.
  if (total == 0) {
    // With an error code remove returns false and does not throw when a folder is not empty or was
    // never made. The loop can stop at the first such folder, since those after it in made are its
    // parents.
    std::error_code ignored;
    for (const std::filesystem::path& dir : made)
      if (!std::filesystem::remove(dir, ignored)) break;  // not empty: someone else's now
  }
  if (failed) code = kExitFailed;
  skipped += later.skipped;
  // An export that found no picture but had errors still prints its line, as "0 of 0". With
  // neither, nothing is printed here, and nothing_matched below speaks instead.
  if (!quiet && (total || code != kExitOk))
    std::printf("Exported %zu of %zu pictures to %s\n", exported, total, archive::printable(options.out_dir).c_str());
  if (!quiet && skipped) std::printf("Skipped %zu files in folders that no plug-in takes\n", skipped);
  if (code == kExitOk && total == 0) {
    // Standard output may be buffered while the error message is not, so the line about skipped
    // files is pushed out first.
    std::fflush(stdout);
    return nothing_matched("no picture among the inputs");
  }
  return code;
}

// Serves new, import, delete, set and replace. The options are checked first, then the palette and
// images are read, then the picture is loaded or started and changed in the session, and the save
// comes last. Because OUT is written just by that save, an earlier failure leaves an existing file
// there untouched.
int run_edit(const Args& args) {
  const std::string command = args.command->name;
  const std::string out = value(args, kOutput);
  if (out.empty()) return usage(command + " needs -o OUT", args.command);
  const bool force = flag(args, kForce);
  PicPlugins plugins(formats_dir(args));
  PictureSession picture(&plugins);
  // --as holds for every open of the edit, the re-opens after each change too.
  const std::string as = value(args, kAs);
  const PictureSource loose = loose_source(as.c_str());
  if (!as.empty()) picture.setSource(&loose);
  // The name that failures carry: the picture operand, or the kind for new.
  std::string subject;

  if (command == "new") {
    if (args.positional.size() != 1) return usage("new needs one kind: " + new_kinds(" or "), args.command);
    subject = args.positional[0];
    // Stays null if no kind has the name, which is how an unknown one is told after the loop.
    const formats::NewKind* kind = nullptr;
    for (const formats::NewKind& k : formats::kNewKinds)
      if (subject == k.name) kind = &k;
    if (!kind) return usage("new makes " + new_kinds(" or ") + " pictures, not " + subject, args.command);
    // The speed and the directions of an animation, for the kinds that keep them.
    int32_t groups[2] = {1, 0};
    // With neither option given, new_picture gets a null pointer and sets no groups. With one
    // given, the other keeps its start value: "--directions 6" alone passes 6 and 0, "--fps 12"
    // alone passes 1 and 12.
    const bool has_groups = args.values.count(kFps) || args.values.count(kDirections);
    if (args.values.count(kFps) && (!parse_int(value(args, kFps), groups[1]) || groups[1] < 1 || groups[1] > 1000))
      return usage("--fps needs a number from 1 to 1000", args.command);
    if (args.values.count(kDirections) && (!parse_int(value(args, kDirections), groups[0]) || (groups[0] != 1 && groups[0] != 6)))
      return usage("--directions needs 1 or 6", args.command);
    if (auto failure = new_picture(picture, kind->mask, kind->entry, out, has_groups ? groups : nullptr)) {
      report(*failure);
      return kExitFailed;
    }
  } else {
    if (args.positional.empty()) return usage(command + " needs a picture", args.command);
    subject = args.positional[0];
    if ((command == "delete" || command == "set") && args.positional.size() != 1)
      return usage(command + " takes one picture", args.command);
    if (command == "import" && args.positional.size() < 2) return usage("import needs an image", args.command);
    if (command == "replace" && args.positional.size() != 2) return usage("replace takes a picture and one image", args.command);
    int32_t page = 0;
    // Just the form of the number is checked. Whether the picture has such a page cannot be told
    // yet, since it is loaded further down.
    if (command != "import" && !parse_int(value(args, kPage), page)) return usage(command + " needs --page N", args.command);
    PageSpec request;
    // A negative number is refused because the insert loop below treats one as "no position
    // given".
    if (args.values.count(kAt) && (!parse_int(value(args, kAt), request.at) || request.at < 0))
      return usage("--at needs a page number", args.command);
    if (args.values.count(kKey)) {
      // parse_list checks the form and the loop after it the range, and both report through
      // has_key, so "255,0,256" is refused with the same message as "255,0".
      request.has_key = parse_list(value(args, kKey), request.key, 3);
      for (int32_t c : request.key)
        if (c < 0 || c > 255) request.has_key = false;
      if (!request.has_key) return usage("--key needs R,G,B from 0 to 255", args.command);
    }
    const bool has_disp = args.values.count(kDisp) != 0;
    int32_t disp[2] = {0, 0};
    if (has_disp && !parse_list(value(args, kDisp), disp, 2)) return usage("--disp needs X,Y", args.command);
    request.disp_x = disp[0];
    request.disp_y = disp[1];
    std::vector<uint8_t> app_data;
    // Presence is noted apart from the bytes, so that set can pass a null pointer for "leave as it
    // is".
    const bool has_app_data = args.values.count(kAppData) != 0;
    if (has_app_data && !parse_hex(value(args, kAppData), app_data))
      return usage("--app-data needs an even number of hex digits", args.command);
    if (command == "set" && !has_disp && !has_app_data) return usage("set needs --disp X,Y or --app-data HEX", args.command);
    // The save refuses it too, but only after the work.
    if (!force && output_exists(out)) {
      report_error(subject, exists_text(out));
      return kExitFailed;
    }
    std::vector<png::Colour> given_palette;
    if (args.values.count(kPalette)) {
      std::vector<uint8_t> bytes;
      std::string why;
      if (!read_file(value(args, kPalette), bytes)) {
        report_error(value(args, kPalette), "cannot be read");
        return kExitFailed;
      }
      if (!read_palette_file(ByteView(bytes.data(), bytes.size()), given_palette, why)) {
        report_error(value(args, kPalette), why);
        return kExitFailed;
      }
    }
    // Every image is read before the picture changes: a picture without pages takes its
    // palette from all of them.
    struct Incoming {
      std::string source;
      CutPage cut;
      bool has_disp = false;
      std::vector<uint8_t> app_data;
    };
    std::vector<Incoming> incoming;
    PageListFinder lists;
    for (size_t i = 1; i < args.positional.size(); ++i) {
      // Read as a regular file first: an image named like a picture may be a FIFO or a folder.
      const std::string& source = args.positional[i];
      // The file's bytes are kept beside the decoded image, because read_grab looks for its chunk
      // in them further down.
      std::vector<uint8_t> bytes;
      png::Image image;
      std::string why;
      if (!read_file(source, bytes)) {
        report_error(source, "cannot be read");
        return kExitFailed;
      }
      if (!png::decode(ByteView(bytes.data(), bytes.size()), image, why, png::DecodeTo::Native)) {
        report_error(source, "cannot be read as an image (" + why + ")");
        return kExitFailed;
      }
      // Each frame of a sheet takes its displacement from the atlas; an image from its grAb
      // chunk, else from a list of pages beside it that names it (paint programs drop the
      // chunk), else --disp.
      std::vector<CutPage> cuts(1);
      if (args.values.count(kAtlas)) {
        std::vector<uint8_t> atlas;
        if (!read_file(value(args, kAtlas), atlas)) {
          report_error(value(args, kAtlas), "cannot be read");
          return kExitFailed;
        }
        if (!cut_sheet(image, ByteView(atlas.data(), atlas.size()), cuts, why)) {
          report_error(value(args, kAtlas), why);
          return kExitFailed;
        }
        // For frames of a sheet --disp outranks the atlas: when it is given, has_disp becomes
        // false and the request's displacement holds for all of them. A single image below works
        // the other way round, its own displacement coming before --disp.
        for (CutPage& cut : cuts) incoming.push_back({source, std::move(cut), !has_disp, {}});
        continue;
      }
      Incoming one{source, {}, false, {}};
      one.cut.image = std::move(image);
      one.has_disp = read_grab(ByteView(bytes.data(), bytes.size()), one.cut.disp_x, one.cut.disp_y);
      // The displacement from the list of pages is taken just if the image carried none, but the
      // application data is taken either way, as the image itself supplies none here.
      if (const ListedPage* listed = lists.find(source)) {
        if (!one.has_disp) {
          one.cut.disp_x = listed->disp_x;
          one.cut.disp_y = listed->disp_y;
          one.has_disp = true;
        }
        one.app_data = listed->app_data;
      }
      incoming.push_back(std::move(one));
    }
    if (auto failure = load_picture(picture, subject)) {
      report(*failure);
      return kExitFailed;
    }
    // Passed to every insert in turn, so its pixels add up over the images.
    Recolouring recoloured;
    std::optional<Failure> failure;
    if (command == "delete") {
      failure = delete_page(picture, page, subject);
    } else if (command == "set") {
      // A null pointer stands for the part the user did not name. The check further up has made
      // sure that at least one of the two is given.
      failure = set_page(picture, page, has_disp ? disp : nullptr, has_app_data ? &app_data : nullptr, subject);
    } else if (command == "replace") {
      PageSpec wanted = request;
      wanted.app_data = app_data;
      // incoming[0] exists because replace was held to exactly two operands, and it is the whole
      // image, since --atlas is no option of replace.
      failure = replace_page(picture, page, incoming[0].cut.image, wanted, has_disp, subject, &recoloured);
      // The failure names the picture, so the image is put in front of the reason: "a.sti", then
      // "b.png: ...".
      if (failure) failure->why = incoming[0].source + ": " + failure->why;
    } else {
      std::vector<const png::Image*> images;
      // Pointers to the decoded images; incoming gets no further entries after this, so they hold.
      for (const Incoming& in : incoming) images.push_back(&in.cut.image);
      bool ready = false;
      failure = choose_palette(picture, images, given_palette.empty() ? nullptr : &given_palette, request, subject, ready);
      // Copied into the request, so that the inserts below know whether choose_palette has already
      // settled the palette.
      request.palette_ready = ready;
      for (Incoming& in : incoming) {
        // Placed at the top, it also covers a failed choose_palette, after which no page is
        // inserted.
        if (failure) break;
        // Each page works on a copy, so one image's displacement and application data do not carry
        // over to the next.
        PageSpec wanted = request;
        if (in.has_disp) {
          wanted.disp_x = in.cut.disp_x;
          wanted.disp_y = in.cut.disp_y;
        }
        wanted.app_data = in.app_data;
        // The difference before and after is this image's share: a total going from 40 to 55
        // reports 15 pixels for it.
        const size_t before = recoloured.pixels;
        failure = insert_page(picture, in.cut.image, wanted, subject, &recoloured);
        if (failure) failure->why = in.source + ": " + failure->why;
        if (!failure && recoloured.pixels > before)
          report_error(in.source, std::to_string(recoloured.pixels - before) +
                                      " pixels are of colours the picture's palette lacks and took the nearest entry");
        // Moves on behind the page just inserted, which keeps the images in the order given. With
        // "--at 2" three images go in at 2, 3 and 4; without --at the number stays negative.
        if (request.at >= 0) ++request.at;
      }
    }
    if (failure) {
      report(*failure);
      return kExitFailed;
    }
    if (command == "replace" && recoloured.pixels)
      report_error(incoming[0].source, std::to_string(recoloured.pixels) +
                                           " pixels are of colours the picture's palette lacks and took the nearest entry");
  }
  // Reached by new as well, which skipped the early look at OUT above, so for that command the
  // overwrite rule is applied here alone.
  if (auto failure = save_picture(picture, out, force, subject)) {
    report(*failure);
    return kExitFailed;
  }
  if (!flag(args, kQuiet)) std::printf("Wrote %s (%d pages)\n", archive::printable(out).c_str(), picture.pageCount());
  return kExitOk;
}

// Fills the request for both list and extract. An option the command does not offer cannot have
// been parsed, so its field comes out empty or false here; archive_folder is the one turned round,
// true unless the flag was given.
ArchiveRequest archive_request(const Args& args) {
  ArchiveRequest request;
  request.archives = args.positional;
  request.members = args.members;
  request.json = flag(args, kJson);
  request.out_dir = value(args, kOutput);
  request.force = flag(args, kForce);
  request.verbose = flag(args, kVerbose);
  request.quiet = flag(args, kQuiet);
  request.archive_folder = !flag(args, kNoArchiveFolder);
  return request;
}

// list and extract print through stdio: a long listing is one buffered stream.
Report stdio_report() {
  return {report, [](const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }};
}

int run_list(const Args& args) {
  if (args.positional.empty()) return usage("list needs an archive", args.command);
  Host host("", module_paths(args));
  report_all(host.unloaded);
  // The reasons went out through report_all just before, so this return adds no message of its
  // own.
  if (!host.archives.loaded()) return kExitFailed;
  return list_archives(host, archive_request(args), stdio_report());
}

int run_extract(const Args& args) {
  if (args.positional.empty()) return usage("extract needs an archive", args.command);
  if (value(args, kOutput).empty()) return usage("extract needs -o OUTDIR", args.command);
  if (value(args, kOutput) == kStandardStream)
    return usage("extract writes into a folder, not to standard output", args.command);
  Host host("", module_paths(args));
  report_all(host.unloaded);
  if (!host.archives.loaded()) return kExitFailed;
  return extract_archives(host, archive_request(args), stdio_report());
}

int run_pack(const Args& args) {
  if (args.positional.empty()) return usage("pack needs the archive to write", args.command);
  PackRequest request;
  // The first operand is the archive to write, and the inputs follow it; pack has no -o. The check
  // above makes begin() + 1 a valid start even if no input follows.
  request.out = args.positional[0];
  request.inputs.assign(args.positional.begin() + 1, args.positional.end());
  request.manifest = value(args, kManifest);
  request.format = value(args, kFormat);
  request.force = flag(args, kForce);
  request.quiet = flag(args, kQuiet);
  // Either source of members is enough, so a manifest without any file operand is accepted.
  if (request.inputs.empty() && request.manifest.empty())
    return usage("pack needs files, a folder or --manifest", args.command);
  Host host("", module_paths(args));
  report_all(host.unloaded);
  if (!host.archives.loaded()) return kExitFailed;
  return pack_archive(host, request, stdio_report());
}

int run_edit_archive(const Args& args) {
  const std::string name = args.command->name;
  // The archive plus at least one more operand, or for replace-member the archive, the member and
  // the file. That command also has an upper bound below, so it takes exactly three.
  const size_t least = name == "replace-member" ? 3 : 2;
  if (args.positional.size() < least || (name == "replace-member" && args.positional.size() > 3))
    return usage(name == "replace-member" ? "replace-member needs the archive, the member and the file"
                 : name == "add-member"   ? "add-member needs the archive and files"
                                          : "delete-member needs the archive and members",
                 args.command);
  if (value(args, kOutput).empty()) return usage(name + " needs -o OUT", args.command);
  EditRequest request;
  request.archive = args.positional[0];
  request.out = value(args, kOutput);
  request.force = flag(args, kForce);
  request.quiet = flag(args, kQuiet);
  // Holds at least one entry after the check above, and exactly two for replace-member, so rest[0]
  // and rest[1] exist where they are used.
  const std::vector<std::string> rest(args.positional.begin() + 1, args.positional.end());
  if (name == "add-member") {
    request.files = rest;
  } else if (name == "replace-member") {
    request.members = {rest[0]};
    request.files = {rest[1]};
  } else {
    request.members = rest;
  }
  Host host("", module_paths(args));
  report_all(host.unloaded);
  if (!host.archives.loaded()) return kExitFailed;
  if (name == "add-member") return add_members(host, request, stdio_report());
  if (name == "replace-member") return replace_member(host, request, stdio_report());
  // Needs no test of the name, as main sends just three commands here and the other two have
  // returned.
  return delete_members(host, request, stdio_report());
}

// A field of fixed width may be filled to its last byte without a closing zero, so the length is
// bounded by the field's size.
std::string text_field(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

int run_formats(const Args& args) {
  if (!args.positional.empty()) return usage("formats takes no files", args.command);
  const bool json = flag(args, kJson);
  const std::string dir = formats_dir(args);
  PicPlugins plugins(dir);
  std::string text;
  if (!json) text = "Picture plug-ins in " + dir + ":\n";
  for (int32_t i = 0; i < plugins.count(); ++i) {
    const std::string plugin = plugins.entry(i).FileName;
    // Asked once for the whole plug-in, so its entries all show the same answer.
    const bool writes = plugins.HasCreatePage(i);
    // Zeroed here and again after each entry, so that nothing from one entry shows in the next.
    // The limit of 256 in the loop ends it even if a plug-in never says no.
    FormatInfo f{};
    // A plug-in counts its entries from 0 and says no past the last.
    for (int32_t entry = 0; entry < 256 && plugins.GetFormatInfo(i, entry, &f); ++entry, f = FormatInfo{}) {
      const std::string mask = text_field(f.Mask, sizeof f.Mask), format = text_field(f.FormatName, sizeof f.FormatName),
                        type = text_field(f.TypeName, sizeof f.TypeName), game = text_field(f.GameName, sizeof f.GameName);
      if (json) {
        text += JsonObject::record().str("plugin", plugin).num("entry", entry).str("mask", mask).str("format", format)
                    .str("type", type).str("game", game).raw("writes", writes ? "true" : "false").done() + "\n";
        continue;
      }
      char line[512];
      std::snprintf(line, sizeof line, "  %-12s %-10s %s%s%s%s%s\n", plugin.c_str(), mask.c_str(), format.c_str(),
                    type.empty() ? "" : " (", type.c_str(), type.empty() ? "" : ")", writes ? ", writes pages" : "");
      text += line;
    }
  }
  for (const std::string& module : module_paths(args)) {
    std::string why;
    // Loaded here directly, since this listing calls the module's own entry points. name_of below
    // points into the module, so loaded has to live until the inner loop is done.
    const archive::ArchiveModule loaded = archive::ArchiveModule::load(module, &why);
    if (!loaded.loaded()) {
      report_error(archive::printable(module), "archive module does not load: " + why);
      continue;
    }
    const GetFormatNameProc name_of = loaded.entries().get_format_name;
    if (!json) text += "Archive formats of " + archive::printable(module) + ":\n";
    // A module without the name function gets its heading and no lines. The limit of 4096 ends the
    // loop if the module keeps answering.
    for (int32_t index = 0; name_of && index < 4096; ++index) {
      // Fresh zeroed buffers in each round, so a field the module leaves alone reads as empty.
      char name[64] = {}, extension[260] = {};
      if (!name_of(index, name, extension)) break;
      const std::string n = text_field(name, sizeof name), e = text_field(extension, sizeof extension);
      // can_write_format may be absent, and then the format counts as read-only; just an answer of
      // exactly 1 marks it as written.
      const bool writes = loaded.entries().can_write_format && loaded.entries().can_write_format(index, nullptr, 0) == 1;
      if (json)
        text += JsonObject::record().str("module", file_name_of(module)).str("archive", n).str("extension", e)
                    .raw("writes", writes ? "true" : "false").done() + "\n";
      else
        text += "  " + n + (e.empty() ? "" : "  (" + e + ")") + (writes ? ", writes archives" : "") + "\n";
    }
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  return kExitOk;
}

// The command line after "thumbnail": options and the two paths. Usage errors exit 2.
int run_thumbnail(const std::vector<std::string>& args) {
  // Hides the usage function above within this command, whose help is a text of its own and not a
  // row of kCommands.
  auto usage = [](const std::string& problem) {
    std::fprintf(stderr, "kestel-convert: %s\n%s", problem.c_str(), kThumbnailUsage);
    return int(kExitUsage);
  };
  int32_t size = kDefaultThumbnailSize;
  std::string formats = executable_directory() + "Formats/";
  std::vector<std::string> paths;
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" and an empty word count as paths, and after "--" so does everything else.
    if (options_done || a.empty() || a[0] != '-' || a == "-") {
      paths.push_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
      continue;
    }
    // Answered as soon as it is met, so a wrong option standing before it is reported first.
    if (a == "-h" || a == "--help") {
      std::fputs(kThumbnailUsage, stdout);
      return kExitOk;
    }
    // -s N, --size N, --size=N, -sN; --formats DIR, --formats=DIR.
    std::string name = a, value;
    bool has_value = false;
    // The equals sign splits just words that begin with two dashes: "--size=128" becomes "--size"
    // and "128".
    if (const size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      has_value = true;
    } else if (a.size() > 2 && a.rfind("-s", 0) == 0) {
      // The rest of the word is the value, so "-s128" means 128. "-size" also lands here and is
      // refused below, as "ize" is no number.
      name = "-s";
      value = a.substr(2);
      has_value = true;
    }
    if (name != "-s" && name != "--size" && name != "--formats") return usage("unknown option " + a);
    if (!has_value) {
      if (i + 1 >= args.size()) return usage(name + " needs a value");
      // Takes the next word whatever it looks like and moves i past it, so it is not read again as
      // an option or a path.
      value = args[++i];
    }
    if (name == "--formats") {
      if (value.empty()) return usage("--formats needs a folder");
      formats = value.back() == '/' ? value : value + "/";
      continue;
    }
    int32_t parsed = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    // The end check refuses "128px" and ec refuses a number that does not fit, so parsed is used
    // just when the whole word was a number in range.
    if (ec != std::errc() || end != value.data() + value.size() || parsed < 1 || parsed > kMaxThumbnailSize)
      return usage("the size must be a whole number from 1 to " + std::to_string(kMaxThumbnailSize));
    size = parsed;
  }
  if (paths.size() != 2) return usage("thumbnail needs an input picture and an output PNG");
  if (const auto failure = make_thumbnail(formats, paths[0], paths[1], size)) {
    report(*failure);
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

// Chooses the command and returns its exit code. thumbnail is sent off first because it has its
// own parser; for the others the word is looked up in kCommands, the options are parsed from that
// row, and --help and --version are answered before any operand is checked.
int main(int argc, char** argv) {
  // Called before a command is chosen, so that it holds for thumbnail as well as for the rest.
  ignore_file_size_signal();
  // The thumbnailer's command reads its own options.
  if (argc >= 2 && std::string_view(argv[1]) == "thumbnail")
    return run_thumbnail(std::vector<std::string>(argv + 2, argv + argc));
  if (argc < 2) return usage("no command given");
  const std::string first = argv[1];
  // Covers the option standing in place of a command; behind a command name it comes through
  // parse_args instead.
  if (first == "--version" || first == "-V") {
    std::printf("kestel-convert %s\n", KESTEL_VERSION);
    return kExitOk;
  }
  if (first == "--help" || first == "-h" || first == "help") {
    // find_command knows no thumbnail, so its help has to be answered before the lookup.
    if (argc > 2 && std::string_view(argv[2]) == "thumbnail") {
      std::fputs(kThumbnailUsage, stdout);
      return kExitOk;
    }
    const CommandDef* topic = argc > 2 ? find_command(argv[2]) : nullptr;
    // topic is null both without a topic and for an unknown one; argc tells the two apart, and
    // just the second is an error.
    if (argc > 2 && !topic) return usage(std::string("unknown command ") + argv[2]);
    std::fputs(topic ? command_usage(*topic).c_str() : general_usage().c_str(), stdout);
    return kExitOk;
  }
  const CommandDef* command = find_command(first);
  if (!command) return usage("unknown command " + first);
  Args args;
  std::string problem;
  if (!parse_args(*command, argc, argv, args, problem)) return usage(problem, command);
  // Stands ahead of the run functions, so "export --help" works without the operands that
  // run_export would demand. If both flags are given, help wins.
  if (flag(args, kHelp)) {
    std::fputs(command_usage(*command).c_str(), stdout);
    return kExitOk;
  }
  if (flag(args, kVersion)) {
    std::printf("kestel-convert %s\n", KESTEL_VERSION);
    return kExitOk;
  }
  const std::string name = command->name;
  if (name == "info") return run_info(args);
  if (name == "export") return run_export(args);
  if (name == "list") return run_list(args);
  if (name == "extract") return run_extract(args);
  if (name == "pack") return run_pack(args);
  if (name == "add-member" || name == "replace-member" || name == "delete-member") return run_edit_archive(args);
  if (name == "formats") return run_formats(args);
  if (name == "check-descriptions") return run_check_descriptions(args);
  // What is left are import, delete, set, replace and new, which run_edit tells apart by the
  // command's name.
  return run_edit(args);
}
