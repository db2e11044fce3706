// Writes the fuzz seeds: small DAT archives of both generations, stored and compressed
// members, nested folders, an empty member.
#include <cstdio>
#include <string>
#include <vector>

#include "testing/dat_writer.h"
#include "files/save.h"
#include "platform/file.h"

using namespace kestel::falldat;

namespace {

std::vector<uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

// Replaces a seed of the same name, so the program can be run again over a folder it has filled
// before.
bool seed(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  return kestel::write_file_replacing(dir + "/" + name, bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s SEED_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  // The flag picks compressed or stored. An empty member appears both ways, and a.frm repeats
  // itself so that compression has matches to find.
  const std::vector<WriteMember> members = {
      {"art\\intrface\\a.frm", text("abcabcabcabcabcabcabc and more abcabcabc"), true},
      {"art\\b.txt", text("stored bytes"), false},
      {"empty", {}, false},
      {"z\\empty.bin", {}, true},
  };
  // The &= does not short-circuit: after a failed write the later seeds are still written, and the
  // exit code is 1.
  bool ok = seed(dir, "dat2", write_dat2(members));
  ok &= seed(dir, "dat1", write_dat1(members));
  ok &= seed(dir, "dat2-empty", write_dat2({}));
  return ok ? 0 : 1;
}
