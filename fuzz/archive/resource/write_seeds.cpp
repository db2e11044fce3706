// Writes the fuzz seeds: the shipped description file and hand-made descriptions, each with a
// small archive of its layout, in the harness's input form.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "files/save.h"
#include "platform/file.h"
#include "platform/byte_writer.h"

namespace {

using Out = kestel::ByteWriter;

// The two leading bytes are the description's length, low byte first, as the harness reads them.
// They hold at most 65535, so a longer description would have its tail taken as archive bytes.
bool seed(const std::string& dir, const std::string& name, const std::string& ini, const Out& archive) {
  std::vector<uint8_t> input = {uint8_t(ini.size()), uint8_t(ini.size() >> 8)};
  input.insert(input.end(), ini.begin(), ini.end());
  input.insert(input.end(), archive.data.begin(), archive.data.end());
  return kestel::write_file_replacing(dir + "/" + name, input.data(), input.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s SEED_DIR DESCRIPTION_FILE\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<uint8_t> shipped_bytes;
  if (!kestel::read_file(argv[2], shipped_bytes)) return 1;
  const std::string shipped(shipped_bytes.begin(), shipped_bytes.end());
  bool ok = true;

  Out wad;
  // The directory starts at 12 + 7 = 19, behind the header and the data. Its entries cut the data
  // into abc at 12 and defg at 15.
  wad.raw("PWAD").u32(2).u32(12 + 7).raw("abcdefg");
  wad.u32(12).u32(3).text("ONE", 8).u32(15).u32(4).text("TWOTWOTW", 8);
  ok &= seed(dir, "wad", shipped, wad);

  Out access;
  // Only starts are given, 24 and 27, so the second member runs to the file's end at 31.
  access.raw("SVMA").u16(2).u16(2).u32(0).u32(24).u32(0).u32(27).raw("abcdefg");
  ok &= seed(dir, "last-to-end", shipped, access);
  Out westwood;
  // The explicit lengths keep the zero bytes, which a plain literal would lose. The table takes 19
  // bytes, so the data starts at 19 and ends at 21, the second offset.
  westwood.u32(19).raw(std::string("A.BIN\0", 6)).u32(21).raw(std::string("\0", 1)).u32(0);
  westwood.raw("xx");
  ok &= seed(dir, "westwood", shipped, westwood);

  Out pak;
  // The directory at 16 follows the 12-byte header and 4 data bytes; 64 is one record, 56 + 4 + 4.
  pak.raw("PACK").u32(16).u32(64).raw("data");
  pak.text("maps/start.bsp", 56).u32(12).u32(4);
  ok &= seed(dir, "pak", shipped, pak);

  Out grp;
  // No offsets are stored: sizes 3 and 2 split aaabb in order.
  grp.raw("KenSilverman").u32(2).text("A.ART", 12).u32(3).text("B.MAP", 12).u32(2).raw("aaabb");
  ok &= seed(dir, "grp", shipped, grp);

  Out slf;
  // The header is 256 + 256 + 5 * 4 = 532 bytes, hence the offsets 532 and 535 in the records
  // behind the data.
  slf.text("Lib", 256).text("Lib\\", 256).u32(2).u32(2).u32(0x10001).u32(1).u32(0).raw("onetwo!");
  slf.text("one.txt", 256).u32(532).u32(3).text("", 16).text("two.txt", 256).u32(535).u32(4).text("", 16);
  ok &= seed(dir, "slf", shipped, slf);

  // Placement words, FL-derived counts, index names and the plausibility check.
  Out bottom;
  // Sizes 4 and 6 add up to the ten data bytes in front of the table.
  bottom.raw("xxxxxxxxxx").text("m0", 12).u32(4).text("m1", 12).u32(6).raw("BOT!").u32(2);
  ok &= seed(dir, "bottom",
             "[B]\nHeader=I4C4\nHeaderPos=Bottom\nID=42 4F 54 ??\nFatRecord=N12L4\nFatPos=Bottom\n", bottom);
  Out fl;
  // The table's 48 bytes at 24 a record give two members.
  fl.raw("FLEN").u32(16).u32(48).u32(0);
  for (int i = 0; i < 2; ++i) fl.text("n", 16).u32(4).u32(uint32_t(64 + 4 * i));
  ok &= seed(dir, "fatlen",
             "[F]\nheader=i4fp4fl4s4\nheaderpos=0\nid=46 4c 45 4e\nfatrecord=n16l4d4\nfatlen=24\n", fl);
  Out plain;
  // Two 8-byte records end at 16, exactly where the first member starts.
  plain.u32(16).u32(8).u32(24).u32(8).raw("0123456789abcdef");
  ok &= seed(dir, "plausible", "[P]\nFatRecord=D4L4\nFatPos=Top\nCount=2\nCheckTop=1\nDataDisp=0\n", plain);
  ok &= seed(dir, "keys-only", "[K]\nCount=3\nDataDisp=-5\nCheckHole=0\n[L]\nTypeName=\nExtension=x\n", plain);
  return ok ? 0 : 1;
}
