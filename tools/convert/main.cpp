// kestel-convert: pictures of every format the plug-ins read, to PNG and back, from the
// command line; archives the archive module recognises are looked into as folders.
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "extractor/extract.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/library.h"
#include "archive/resource/description.h"
#include "tools/convert/check_descriptions.h"
#include "tools/convert/convert.h"
#include "tools/convert/edit.h"
#include "tools/convert/thumbnail.h"
#include "tools/convert/workers.h"

namespace {

using namespace kestel;
using namespace kestel::convert;

const char kUsage[] =
    "Usage:\n"
    "  kestel-convert info [--json] [--why] FILE|DIR...\n"
    "  kestel-convert export FILE|DIR... -o OUTDIR [--opaque] [--sheet] [--force] [-j N]\n"
    "  kestel-convert import PICTURE IMAGE... -o OUT [--at N] [--key R,G,B] [--disp X,Y] [--force]\n"
    "  kestel-convert delete PICTURE --page N -o OUT [--force]\n"
    "  kestel-convert new sti8|sti16 -o OUT [--force]\n"
    "  kestel-convert thumbnail [-s SIZE] INPUT OUTPUT.png\n"
    "  kestel-convert check-descriptions [INI]   (default: resource.ini beside the program)\n"
    "Options for info and export:\n"
    "  --module PATH      archive module, may be given several times (default: every module\n"
    "                     beside the program: resource, then falldat)\n"
    "  --members PATTERN  archive members whose names begin with PATTERN (up to a '*')\n"
    "  --formats DIR      picture plug-ins (default: Formats beside the program)\n"
    "  --why              info: which description took each file, and why those before did not\n"
    "Exit codes: 0 all done, 1 something failed (the rest was done), 2 bad command line.\n";

int usage(const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "kestel-convert: %s\n", problem.c_str());
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

struct Args {
  std::string command;
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;  // options with a value
  std::map<std::string, bool> flags;
  std::vector<std::string> modules;  // every --module, in order
};

bool parse_args(int argc, char** argv, Args& args, std::string& problem) {
  static const char* const kValued[] = {"-o", "-j", "--at", "--key", "--disp", "--page",
                                        "--module", "--members", "--formats"};
  static const char* const kFlags[] = {"--json", "--opaque", "--sheet", "--force", "--why"};
  if (argc < 2) {
    problem = "no command given";
    return false;
  }
  args.command = argv[1];
  bool options_done = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (options_done || a.empty() || a[0] != '-' || a == "-") {
      args.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
      continue;
    }
    bool known = false;
    for (const char* v : kValued) {
      if (a != v) continue;
      if (i + 1 >= argc) {
        problem = a + " needs a value";
        return false;
      }
      args.values[a] = argv[++i];
      if (a == "--module") args.modules.push_back(args.values[a]);
      known = true;
    }
    for (const char* f : kFlags)
      if (a == f) args.flags[a] = known = true;
    if (!known) {
      problem = "unknown option " + a;
      return false;
    }
  }
  return true;
}

bool parse_int(const std::string& text, int32_t& out) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && p == end && !text.empty();
}

// "R,G,B" or "X,Y".
bool parse_list(const std::string& text, int32_t* out, size_t n) {
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    const size_t comma = i + 1 < n ? text.find(',', start) : text.size();
    if (comma == std::string::npos || !parse_int(text.substr(start, comma - start), out[i])) return false;
    start = comma + 1;
  }
  return true;
}

std::string formats_dir(const Args& args) {
  auto it = args.values.find("--formats");
  if (it == args.values.end()) return executable_directory() + "Formats/";
  std::string dir = it->second;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

std::vector<std::string> module_paths(const Args& args) {
  return args.modules.empty() ? modules_in(executable_directory()) : args.modules;
}

std::string value(const Args& args, const char* name) {
  auto it = args.values.find(name);
  return it == args.values.end() ? std::string() : it->second;
}

bool flag(const Args& args, const char* name) { return args.flags.count(name) != 0; }

int run_info(const Args& args) {
  if (args.positional.empty()) return usage("info needs a file or folder");
  Host host(formats_dir(args), module_paths(args));
  const bool json = flag(args, "--json");
  const bool why = flag(args, "--why") && !json;
  Inputs inputs = gather(host, args.positional, {false, value(args, "--members")});
  // The table-driven modules' view of a whole file (not of a member): the section that took
  // it and why the ones before did not.
  auto print_why = [&](const Item& item) {
    if (!why || !file_exists(item.display)) return;
    std::string text;
    for (const std::string& module : host.archives.paths())
      for (const std::string& line : recognition_report(module, item.display, true)) text += line + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
  };
  int code = kExitOk;
  for (const Item& item : inputs.items) {
    std::string text;
    switch (item.kind) {
      case Item::Kind::Error:
        text = describe_error(item, json);
        code = kExitFailed;
        if (!json) {
          report_error(item.display, item.message);
          std::fflush(stdout);
          print_why(item);
          continue;
        }
        break;
      case Item::Kind::ArchiveSummary:
        text = describe_summary(item, json);
        std::fwrite(text.data(), 1, text.size(), stdout);
        print_why(item);
        continue;
      case Item::Kind::Picture: {
        OpenedPicture picture;
        std::string error;
        if (!picture.open(host, inputs, item, error)) {
          Item failed = item;
          failed.message = error;
          code = kExitFailed;
          if (!json) {
            report_error(item.display, error);
            continue;
          }
          text = describe_error(failed, json);
        } else {
          bool complete = true;
          text = describe(host, picture, item, json, complete);
          if (!complete) code = kExitFailed;
        }
        break;
      }
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  return code;
}

int run_check_descriptions(const Args& args) {
  if (args.positional.size() > 1) return usage("check-descriptions takes one description file");
  const std::string ini = args.positional.empty()
                              ? resource::description_path(executable_directory() + "resource" + library_suffix())
                              : args.positional[0];
  std::vector<std::string> file_problems;
  const std::vector<SectionReport> sections = check_descriptions(ini, file_problems);
  const std::string report = format_report(ini, sections, file_problems);
  std::fwrite(report.data(), 1, report.size(), stdout);
  bool clean = file_problems.empty();
  for (const SectionReport& s : sections) clean = clean && s.problems.empty();
  return clean ? kExitOk : kExitFailed;
}

int run_export(const Args& args) {
  if (args.positional.empty()) return usage("export needs a file or folder");
  ExportOptions options;
  options.out_dir = value(args, "-o");
  if (options.out_dir.empty()) return usage("export needs -o OUTDIR");
  options.opaque = flag(args, "--opaque");
  options.sheet = flag(args, "--sheet");
  options.force = flag(args, "--force");
  int32_t jobs = 1;
  if (!value(args, "-j").empty() && (!parse_int(value(args, "-j"), jobs) || jobs < 1 || jobs > 256))
    return usage("-j needs a number of workers from 1 to 256");

  Host host(formats_dir(args), module_paths(args));
  const GatherOptions gathering{true, value(args, "--members"), true};
  Inputs inputs = gather(host, args.positional, gathering);
  int code = kExitOk;
  auto pictures_of = [&](const Inputs& found) {
    std::vector<const Item*> pictures;
    for (const Item& item : found.items) {
      if (item.kind == Item::Kind::Picture) pictures.push_back(&item);
      if (item.kind == Item::Kind::Error) {
        report_error(item.display, item.message);
        code = kExitFailed;
      }
    }
    return pictures;
  };
  const std::vector<const Item*> pictures = pictures_of(inputs);
  // The folders this export makes (out_dir first): removed again when it finds no picture.
  std::vector<std::filesystem::path> made;
  std::filesystem::path out = options.out_dir;
  if (out.filename().empty()) out = out.parent_path();  // "png/" names the folder png
  for (std::filesystem::path dir = out; !dir.empty() && !is_directory(dir.string()); dir = dir.parent_path()) {
    made.push_back(dir);
    if (dir == dir.parent_path()) break;
  }
  if (!pictures.empty() && !make_directories(options.out_dir)) {
    report_error(options.out_dir, "the output folder cannot be made");
    return kExitFailed;
  }
  size_t exported = 0, failed = 0, skipped = inputs.skipped;
  // Returns the unchecked files that proved to be no pictures.
  auto run = [&](const Inputs& found, const std::vector<const Item*>& list) {
    ProgressBar bar(list.size());
    const RunResult result = run_tasks(
        list.size(), jobs,
        [&](size_t i) {
          bool not_picture = false;
          const bool ok = export_picture(host, found, *list[i], options, &not_picture);
          if (not_picture) return needs_gathering(host, *list[i]) ? TaskOutcome::Passed : TaskOutcome::Skipped;
          return ok ? TaskOutcome::Done : TaskOutcome::Failed;
        },
        [&](size_t i) { return list[i]->display; },
        bar.shown() ? std::function<void(size_t)>([&](size_t done) { bar.update(done); }) : nullptr);
    bar.finish();
    failed += result.failed + result.crashed;
    exported += list.size() - result.passed.size() - result.skipped - result.failed - result.crashed;
    skipped += result.skipped;
    std::vector<const Item*> others;
    for (size_t i : result.passed) others.push_back(list[i]);
    return others;
  };
  const std::vector<const Item*> others = run(inputs, pictures);
  // Archives met in folders are exported member by member once the loose pictures are done.
  const Inputs later = gather_unchecked(host, others, gathering);
  const std::vector<const Item*> members = pictures_of(later);
  if (!members.empty()) run(later, members);
  const size_t total = exported + failed;
  // As when the folders hold no file at all, an export that finds no picture makes no folder.
  if (total == 0) {
    std::error_code ignored;
    for (const std::filesystem::path& dir : made)
      if (!std::filesystem::remove(dir, ignored)) break;  // not empty: someone else's now
  }
  if (failed) code = kExitFailed;
  std::printf("Exported %zu of %zu pictures to %s\n", exported, total, extract::printable(options.out_dir).c_str());
  skipped += later.skipped;
  if (skipped)
    std::printf("Skipped %zu files in folders that no plug-in takes\n", skipped);
  return code;
}

int run_edit(const Args& args) {
  const std::string out = value(args, "-o");
  if (out.empty()) return usage(args.command + " needs -o OUT");
  const bool force = flag(args, "--force");
  PicPlugins plugins(formats_dir(args));
  PictureFile picture(&plugins);
  std::string error;
  std::string subject;

  if (args.command == "new") {
    if (args.positional.size() != 1) return usage("new needs one kind: sti8 or sti16");
    subject = args.positional[0];
    int32_t entry = subject == "sti16" ? 0 : subject == "sti8" ? 1 : -1;
    if (entry < 0) return usage("new makes sti8 or sti16 pictures, not " + subject);
    if (!new_picture(picture, "*.sti", entry, out, error)) {
      report_error(out, error);
      return kExitFailed;
    }
  } else {
    if (args.positional.empty()) return usage(args.command + " needs a picture");
    subject = args.positional[0];
    if (args.command == "delete" && args.positional.size() != 1) return usage("delete takes one picture");
    if (args.command == "import" && args.positional.size() < 2) return usage("import needs an image");
    int32_t page = 0;
    if (args.command == "delete" && !parse_int(value(args, "--page"), page))
      return usage("delete needs --page N");
    PageSpec request;
    if (args.command == "import") {
      if (!value(args, "--at").empty() && (!parse_int(value(args, "--at"), request.at) || request.at < 0))
        return usage("--at needs a page number");
      if (!value(args, "--key").empty()) {
        request.has_key = parse_list(value(args, "--key"), request.key, 3);
        for (int32_t c : request.key)
          if (c < 0 || c > 255) request.has_key = false;
        if (!request.has_key) return usage("--key needs R,G,B from 0 to 255");
      }
      int32_t disp[2] = {0, 0};
      if (!value(args, "--disp").empty() && !parse_list(value(args, "--disp"), disp, 2))
        return usage("--disp needs X,Y");
      request.disp_x = disp[0];
      request.disp_y = disp[1];
    }
    if (!force && file_exists(out)) {
      report_error(out, "exists; not overwritten (--force replaces it)");
      return kExitFailed;
    }
    if (!load_picture(picture, subject, error)) {
      report_error(subject, error);
      return kExitFailed;
    }
    if (args.command == "delete") {
      if (!delete_page(picture, page, error)) {
        report_error(subject, error);
        return kExitFailed;
      }
    } else {
      for (size_t i = 1; i < args.positional.size(); ++i) {
        // Read as a regular file first: an image named like a picture may be a FIFO or a folder.
        std::vector<uint8_t> bytes;
        png::Image image;
        std::string why;
        if (!read_file(args.positional[i], bytes)) {
          report_error(args.positional[i], "cannot be read");
          return kExitFailed;
        }
        if (!png::decode(ByteView(bytes.data(), bytes.size()), image, why)) {
          report_error(args.positional[i], "cannot be read as an image (" + why + ")");
          return kExitFailed;
        }
        if (!insert_page(picture, image, request, error)) {
          report_error(subject, args.positional[i] + ": " + error);
          return kExitFailed;
        }
        if (request.at >= 0) ++request.at;
      }
    }
  }
  if (!save_picture(picture, out, force, error)) {
    report_error(subject, error);
    return kExitFailed;
  }
  std::printf("Wrote %s (%d pages)\n", extract::printable(out).c_str(), picture.pictureInfo.PageCount);
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  // The thumbnailer's command reads its own options.
  if (argc >= 2 && std::string_view(argv[1]) == "thumbnail")
    return run_thumbnail(std::vector<std::string>(argv + 2, argv + argc));
  Args args;
  std::string problem;
  if (!parse_args(argc, argv, args, problem)) return usage(problem);
  if (args.command == "info") return run_info(args);
  if (args.command == "check-descriptions") return run_check_descriptions(args);
  if (args.command == "export") return run_export(args);
  if (args.command == "import" || args.command == "delete" || args.command == "new") return run_edit(args);
  if (args.command == "help" || args.command == "--help" || args.command == "-h") {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  return usage("unknown command " + args.command);
}
