/*
 * Checks the services the host offers to plug-ins: inserting and removing bytes in the file image,
 * moving and zeroing memory, and showing named values. The editing tests work on the one image
 * behind file_image(), which MakeImage or CopyIntoFileImage fills first. They then compare
 * returned pointers and lengths with the image's address, length and capacity. The ShowValues
 * tests put a lambda in place of the prompt. Image, reallocator, hook and suppression entries are
 * global state, so HostTest resets them around each test.
 */
#include <cstring>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "host/picture/kestelapi.h"

using namespace kestel;
using host_test::HostTest;
using host_test::ImageBytes;

namespace {

// The image "abcdef" in a block of the given capacity.
void MakeImage(int32_t capacity) {
  ASSERT_TRUE(AllocateFileImage(capacity));
  // Length is set apart from capacity, so a test can have spare room behind the valid bytes. The
  // capacity must be at least 6, because the copy below doesn't check it.
  file_image().length = 6;
  std::memcpy(file_image().address, "abcdef", 6);
}

// Stops at the first zero byte, so it suits expected images made of text only.
std::vector<uint8_t> Bytes(const char* s) { return {s, s + std::strlen(s)}; }

class HostServicesTest : public HostTest {};

struct InsertCase {
  const char* name;
  int32_t capacity;
  int64_t offset;      // from the image's start
  const char* source;  // null: a gap of arbitrary bytes
  int32_t length;
  bool ok;
  const char* expect;  // '?' marks a gap byte
};

TEST_F(HostServicesTest, InsertBytesBoundaries) {
  const InsertCase cases[] = {
      {"middle", 6, 2, "XY", 2, true, "abXYcdef"},
      {"at the start", 6, 0, "XY", 2, true, "XYabcdef"},
      {"append at the end", 6, 6, "XY", 2, true, "abcdefXY"},
      {"one past the end", 6, 7, "XY", 2, false, "abcdef"},
      {"before the start", 6, -1, "XY", 2, false, "abcdef"},
      {"length 0", 6, 3, "XY", 0, true, "abcdef"},
      {"negative length", 6, 3, "XY", -1, false, "abcdef"},
      {"gap without source", 6, 1, nullptr, 3, true, "a???bcdef"},
      {"capacity suffices", 16, 6, "XYZ", 3, true, "abcdefXYZ"},
  };
  for (const InsertCase& c : cases) {
    SCOPED_TRACE(c.name);
    MakeImage(c.capacity);
    FileImage& img = file_image();
    uint8_t* const before = img.address;
    // A value that no successful call could store, so an untouched output can be told from a
    // written one.
    int32_t newLength = -7;
    // The offset is added as an integer because the cases with offsets -1 and 7 point outside the
    // 6 valid bytes, where plain pointer arithmetic would be undefined.
    uint8_t* position = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(before) + c.offset);
    uint8_t* result = InsertBytes(position, c.source, c.length, &newLength);

    const std::string expect = c.expect;
    // Has to stop the test on a mismatch, since the loop below indexes the image by the expected
    // size.
    ASSERT_EQ(img.length, int32_t(expect.size()));
    for (size_t i = 0; i < expect.size(); ++i) {
      if (expect[i] != '?') {
        EXPECT_EQ(char(img.address[i]), expect[i]) << "byte " << i;
      }
    }
    if (!c.ok) {
      EXPECT_EQ(result, nullptr);
      EXPECT_EQ(newLength, -7);  // untouched
      EXPECT_EQ(img.address, before);
      EXPECT_EQ(img.capacity, c.capacity);
      continue;
    }
    EXPECT_EQ(result, img.address);
    EXPECT_EQ(newLength, img.length);
    EXPECT_GE(img.capacity, img.length);
    // With capacity 16, 6 + 3 = 9 bytes fit and the block stays put. With capacity 6, inserting 2
    // bytes needs 8, so the block grows. Inserting 0 bytes needs no growth even in a full block.
    if (c.capacity >= img.length) {
      EXPECT_EQ(img.address, before);  // no reallocation when the block is big enough
      EXPECT_EQ(img.capacity, c.capacity);
    } else {
      EXPECT_EQ(img.capacity, img.length);  // grown to exactly the new length
    }
  }
}

void* NoMemory(void*, size_t) { return nullptr; }

TEST_F(HostServicesTest, FailedGrowthKeepsTheOldImage) {
  MakeImage(6);
  FileImage& img = file_image();
  uint8_t* const before = img.address;
  SetImageReallocator(NoMemory);
  int32_t newLength = -7;
  EXPECT_EQ(InsertBytes(img.address + 3, "XY", 2, &newLength), nullptr);
  EXPECT_EQ(img.address, before);
  EXPECT_EQ(img.length, 6);
  EXPECT_EQ(img.capacity, 6);
  EXPECT_EQ(ImageBytes(), Bytes("abcdef"));
  EXPECT_EQ(newLength, -7);
  // Without growth the allocator is not needed.
  EXPECT_EQ(InsertBytes(img.address + 3, "XY", 0, &newLength), before);
  // A length beyond what 32 bits can count fails the same way.
  SetImageReallocator(nullptr);
  // The default reallocator is back, so this refusal comes from the length itself: 6 + INT32_MAX
  // doesn't fit in an int32_t. The null source asks for a gap, so no source range is involved.
  EXPECT_EQ(InsertBytes(img.address, nullptr, INT32_MAX, &newLength), nullptr);
  EXPECT_EQ(ImageBytes(), Bytes("abcdef"));
}

TEST_F(HostServicesTest, InsertBytesFromInsideTheImageCopiesBeforeMoving) {
  MakeImage(6);
  FileImage& img = file_image();
  int32_t newLength = 0;
  // The source "def" lies in the image being edited. Growing from 6 to 9 bytes can move the block,
  // and opening the gap at offset 1 shifts those bytes, so reading them afterwards through the old
  // pointer would go wrong.
  ASSERT_NE(InsertBytes(img.address + 1, img.address + 3, 3, &newLength), nullptr);
  EXPECT_EQ(ImageBytes(), Bytes("adefbcdef"));
  // A source that would run past the image's end is refused.
  EXPECT_EQ(InsertBytes(img.address, img.address + 7, 4, &newLength), nullptr);
  // The image is 9 bytes long by now, and a source of 4 bytes at offset 7 would end at 11.
  EXPECT_EQ(ImageBytes(), Bytes("adefbcdef"));
}

struct RemoveCase {
  const char* name;
  int64_t offset;
  int32_t length;
  int32_t result;
  const char* expect;
};

TEST_F(HostServicesTest, RemoveBytesBoundaries) {
  const RemoveCase cases[] = {
      {"middle", 1, 2, 4, "adef"},
      {"exactly the last bytes", 4, 2, 4, "abcd"},
      {"one byte more", 4, 3, -1, "abcdef"},
      {"the whole image", 0, 6, 0, ""},
      {"length 0", 2, 0, -1, "abcdef"},
      {"negative length", 2, -2, -1, "abcdef"},
      {"before the start", -1, 2, -1, "abcdef"},
      {"at the end", 6, 1, -1, "abcdef"},
  };
  for (const RemoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Two spare bytes make the limit visible: removing 3 bytes at offset 4 ends at 7, inside the
    // block but past the 6 valid bytes, and is refused.
    MakeImage(8);
    FileImage& img = file_image();
    uint8_t* const before = img.address;
    uint8_t* position = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(before) + c.offset);
    EXPECT_EQ(RemoveBytes(position, c.length), c.result);
    EXPECT_EQ(ImageBytes(), Bytes(c.expect));
    // Also tells an emptied image from a released one, as ImageBytes returns an empty vector for
    // both.
    EXPECT_EQ(img.address, before);  // never moves or shrinks its block
    EXPECT_EQ(img.capacity, 8);
  }
}

// DeletePage's result becomes the length only within the valid bytes, even where the block
// is larger (RemoveBytes keeps the capacity).
TEST_F(HostServicesTest, ADeletedLengthStaysWithinTheValidBytes) {
  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(CopyIntoFileImage(bytes.data(), int32_t(bytes.size())));
  EXPECT_EQ(ImageBytes(), bytes);
  // Leaves 4 valid bytes in a block of 6, so the claims of 5 and 6 below fit the block but are
  // still refused.
  ASSERT_EQ(RemoveBytes(file_image().address + 4, 2), 4);
  struct Case {
    int32_t claimed;
    bool taken;
    int32_t length;
  } cases[] = {{5, false, 4}, {6, false, 4}, {-1, false, 4}, {4, true, 4}, {2, true, 2}, {3, false, 2}};
  // The cases build on each other without a reset. Once 2 is taken the length is 2, so the later
  // claim of 3 is refused although it was within the earlier 4.
  for (const Case& c : cases) {
    EXPECT_EQ(TakeDeletedLength(c.claimed), c.taken) << c.claimed;
    EXPECT_EQ(file_image().length, c.length) << c.claimed;
  }
  EXPECT_EQ(file_image().capacity, 6);
}

TEST_F(HostServicesTest, NoImageTakesNoEdits) {
  int32_t newLength = 0;
  uint8_t somewhere[4] = {};
  EXPECT_EQ(InsertBytes(somewhere, "ab", 2, &newLength), nullptr);
  EXPECT_EQ(RemoveBytes(somewhere, 1), -1);
  EXPECT_EQ(file_image().address, nullptr);
}

TEST_F(HostServicesTest, MoveAndZeroBytes) {
  char buf[] = "abcdefgh";
  // The ranges overlap in both calls, with the destination first above and then below the source.
  // A plain ascending byte copy would turn this first one into "abababah".
  EXPECT_EQ(MoveBytes(buf + 2, buf, 5), buf + 2);
  EXPECT_STREQ(buf, "ababcdeh");
  EXPECT_EQ(MoveBytes(buf, buf + 2, 5), buf);
  EXPECT_STREQ(buf, "abcdedeh");
  EXPECT_EQ(ZeroBytes(buf + 1, 3), buf + 1);
  // Compares 9 bytes, terminator included, because a string comparison would end at the first
  // zeroed byte.
  EXPECT_EQ(std::memcmp(buf, "a\0\0\0edeh", 9), 0);
}

TEST_F(HostServicesTest, TableHoldsTheServicesInOrder) {
  const HostServices* s = host_services();
  ASSERT_NE(s, nullptr);
  // Called through the table, as a plug-in does.
  MakeImage(6);
  int32_t newLength = 0;
  EXPECT_EQ(s->InsertBytes(file_image().address + 6, "g", 1, &newLength), file_image().address);
  EXPECT_EQ(s->RemoveBytes(file_image().address, 1), 6);
  EXPECT_EQ(ImageBytes(), Bytes("bcdefg"));
  char buf[4] = "abc";
  EXPECT_EQ(s->ZeroBytes(buf, 1), buf);
  EXPECT_EQ(s->MoveBytes(buf, buf + 1, 2), buf);
  EXPECT_EQ(std::string(buf, 3), "bcc");
  SetShowValuesHook([](const char*, const char*) { return int32_t(kAnswerOk); });
  EXPECT_EQ(s->ShowValues("c", "n", 1, nullptr, 0), kAnswerOk);
}

struct Shown {
  std::vector<std::string> captions, texts;
  int32_t answer = kAnswerOk;
};

TEST_F(HostServicesTest, ShowValuesFormatsOneOrTwoLines) {
  Shown shown;
  // The lambda refers to locals of this test and stays installed until TearDown, so nothing may
  // call ShowValues between the end of the body and that reset.
  SetShowValuesHook([&](const char* caption, const char* text) {
    shown.captions.push_back(caption);
    shown.texts.push_back(text);
    return shown.answer;
  });
  EXPECT_EQ(ShowValues("Trace", "offset", -1, nullptr, 0), kAnswerOk);
  EXPECT_EQ(ShowValues("Trace", "width", 640, "height", 255), kAnswerOk);
  ASSERT_EQ(shown.texts.size(), 2u);
  EXPECT_EQ(shown.captions[0], "Trace");
  // A null second name leaves out the second line, and a negative value appears in hex as its
  // 32-bit pattern.
  EXPECT_EQ(shown.texts[0], "offset : -1 : 0xffffffff");
  EXPECT_EQ(shown.texts[1], "width : 640 : 0x280\r\nheight : 255 : 0xff");
}

TEST_F(HostServicesTest, ShowValuesCutsLongTextsToItsBuffer) {
  std::string text;
  SetShowValuesHook([&](const char*, const char* t) {
    text = t;
    return int32_t(kAnswerOk);
  });
  const std::string longName(400, 'n');
  ShowValues("c", longName.c_str(), 1, "second", 2);
  // The buffer size counts the terminating zero, so one character fewer of text survives.
  EXPECT_EQ(text.size(), kShowValuesTextSize - 1);
  EXPECT_EQ(text, longName.substr(0, kShowValuesTextSize - 1));
  // A second line that only partly fits is cut at the buffer's end.
  const std::string name1(240, 'a');
  ShowValues("c", name1.c_str(), 7, "second", 2);
  EXPECT_EQ(text.size(), kShowValuesTextSize - 1);
  EXPECT_EQ(text.substr(240, 6), " : 7 :");
  // The first line takes 240 + 10 characters, " : 7 : 0x7" being the 10, so the line break lands
  // at 250. Uncut, the text would have 268 characters.
  EXPECT_EQ(text.find("\r\nsec"), 250u);
}

TEST_F(HostServicesTest, ShowValuesCancelSuppressesByFirstCharacter) {
  Shown shown;
  shown.answer = kAnswerCancel;
  SetShowValuesHook([&](const char* caption, const char*) {
    shown.captions.push_back(caption);
    return shown.answer;
  });
  // On Cancel the return value is the index of the entry that took the caption's first character.
  // A later caption with the same first character returns that index without reaching the hook.
  EXPECT_EQ(ShowValues("Trace", "v", 1, nullptr, 0), 0);    // cancelled: entry 0 now holds 'T'
  EXPECT_EQ(ShowValues("Tiles", "v", 2, nullptr, 0), 0);    // suppressed, not shown
  EXPECT_EQ(ShowValues("Offsets", "v", 3, nullptr, 0), 1);  // cancelled: entry 1
  // An empty caption has no first character to keep: shown again, and entry 2 stays free.
  EXPECT_EQ(ShowValues("", "v", 0, nullptr, 0), 2);
  EXPECT_EQ(ShowValues("", "v", 0, nullptr, 0), 2);
  EXPECT_EQ(shown.captions, (std::vector<std::string>{"Trace", "Offsets", "", ""}));
  shown.answer = kAnswerOk;
  EXPECT_EQ(ShowValues("Plain", "v", 4, nullptr, 0), kAnswerOk);
  // The hook would answer OK now, but 'T' is still held in entry 0, so the caption is suppressed
  // and 0 comes back.
  EXPECT_EQ(ShowValues("Tail", "v", 5, nullptr, 0), 0);

  // Fill the remaining 14 entries; after that Cancel stores nothing and returns 16.
  shown.answer = kAnswerCancel;
  // Fourteen distinct letters, none used by an earlier cancelled caption, so each takes a new
  // entry: 'a' gets 2 and 'n' gets 15.
  const std::string more = "abcdefghijklmn";
  for (size_t i = 0; i < more.size(); ++i)
    EXPECT_EQ(ShowValues(std::string(1, more[i]).c_str(), "v", 0, nullptr, 0), int32_t(i + 2));
  shown.captions.clear();
  EXPECT_EQ(ShowValues("zeta", "v", 0, nullptr, 0), 16);
  EXPECT_EQ(ShowValues("zeta", "v", 0, nullptr, 0), 16);
  EXPECT_EQ(shown.captions.size(), 2u);  // 'z' found no free entry, so it is shown every time
  // A full table still suppresses what it holds: 'n' is found in the last entry, 15.
  EXPECT_EQ(ShowValues("n", "v", 0, nullptr, 0), 15);
}

}  // namespace
