// How descriptions are read: templates, identification bytes, member counts, placement and
// positions, names, and the FAT-fits check on hostile numbers.
#include <cstdio>

#include "module_host.h"

namespace resource_test {
namespace {

std::vector<Member> members(std::initializer_list<Member> m) { return m; }

// "TAB1" header (ID, count, FAT position) at 0, data, then N12L4D4 records.
Bytes tab_archive(const std::vector<Member>& records, uint32_t fat_pos = 32) {
  Bytes b;
  b.raw("TAB1").u32(uint32_t(records.size())).u32(fat_pos).pad_to(fat_pos);
  for (const Member& r : records) b.text(r.name, 12).u32(r.length).u32(uint32_t(r.position));
  return b;
}

std::string tab_ini(const std::string& record, const std::string& extra = "") {
  return "[TAB]\nHeader=I4C4FP4\nHeaderPos=0\nID=54 41 42 31\nFatRecord=" + record + "\n" + extra;
}

TEST(Templates, ValidityAndFieldLayout) {
  const Bytes archive = tab_archive({{"ONE", 5, 12}, {"TWO", 3, 17}});
  struct Case {
    const char* record;
    std::optional<std::vector<Member>> expected;
  } cases[] = {
      {"N12L4D4", members({{"ONE", 5, 12}, {"TWO", 3, 17}})},
      {"n12l4d4", members({{"ONE", 5, 12}, {"TWO", 3, 17}})},
      {"N12S4S4", members({{"ONE", 0, 0}, {"TWO", 0, 0}})},  // no L, no D: data cursor
      {"N12L4D0S4", members({{"ONE", 5, 0}, {"TWO", 3, 5}})},  // D0 is no D field
      {"N12L4D4S0", members({{"ONE", 5, 12}, {"TWO", 3, 17}})},
      {"N12 L4D4", std::nullopt},
      {"N-4L4D4", std::nullopt},
      {"F4", std::nullopt},
      {"N12L4D4X", std::nullopt},
      {"N12L4D4C4", std::nullopt},  // a header code in a record
      {"N0", std::nullopt},          // widths add up to 0
      {"S2147483647S1", std::nullopt},
      {"N4294967316", std::nullopt},  // would wrap to 20 in 32 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    auto l = list_with(tab_ini(c.record), archive);
    ASSERT_EQ(l.has_value(), c.expected.has_value());
    if (l) {
      EXPECT_EQ(l->members, *c.expected);
    }
  }
}

TEST(Templates, RepeatedCodeTakesLaterFieldAndKeepsEarlierBytes) {
  // N8N12L4: the name is the 12-byte field at offset 8, records are 24 bytes.
  Bytes b;
  b.raw("TAB1").u32(2).u32(16).u32(0);
  b.text("first", 8).text("ALPHA", 12).u32(7);
  b.text("second", 8).text("BETA", 12).u32(9);
  auto l = list_with(tab_ini("N8N12L4"), b);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->members, members({{"ALPHA", 7, 0}, {"BETA", 9, 7}}));
}

TEST(Templates, HeaderTemplates) {
  const Bytes archive = tab_archive({{"ONE", 5, 12}});
  const std::string rest = "HeaderPos=0\nID=54 41 42 31\nFatRecord=N12L4D4\n";
  struct Case {
    const char* header;
    bool matches;
  } cases[] = {
      {"Header=I4C4FP4", true}, {"Header=i4c4Fp4", true}, {"Header=I4C4FP4R0S100", true},
      {"Header=I4C4F4", false}, {"Header=I4C4FX4", false}, {"Header=I4C4FP4N4", false},
      {"Header=I4C4FP4F", false}, {"Header=S0", false}, {"Header=I4 C4FP4", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(list_with("[T]\n" + std::string(c.header) + "\n" + rest, archive).has_value(), c.matches);
  }
  // No header block at all (absent or empty key): count and FAT from the keys alone.
  for (const char* header : {"", "Header=\n"}) {
    SCOPED_TRACE(header);
    auto l = list_with(std::string("[T]\n") + header + "Count=1\nFatPos=32\nFatRecord=N12L4D4\nCheckHole=0\n", archive);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->members, members({{"ONE", 5, 12}}));
  }
}

TEST(Templates, HugeWidthsNeitherCrashNorAllocateThem) {
  // Header bytes past the end of the file read as 0; a wide S field must not be allocated.
  auto l = list_with(tab_ini("N12L4D4S2147483600"), tab_archive({{"ONE", 5, 12}}));
  EXPECT_FALSE(l);  // the record cannot fit in the file
  l = list_with("[T]\nHeader=I4C4FP4S2147483600\nHeaderPos=0\nID=54 41 42 31\nFatRecord=N12L4D4\n",
                tab_archive({{"ONE", 5, 12}}));
  ASSERT_TRUE(l);
  EXPECT_EQ(l->members, members({{"ONE", 5, 12}}));
}

TEST(Identification, Tokens) {
  struct Case {
    const char* id;
    std::vector<uint8_t> bytes;  // the identification field
    bool matches;
  } cases[] = {
      {"41 ?? 4", {0x41, 0x00, 0x40, 0xFF}, true},
      {"41 ?? 4", {0x41, 0x99, 0x40, 0x00}, true},
      {"41 ?? 4", {0x42, 0x00, 0x40, 0x00}, false},
      {"41 ?? 4", {0x41, 0x00, 0x41, 0x00}, false},
      {"41\t??\t40", {0x41, 0x17, 0x40, 0x17}, true},
      {"  41   ?? 40 ", {0x41, 0x17, 0x40, 0x17}, true},
      {"61 62 63 64 65 66", {0x61, 0x62, 0x63, 0x64}, true},  // tokens past the field ignored
      {"4? ?4 a", {0x01, 0x02, 0xA0, 0x00}, true},
      {"AB cd Ef", {0xAB, 0xCD, 0xEF, 0x00}, true},
      {"G1 1G 123", {0x01, 0x10, 0x12, 0x00}, true},  // non-hex digits count as 0, third ignored
      {"G1", {0x11, 0x00, 0x00, 0x00}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Bytes b;
    b.data = c.bytes;
    b.u32(1).u32(12).text("M", 12).u32(1).u32(0);
    auto l = list_with("[T]\nHeader=I4C4FP4\nHeaderPos=0\nID=" + std::string(c.id) + "\nFatRecord=N12L4D4\n", b);
    EXPECT_EQ(l.has_value(), c.matches);
  }
  // An I field needs an ID; an empty one never matches.
  Bytes zeros;
  zeros.u32(0).u32(1).u32(12).text("M", 12).u32(1).u32(0);
  EXPECT_FALSE(list_with("[T]\nHeader=I4C4FP4\nHeaderPos=0\nFatRecord=N12L4D4\n", zeros));
  EXPECT_FALSE(list_with("[T]\nHeader=I4C4FP4\nHeaderPos=0\nID=\nFatRecord=N12L4D4\n", zeros));
}

TEST(MemberCount, Rules) {
  // Header "CNT1", C, FL, FP at 16 bytes; four 24-byte records N16L4D4 from offset 16.
  struct Case {
    const char* header;
    const char* keys;
    uint32_t c, fl;
    int expected;  // -1: not recognised
  } cases[] = {
      {"I4C4FL4FP4", "", 2, 0, 2},
      {"I4C4FL4FP4", "Count=-1\n", 3, 0, 3},
      {"I4C4FL4FP4", "Count=1\n", 3, 0, 1},
      {"I4C4FL4FP4", "Count=0\n", 3, 0, 0},  // identified: accepted with no members
      {"I4C4S4FP4", "FatLen=48\n", 0xFFFFFFFF, 0, 2},
      {"I4C4FL4FP4", "FatLen=48\n", 0xFFFFFFFF, 0, 0},  // FL decides, whatever FatLen gave
      {"I4C4FL4FP4", "", 0xFFFFFFFF, 72, 3},
      {"I4S8FP4", "FatLen=48\n", 0, 0, 2},
      {"I4S4FL4FP4", "FatLen=0\n", 0, 0, 0},
      {"I4S8FP4", "FatLen=-5\n", 0, 0, -1},  // as if absent: no count
      {"I4S8FP4", "FatLen=100\n", 0, 0, -1},
      {"I4S4FL4FP4", "FatLen=48\n", 0, 96, 4},
      {"I4S4FL4FP4", "FatLen=-5\n", 0, 96, 4},
      {"I4S4FL4FP4", "FatLen=100\n", 0, 96, -1},
      {"I4S4FL4FP4", "", 0, 100, -1},
      {"I4S4FL4FP4", "", 0, 0x80000000, -1},
      {"I4C4FL4FP4", "", 0x80000000, 0, -1},  // a negative count is refused
      {"I4C4FL4FP4", "Count=-7\n", 1, 0, -1},
      {"I4C4FL4FP4", "", 5, 0, -1},  // the FAT would run past the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.header) + " " + c.keys + " C=" + std::to_string(c.c) + " FL=" + std::to_string(c.fl));
    Bytes b;
    b.raw("CNT1").u32(c.c).u32(c.fl).u32(16);
    for (int i = 0; i < 4; ++i) b.text("M" + std::to_string(i), 16).u32(10 + i).u32(200 + i);
    auto l = list_with("[T]\nHeader=" + std::string(c.header) + "\nHeaderPos=0\nID=43 4E 54 31\nFatRecord=N16L4D4\n" + c.keys, b);
    if (c.expected < 0) {
      EXPECT_FALSE(l);
      continue;
    }
    ASSERT_TRUE(l);
    ASSERT_EQ(l->members.size(), size_t(c.expected));
    for (int i = 0; i < c.expected; ++i)
      EXPECT_EQ(l->members[i], (Member{"M" + std::to_string(i), uint32_t(10 + i), 200 + i}));
    EXPECT_EQ(l->end, ARC_ITEM_END);
  }
}

TEST(Placement, WordsAndPositionsFromTheEnd) {
  // A 1000-byte file, a 16-byte header (ID, count 10) and a FAT of ten 20-byte records without
  // D field, each placed where the case says; the data cursor gives the first data position.
  struct Case {
    const char* header_pos;
    const char* fat_pos;
    size_t header_at, fat_at;
    int32_t first_data;
  } cases[] = {
      {"Bottom", "Bottom", 984, 784, 0},
      {"bottom", "BOTTOM", 984, 784, 0},
      {"Top", "Top", 0, 16, 216},
      {"Top", "Bottom", 0, 800, 16},
      {"Bottom", "Top", 984, 0, 200},
      {"0", "-200", 0, 800, 0},
      {"-16", "300", 984, 300, 0},
      {"Top", "-200", 0, 800, 16},
      {"984", "Top", 984, 0, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.header_pos) + " / " + c.fat_pos);
    Bytes b;
    b.zeros(1000);
    b.data[c.header_at + 0] = 'P';
    b.data[c.header_at + 1] = 'L';
    b.data[c.header_at + 2] = 'C';
    b.put32(c.header_at + 4, 10);
    for (size_t i = 0; i < 10; ++i) {
      size_t at = c.fat_at + 20 * i;
      std::string name = "m" + std::to_string(i);
      std::copy(name.begin(), name.end(), b.data.begin() + at);
      b.put32(at + 12, 5);
    }
    ASSERT_EQ(b.size(), 1000u);
    auto l = list_with("[T]\nHeader=I4C4S8\nID=50 4C 43\nFatRecord=N12L4S4\nHeaderPos=" +
                           std::string(c.header_pos) + "\nFatPos=" + c.fat_pos + "\n", b);
    ASSERT_TRUE(l);
    ASSERT_EQ(l->members.size(), 10u);
    for (int i = 0; i < 10; ++i)
      EXPECT_EQ(l->members[i], (Member{"m" + std::to_string(i), 5, c.first_data + 5 * i}));
  }
}

TEST(Placement, FatPositionFromKeyOrField) {
  // The FP field gives the position unless FatPos does; a negative FP counts from the end.
  Bytes b = tab_archive({{"ONE", 5, 12}}, 32);
  b.put32(8, uint32_t(-20));  // FP = -20: the record is the last 20 bytes of the 52-byte file
  ASSERT_EQ(b.size(), 52u);
  auto l = list_with(tab_ini("N12L4D4"), b);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->members, members({{"ONE", 5, 12}}));
  b.put32(8, 0);  // FP now points at the header, FatPos takes precedence
  l = list_with(tab_ini("N12L4D4", "FatPos=32\n"), b);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->members, members({{"ONE", 5, 12}}));
  // FatPos 2147483647 is "not given", so the FP field (now 0) places the record on the header.
  l = list_with(tab_ini("N12L4D4", "FatPos=2147483647\n"), b);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->members, members({{"TAB1\x01", 0, 0}}));
}

TEST(Placement, HeaderPositionMustBeGivenAndInsideTheFile) {
  const Bytes archive = tab_archive({{"ONE", 5, 12}});
  const std::string rest = "Header=I4C4FP4\nID=54 41 42 31\nFatRecord=N12L4D4\n";
  EXPECT_FALSE(list_with("[T]\n" + rest, archive));                       // not given
  EXPECT_FALSE(list_with("[T]\n" + rest + "HeaderPos=2147483647\n", archive));
  EXPECT_FALSE(list_with("[T]\n" + rest + "HeaderPos=-1000\n", archive));  // before the start
  EXPECT_FALSE(list_with("[T]\n" + rest + "HeaderPos=5000\n", archive));   // reads as zeros
  EXPECT_TRUE(list_with("[T]\n" + rest + "HeaderPos=-52\n", archive));
  EXPECT_TRUE(list_with("[T]\n" + rest + "HeaderPos=word\n", archive));    // no digits: 0
}

TEST(FatFits, PositionsAndCountsPointingOutside) {
  // 52-byte file: 32-byte header and filler, one 20-byte record at 32.
  struct Case {
    uint32_t count, fat_pos;
    bool matches;
  } cases[] = {
      {1, 32, true},
      {1, 33, false},          // ends one byte past the end
      {2, 32, false},
      {0, 52, true},           // an empty FAT at the very end
      {0, 53, false},
      {1, 0xFFFFFFEC, true},   // -20 from the end
      {1, 0xFFFFFFCB, false},  // -53: one byte before the start
      {1, 0xFFFFF000, false},  // before the start after counting from the end
      {1, 0x7FFFFFF0, false},  // position + length would overflow 32 bits
      {0x7FFFFFFF, 32, false},
      {0x0CCCCCCD, 0, false},  // count * 20 wraps to 4 in 32 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " at " + std::to_string(c.fat_pos));
    Bytes b = tab_archive({{"ONE", 5, 12}});
    b.put32(4, c.count);
    b.put32(8, c.fat_pos);
    EXPECT_EQ(list_with(tab_ini("N12L4D4"), b).has_value(), c.matches);
  }
}

TEST(Truncated, EveryShorterFileIsRefusedOrListsNothing) {
  // Cut right after the ID, the missing header bytes read as 0: an empty archive. Cut anywhere
  // else, the FAT no longer fits.
  Bytes full = tab_archive({{"ONE", 5, 12}, {"TWO", 3, 17}});
  for (size_t n = 0; n < full.size(); ++n) {
    SCOPED_TRACE(std::to_string(n) + " bytes");
    Bytes cut;
    cut.data.assign(full.data.begin(), full.data.begin() + n);
    auto l = list_with(tab_ini("N12L4D4"), cut);
    EXPECT_EQ(l.has_value(), n == 4);
    if (l) {
      EXPECT_TRUE(l->members.empty());
    }
  }
}

TEST(Names, FieldContentsAndIndexNames) {
  struct Case {
    int width;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {12, std::string("ABC\0xyz", 7), "ABC"},
      {12, "ABCDEFGHIJKL", "ABCDEFGHIJKL"},  // filled to its width, no zero
      {12, std::string("\0ABC", 4), ""},
      {8, " a b ", " a b "},                // taken as it is
      {300, std::string(300, 'n'), std::string(259, 'n')},
      {259, std::string(259, 'x'), std::string(259, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    Bytes b;
    b.raw("TAB1").u32(1).u32(12).text(c.bytes, size_t(c.width)).u32(1).u32(0);
    auto l = list_with(tab_ini("N" + std::to_string(c.width) + "L4D4"), b);
    ASSERT_TRUE(l);
    ASSERT_EQ(l->members.size(), 1u);
    EXPECT_EQ(l->members[0].name, c.expected);
  }
  // Without N field: the index in eight digits, in FAT order.
  Bytes b;
  b.raw("TAB1").u32(3).u32(12).u32(4).u32(100).u32(5).u32(104).u32(6).u32(109);
  auto l = list_with(tab_ini("L4D4"), b);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->members, members({{"00000000", 4, 100}, {"00000001", 5, 104}, {"00000002", 6, 109}}));
}

TEST(DataPositions, DataDispIsAddedWithAndWithoutDField) {
  auto l = list_with(tab_ini("N12L4D4", "DataDisp=1000\n"), tab_archive({{"ONE", 5, 12}, {"TWO", 3, 17}}));
  ASSERT_TRUE(l);
  EXPECT_EQ(l->members, members({{"ONE", 5, 1012}, {"TWO", 3, 1017}}));
  l = list_with(tab_ini("N12L4S4", "DataDisp=-2\n"), tab_archive({{"ONE", 5, 12}, {"TWO", 3, 17}}));
  ASSERT_TRUE(l);
  EXPECT_EQ(l->members, members({{"ONE", 5, -2}, {"TWO", 3, 3}}));
  // Positions are 32-bit: an unsigned D field of 0xFFFFFFF0 reads as -16.
  l = list_with(tab_ini("N12L4D4"), tab_archive({{"ONE", 5, -16}}));
  ASSERT_TRUE(l);
  EXPECT_EQ(l->members[0].position, -16);
}

}  // namespace
}  // namespace resource_test
