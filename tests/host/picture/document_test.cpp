#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "host/picture/kestelpic.h"

using namespace kestel;
using namespace host_test;
using Answer = SaveChangesAnswer;

namespace {

class DocumentTest : public HostTest {
 protected:
  std::string Put(const std::string& name, const std::string& text) {
    const std::string path = tmp_.file(name);
    WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
    return path;
  }
  static std::string Text(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

  TempDir tmp_;
  ScriptedPrompts prompts_;
};

TEST_F(DocumentTest, NewDocumentIsEmpty) {
  TKestelPic doc(&prompts_);
  EXPECT_EQ(doc.PluginIndex, -1);
  EXPECT_EQ(doc.CurrentPage, 0);
  EXPECT_FALSE(doc.Modified);
  EXPECT_FALSE(doc.IsOpen);
  EXPECT_TRUE(doc.FileName.empty());
  EXPECT_TRUE(doc.DisplayName.empty());
  EXPECT_EQ(doc.image().address, nullptr);
  EXPECT_EQ(doc.pictureInfo.PageCount, 0);
  EXPECT_EQ(doc.formatInfo.Mask[0], 0);
}

TEST_F(DocumentTest, OpenReadsTheWholeFileAndResetsThePicture) {
  TKestelPic doc(&prompts_);
  doc.pictureInfo.PageCount = 9;
  doc.formatInfo.Mask[0] = '*';
  doc.pageInfo.Width = 33;
  doc.CurrentPage = 4;
  doc.IsOpen = true;
  const std::string path = Put("a.ktp", "picture bytes");
  ASSERT_EQ(doc.Load(path, LoadMode::Open), kPicOk);
  EXPECT_EQ(Text(ImageBytes()), "picture bytes");
  EXPECT_EQ(doc.image().capacity, doc.image().length);
  EXPECT_EQ(doc.FileName, path);
  EXPECT_FALSE(doc.IsOpen);
  EXPECT_EQ(doc.CurrentPage, 0);
  EXPECT_EQ(doc.pictureInfo.PageCount, 0);
  EXPECT_EQ(doc.formatInfo.Mask[0], 0);
  EXPECT_EQ(doc.pageInfo.Width, 33);  // the page record is left to the next render

  // An empty file still gives a block, of length 0.
  ASSERT_EQ(doc.Load(Put("empty", ""), LoadMode::Open), kPicOk);
  EXPECT_NE(doc.image().address, nullptr);
  EXPECT_EQ(doc.image().length, 0);
}

TEST_F(DocumentTest, ReopenKeepsTheEditedImageAndReadsNothing) {
  TKestelPic doc(&prompts_);
  const std::string path = Put("a.ktp", "abc");
  ASSERT_EQ(doc.Load(path, LoadMode::Open), kPicOk);
  doc.image().address[0] = 'X';
  doc.Modified = true;
  doc.CurrentPage = 2;
  doc.pictureInfo.PageCount = 3;
  doc.IsOpen = true;
  Put("a.ktp", "changed on disk");
  ASSERT_EQ(doc.Load(path, LoadMode::Reopen), kPicOk);
  EXPECT_EQ(Text(ImageBytes()), "Xbc");
  EXPECT_TRUE(doc.Modified);  // no question was asked
  EXPECT_FALSE(doc.IsOpen);
  EXPECT_EQ(doc.CurrentPage, 2);
  EXPECT_EQ(doc.pictureInfo.PageCount, 3);
  EXPECT_TRUE(prompts_.questions.empty());
  doc.Modified = false;
}

TEST_F(DocumentTest, LoadFailures) {
  TKestelPic doc(&prompts_);
  const std::string missing = tmp_.file("missing.ktp");
  EXPECT_EQ(doc.Load(missing, LoadMode::Open), kPicCannotOpen);
  EXPECT_EQ(doc.FileName, missing);
  EXPECT_EQ(doc.image().address, nullptr);
  // A folder or a FIFO named like a picture fails at once; an open that waited for a FIFO's
  // writer would be ended by the alarm.
  const std::string fifo = tmp_.file("pipe.ktp");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  alarm(10);
  for (const std::string& path : {tmp_.path(), fifo}) {
    EXPECT_EQ(doc.Load(path, LoadMode::Open), kPicCannotOpen) << path;
    EXPECT_EQ(doc.image().address, nullptr);
  }
  alarm(0);

  SetImageReallocator([](void*, size_t) -> void* { return nullptr; });
  EXPECT_EQ(doc.Load(Put("a.ktp", "abc"), LoadMode::Open), kPicNoMemory);
  EXPECT_EQ(doc.image().address, nullptr);
  EXPECT_EQ(doc.image().length, 0);
}

struct PromptCase {
  const char* name;
  Answer answer;
  bool dialogConfirmed;  // when the answer is Yes
  int32_t result;
  bool secondOpened;
  const char* savedCopy;  // what the chosen save path holds afterwards, null: not written
};

// Opening a second file while the first has unsaved changes.
TEST_F(DocumentTest, SaveChangesPromptOnOpeningAnotherFile) {
  const PromptCase cases[] = {
      {"no discards the changes", Answer::No, false, kPicOk, true, nullptr},
      {"yes and a confirmed save", Answer::Yes, true, kPicOk, true, "Xirst"},
      {"yes and a cancelled dialog", Answer::Yes, false, kPicSaveCancelled, false, nullptr},
      {"cancel keeps the changes", Answer::Cancel, false, kPicSaveCancelled, false, nullptr},
  };
  for (const PromptCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPrompts prompts;
    TKestelPic doc(&prompts);
    const std::string first = Put("first.ktp", "first"), second = Put("second.ktp", "second");
    const std::string saved = tmp_.file("saved.ktp");
    std::remove(saved.c_str());
    ASSERT_EQ(doc.Load(first, LoadMode::Open), kPicOk);
    doc.image().address[0] = 'X';
    doc.Modified = true;
    doc.IsOpen = true;
    doc.PluginIndex = 0;

    prompts.answers.push_back(c.answer);
    if (c.answer == Answer::Yes)
      prompts.savePaths.push_back(c.dialogConfirmed ? std::optional<std::string>(saved)
                                                    : std::nullopt);
    EXPECT_EQ(doc.Load(second, LoadMode::Open), c.result);

    ASSERT_EQ(prompts.questions.size(), 1u);
    EXPECT_EQ(prompts.questions[0],
              "Kestel warning|Do you want to save changes to\r\n'" + first + "' ?");
    if (c.secondOpened) {
      EXPECT_EQ(Text(ImageBytes()), "second");
      EXPECT_EQ(doc.FileName, second);
      EXPECT_FALSE(doc.Modified);
    } else {
      EXPECT_EQ(Text(ImageBytes()), "Xirst");
      EXPECT_EQ(doc.FileName, first);
      EXPECT_TRUE(doc.Modified);
      EXPECT_TRUE(doc.IsOpen);
      EXPECT_EQ(doc.PluginIndex, 0);
    }
    if (c.savedCopy)
      EXPECT_EQ(Text(ReadFile(saved)), c.savedCopy);
    else
      EXPECT_FALSE(file_exists(saved));
    EXPECT_EQ(Text(ReadFile(first)), "first");  // the file on disk is never touched
    doc.Modified = false;
  }
}

TEST_F(DocumentTest, FailedSaveLeavesTheOldFileAndReportsTheCause) {
  TKestelPic doc(&prompts_);
  ASSERT_EQ(doc.Load(Put("a.ktp", "new content"), LoadMode::Open), kPicOk);
  doc.Modified = true;

  // The directory does not exist: the file cannot be created.
  EXPECT_EQ(doc.saveTo(tmp_.file("nodir/b.ktp")), kPicCannotOpen);
  EXPECT_TRUE(doc.Modified);

  // A directory stands where the file would go: it cannot be created, and what it holds stays.
  const std::string taken = tmp_.file("taken");
  ASSERT_TRUE(make_directory(taken));
  Put("taken/keep", "old");
  EXPECT_EQ(doc.saveTo(taken), kPicCannotOpen);
  EXPECT_FALSE(file_exists(taken + ".kestel-new"));
  EXPECT_EQ(Text(ReadFile(taken + "/keep")), "old");
  EXPECT_TRUE(doc.Modified);

  // Writing stops part-way (the file size limit stands in for a full disk): the old file keeps
  // its bytes and no partial copy is left beside it.
  {
    const std::string target = Put("b.ktp", "old bytes");
    ASSERT_TRUE(AllocateFileImage(1 << 20));
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 4096;
    auto* previous = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int32_t result = doc.saveTo(target);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_EQ(result, kPicWriteFailed);
    EXPECT_EQ(Text(ReadFile(target)), "old bytes");
    EXPECT_FALSE(file_exists(target + ".kestel-new"));
    EXPECT_TRUE(doc.Modified);
    doc.Modified = false;
    ASSERT_EQ(doc.Load(Put("a.ktp", "new content"), LoadMode::Open), kPicOk);
    doc.Modified = true;
  }

  // A file in a directory that cannot be written keeps its old content, and nothing is left
  // beside it. (Root may write anywhere, so this part only runs for other users.)
  if (geteuid() != 0) {
    const std::string locked = tmp_.file("locked");
    ASSERT_TRUE(make_directory(locked));
    const std::string target = Put("locked/b.ktp", "old bytes");
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    EXPECT_EQ(doc.saveTo(target), kPicCannotOpen);
    chmod(locked.c_str(), 0755);
    EXPECT_EQ(Text(ReadFile(target)), "old bytes");

    // A read-only file in a writable directory is not replaced either.
    const std::string readOnly = Put("read-only.ktp", "old bytes");
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
    EXPECT_EQ(doc.saveTo(readOnly), kPicCannotOpen);
    EXPECT_EQ(Text(ReadFile(readOnly)), "old bytes");
  }

  // The same through the dialog, and the prompt passes the code on.
  prompts_.savePaths.push_back(tmp_.file("nodir/c.ktp"));
  EXPECT_EQ(doc.SaveAs(), kPicCannotOpen);
  prompts_.answers.push_back(Answer::Yes);
  prompts_.savePaths.push_back(taken);
  EXPECT_EQ(doc.CloseFile(), kPicCannotOpen);
  EXPECT_EQ(Text(ImageBytes()), "new content");
  doc.Modified = false;
}

TEST_F(DocumentTest, SaveAsOffersTheMaskAndKeepsTheNames) {
  TKestelPic doc(&prompts_);
  const std::string path = Put("tiles.r16", "r16 bytes");
  ASSERT_EQ(doc.Load(path, LoadMode::Open), kPicOk);
  doc.DisplayName = "tiles.r16";
  copy_text(doc.formatInfo.Mask, sizeof doc.formatInfo.Mask, "*.r16");
  doc.Modified = true;
  const std::string target = Put("copy.r16", "old");
  prompts_.savePaths.push_back(target);
  EXPECT_EQ(doc.SaveAs(), kPicOk);
  ASSERT_EQ(prompts_.dialogs.size(), 1u);
  EXPECT_EQ(prompts_.dialogs[0].initialName, path);
  EXPECT_EQ(prompts_.dialogs[0].filter, "*.r16|*.r16");
  EXPECT_EQ(prompts_.dialogs[0].defaultExtension, "r16");
  EXPECT_EQ(Text(ReadFile(target)), "r16 bytes");
  EXPECT_FALSE(doc.Modified);
  EXPECT_EQ(doc.FileName, path);
  EXPECT_EQ(doc.DisplayName, "tiles.r16");

  prompts_.savePaths.push_back(std::nullopt);
  EXPECT_EQ(doc.SaveAs(), kPicSaveCancelled);
}

TEST_F(DocumentTest, SavingWithoutAFileWritesAnEmptyFile) {
  TKestelPic doc(&prompts_);
  const std::string target = Put("out.bin", "previous");
  prompts_.savePaths.push_back(target);
  EXPECT_EQ(doc.SaveAs(), kPicOk);
  EXPECT_EQ(prompts_.dialogs[0].filter, "|");
  EXPECT_EQ(prompts_.dialogs[0].defaultExtension, "");
  EXPECT_TRUE(ReadFile(target).empty());
}

// Opening a file as a picture, through each way it can end.
TEST_F(DocumentTest, OpenGivesTheOpenersResultsAndWhetherAPluginTookTheFile) {
  TempDir plugTmp;
  const std::string ktpOnly = PluginDir(plugTmp, {"ktp"});
  TempDir refuseTmp;
  const std::string refusing = PluginDir(refuseTmp, {"refuse_open"});
  KtpPicture pic;
  pic.pages = {SolidPage(2, 1, 2, 1, 0), SolidPage(1, 1, 1, 1, 0)};
  const std::string good = tmp_.file("good.ktp");
  WriteFile(good, Encode(pic));
  const std::string other = Put("other.bin", "not a picture");

  struct Case {
    const char* name;
    const std::string& plugins;
    std::string file;
    int32_t result;
    bool taken;
    int32_t pluginIndex;
    bool loaded;  // the bytes stay in the file image
  };
  const Case cases[] = {
      {"recognised and opened", ktpOnly, good, kPicOk, true, 0, true},
      {"recognised by none", ktpOnly, other, kPicUnsupported, false, -1, true},
      {"recognised, then refused", refusing, other, kPicUnsupported, true, 0, true},
      {"missing file", ktpOnly, tmp_.file("missing.ktp"), kPicCannotOpen, false, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PicPlugins plugins(c.plugins);
    PictureFile doc(&plugins, &prompts_);
    doc.PluginIndex = 5;  // what an earlier picture left
    doc.DisplayName = "earlier";
    const PictureOutcome opened = doc.open(c.file);
    EXPECT_EQ(opened.code, c.result);
    EXPECT_EQ(opened.taken, c.taken);
    EXPECT_EQ(doc.IsOpen, c.result == kPicOk);
    EXPECT_EQ(doc.PluginIndex, c.pluginIndex);
    EXPECT_EQ(doc.FileName, c.file);
    EXPECT_EQ(doc.DisplayName, c.result == kPicOk ? c.file : "earlier");
    EXPECT_EQ(doc.image().address != nullptr, c.loaded);
    if (c.result == kPicOk) {
      EXPECT_EQ(doc.pictureInfo.PageCount, 2);
      EXPECT_STREQ(doc.formatInfo.Mask, "*.ktp");
    } else if (c.result == kPicUnsupported) {
      EXPECT_EQ(doc.formatInfo.Mask[0], 0);
    }
  }

  // Reopen hands the edited image to the plug-in again without reading the file.
  PicPlugins plugins(ktpOnly);
  PictureFile doc(&plugins, &prompts_);
  ASSERT_TRUE(doc.open(good).ok());
  doc.CurrentPage = 1;
  WriteFile(good, {'g', 'o', 'n', 'e'});
  EXPECT_TRUE(doc.reopen().ok());
  EXPECT_TRUE(doc.IsOpen);
  EXPECT_EQ(doc.CurrentPage, 1);
  EXPECT_EQ(doc.pictureInfo.PageCount, 2);

  // Bytes from memory open the same way, from a copy, under the name given.
  std::vector<uint8_t> bytes = Encode(pic);
  ASSERT_TRUE(doc.openBytes("member.ktp", bytes.data(), int32_t(bytes.size())).ok());
  EXPECT_EQ(doc.DisplayName, "member.ktp");
  EXPECT_NE(doc.image().address, bytes.data());
  EXPECT_EQ(ImageBytes(), bytes);
  const PictureOutcome none = doc.openBytes("", bytes.data(), 3);
  EXPECT_EQ(none.code, kPicUnsupported);
  EXPECT_FALSE(none.taken);

  // Without plug-ins (the viewer before its first show) nothing is recognised.
  PictureFile bare;
  EXPECT_EQ(bare.open(good).code, kPicUnsupported);
  EXPECT_EQ(bare.PluginIndex, -1);
}

TEST_F(DocumentTest, UnrecognisedPictureStaysLoadedAndSavable) {
  TKestelPic doc(&prompts_);
  ASSERT_EQ(doc.Load(Put("odd.bin", "\x01\x02\x03"), LoadMode::Open), kPicOk);
  // No plug-in accepted it: the opener leaves IsOpen false and PluginIndex -1.
  EXPECT_FALSE(doc.IsOpen);
  const std::string target = tmp_.file("odd-copy.bin");
  prompts_.savePaths.push_back(target);
  EXPECT_EQ(doc.SaveAs(), kPicOk);
  EXPECT_EQ(Text(ReadFile(target)), "\x01\x02\x03");
  EXPECT_EQ(prompts_.dialogs[0].filter, "|");
}

TEST_F(DocumentTest, CloseFileWithoutChangesAsksNothing) {
  TKestelPic doc(&prompts_);
  ASSERT_EQ(doc.Load(Put("a", "abc"), LoadMode::Open), kPicOk);
  EXPECT_EQ(doc.CloseFile(), kPicOk);  // unmodified: no question
  EXPECT_EQ(doc.image().address, nullptr);
  EXPECT_TRUE(prompts_.questions.empty());
}

TEST_F(DocumentTest, WithoutPromptsChangesAreKept) {
  TKestelPic doc;
  ASSERT_EQ(doc.Load(Put("a", "abc"), LoadMode::Open), kPicOk);
  doc.Modified = true;
  EXPECT_EQ(doc.Load(Put("b", "xyz"), LoadMode::Open), kPicSaveCancelled);
  EXPECT_EQ(Text(ImageBytes()), "abc");
  doc.Modified = false;
}

// The question belongs to the owner's closing, while everything it needs still lives.
TEST_F(DocumentTest, DestructionAsksNothingAndReleasesTheImage) {
  {
    TKestelPic doc(&prompts_);
    ASSERT_EQ(doc.Load(Put("a", "edited"), LoadMode::Open), kPicOk);
    doc.Modified = true;
  }
  EXPECT_TRUE(prompts_.questions.empty());
  EXPECT_EQ(file_image().address, nullptr);
}

TEST_F(DocumentTest, PagingWrapsAndNeedsTwoPages) {
  TKestelPic doc(&prompts_);
  for (int32_t count : {0, 1}) {
    doc.pictureInfo.PageCount = count;
    doc.CurrentPage = 0;
    EXPECT_FALSE(doc.NextPage());
    EXPECT_FALSE(doc.PreviousPage());
    EXPECT_EQ(doc.CurrentPage, 0);
  }
  doc.pictureInfo.PageCount = 3;
  doc.CurrentPage = 2;
  EXPECT_TRUE(doc.NextPage());
  EXPECT_EQ(doc.CurrentPage, 0);
  EXPECT_TRUE(doc.PreviousPage());
  EXPECT_EQ(doc.CurrentPage, 2);
  EXPECT_TRUE(doc.PreviousPage());
  EXPECT_EQ(doc.CurrentPage, 1);
  EXPECT_TRUE(doc.NextPage());
  EXPECT_EQ(doc.CurrentPage, 2);
}

}  // namespace
