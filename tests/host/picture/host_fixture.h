// Shared pieces of the host tests: a clean file image per test, scratch plug-in directories,
// a writer for the test plug-ins' picture format, and scripted user prompts.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "testing/temp_dir.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/library.h"
#include "host/picture/kestelapi.h"
#include "host/picture/kestelpic.h"
#include "host/picture/picplugins.h"
#include "host/picture/picture_file.h"

namespace host_test {

// Every test starts and ends with no file image and the default hooks.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    kestel::ReleaseFileImage();
    kestel::SetImageReallocator(nullptr);
    kestel::SetShowValuesHook(nullptr);
    kestel::ResetShowValuesSuppression();
  }
};

// A directory holding copies of the named test plug-ins (in the order given, though the
// directory search decides the load order); returned with its trailing '/'.
inline std::string PluginDir(const TempDir& tmp, std::initializer_list<const char*> names) {
  const std::filesystem::path dir = std::filesystem::path(tmp.path()) / "Formats";
  std::filesystem::create_directories(dir);
  for (const char* name : names)
    std::filesystem::copy_file(
        std::filesystem::path(HOST_TEST_PLUGIN_DIR) / (std::string(name) + ".so"),
        dir / (std::string(name) + ".so"));
  return dir.string() + "/";
}

// The call log that the ktp test plug-in keeps, read through its own exports.
class KtpLog {
 public:
  explicit KtpLog(const std::string& pluginDir)
      : lib_(kestel::Library::load(pluginDir + "ktp.so")),
        log_(lib_.function<const char* (*)()>("TestLog")),
        clear_(lib_.function<void (*)()>("TestClearLog")),
        row_(lib_.function<void* (*)(int32_t)>("TestRow")) {}
  std::string Take() {
    std::string s = log_ ? log_() : "<no log>";
    if (clear_) clear_();
    return s;
  }
  void* Row(int32_t i) const { return row_ ? row_(i) : nullptr; }

 private:
  kestel::Library lib_;
  const char* (*log_)();
  void (*clear_)();
  void* (*row_)(int32_t);
};

struct KtpPage {
  uint16_t width = 0, height = 0, drawn = 0;
  std::vector<uint8_t> pixels;  // height x drawn pixels
};

struct KtpPicture {
  uint8_t bits = 8;
  bool hasKey = false;
  uint8_t keyRed = 0, keyGreen = 0, keyBlue = 0;
  std::vector<PaletteEntry> palette;
  std::vector<KtpPage> pages;
};

inline std::vector<uint8_t> Encode(const KtpPicture& p) {
  std::vector<uint8_t> out = {'K',       'T',
                              'P',       '1',
                              p.bits,    uint8_t(p.hasKey),
                              p.keyRed,  p.keyGreen,
                              p.keyBlue, uint8_t(p.palette.size()),
                              0,         0};
  kestel::put_u16le(&out[10], uint16_t(p.pages.size()));
  for (const PaletteEntry& e : p.palette) out.insert(out.end(), {e.Red, e.Green, e.Blue});
  for (const KtpPage& page : p.pages) {
    uint8_t head[6];
    kestel::put_u16le(head, page.width);
    kestel::put_u16le(head + 2, page.height);
    kestel::put_u16le(head + 4, page.drawn);
    out.insert(out.end(), head, head + 6);
    out.insert(out.end(), page.pixels.begin(), page.pixels.end());
  }
  return out;
}

// A page of width x height whose first `drawn` pixels per row are `value` bytes repeated.
inline KtpPage SolidPage(uint16_t width, uint16_t height, uint16_t drawn, int bytesPerPixel,
                         uint8_t value) {
  return {width, height, drawn,
          std::vector<uint8_t>(size_t(height) * drawn * size_t(bytesPerPixel), value)};
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  kestel::File f = kestel::File::create(path);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f.write_all(bytes.data(), bytes.size()));
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(kestel::read_file(path, bytes)) << path;
  return bytes;
}

inline std::vector<uint8_t> ImageBytes() {
  const kestel::FileImage& img = kestel::file_image();
  return img.address ? std::vector<uint8_t>(img.address, img.address + img.length)
                     : std::vector<uint8_t>{};
}

// Prompts answered from a script; every question asked is recorded.
class ScriptedPrompts : public kestel::DocumentPrompts {
 public:
  std::deque<kestel::SaveChangesAnswer> answers;
  std::deque<std::optional<std::string>> savePaths;
  std::vector<std::string> questions;  // caption + "|" + text
  std::vector<kestel::SaveDialogRequest> dialogs;

  kestel::SaveChangesAnswer AskSaveChanges(const std::string& caption,
                                           const std::string& text) override {
    questions.push_back(caption + "|" + text);
    if (answers.empty()) {
      ADD_FAILURE() << "unexpected save-changes question: " << text;
      return kestel::SaveChangesAnswer::Cancel;
    }
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
  std::optional<std::string> AskSaveFileName(const kestel::SaveDialogRequest& request) override {
    dialogs.push_back(request);
    if (savePaths.empty()) {
      ADD_FAILURE() << "unexpected save dialog";
      return std::nullopt;
    }
    auto p = savePaths.front();
    savePaths.pop_front();
    return p;
  }
};

}  // namespace host_test
