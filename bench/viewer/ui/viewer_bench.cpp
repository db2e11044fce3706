// OpenFile + ShowPage of a 640x480 8-bit STI page against the plug-in's decode alone, and
// reading a folder of 10,000 files into the file list panel against a bare directory listing.
// Both picture arms read the file from disk; BM_PluginDecodeInMemory shows what that read
// costs. Run with QT_QPA_PLATFORM=offscreen; the arms compare best when taken in turns
// (--benchmark_repetitions=5 --benchmark_enable_random_interleaving=true).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CorvelPanel.h"
#include "MainFrm.h"
#include "PageView.h"
#include "host/archive/modules.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/library.h"
#include "host/picture/kestelapi.h"
#include "host/picture/page_render.h"
#include "host/picture/picture_session.h"

namespace {

void put16(std::string& s, size_t at, int v) {
  s[at] = char(v & 0xFF);
  s[at + 1] = char((v >> 8) & 0xFF);
}
void put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

// One 640x480 page: each row a transparent run, then literal runs of varied indices.
std::string bigSti() {
  const int w = 640, h = 480;
  std::string data;
  for (int y = 0; y < h; ++y) {
    data += char(0x80 + 16);
    for (int x = 16; x < w;) {
      const int n = std::min(100, w - x);
      data += char(n);
      for (int i = 0; i < n; ++i) data += char((x + i + y) & 0xFF);
      x += n;
    }
    data += '\0';
  }
  std::string f(64 + 768 + 16, '\0');
  f.replace(0, 4, "STCI");
  f[16] = 40;
  put16(f, 28, 1);
  for (int i = 0; i < 768; ++i) f[size_t(64 + i)] = char(i / 3);
  put32(f, 832, 0);
  put32(f, 836, uint32_t(data.size()));
  put16(f, 844, h);
  put16(f, 846, w);
  return f + data;
}

// The application lives in main, so that it ends before the program's statics do.
void app() {}

struct Picture {
  Picture() {
    path = dir.filePath("big.sti").toStdString();
    bytes = bigSti();
    std::ofstream(path, std::ios::binary) << bytes;
  }
  QTemporaryDir dir;
  std::string path, bytes;
};
Picture& picture() {
  static Picture p;
  return p;
}

const std::string kFormats = std::string(KESTEL_BIN) + "/Formats/";

// The plug-in's side of one open and show: the file's bytes read from disk (the page cache, as
// for the viewer), OpenPicture, OpenPage, GetPalette, a GetLine per row into one buffer and
// ClosePicture when exported. Without the read only the viewer's arm would pay for the file system.
void PluginDecode(benchmark::State& state, bool readFile) {
  kestel::Library lib = kestel::Library::load(kFormats + "jagimg.so");
  if (!lib) {
    state.SkipWithError("jagimg not built");
    return;
  }
  auto info = lib.function<GetPluginInfoProc>(KESTEL_EXPORT_GET_PLUGIN_INFO);
  auto open = lib.function<OpenPictureProc>(KESTEL_EXPORT_OPEN_PICTURE);
  auto close = lib.function<ClosePictureProc>(KESTEL_EXPORT_CLOSE_PICTURE);
  auto page = lib.function<OpenPageProc>(KESTEL_EXPORT_OPEN_PAGE);
  auto line = lib.function<GetLineProc>(KESTEL_EXPORT_GET_LINE);
  auto pal = lib.function<GetPaletteProc>(KESTEL_EXPORT_GET_PALETTE);
  info(0, kestel::host_services());
  std::vector<uint8_t> image(picture().bytes.begin(), picture().bytes.end());
  std::vector<uint8_t> rows(640 * 480);
  PaletteEntry palette[256];
  for (auto _ : state) {
    if (readFile) {
      kestel::File f = kestel::File::open_read(picture().path);
      if (!f || f.size() != int64_t(image.size()) ||
          f.read(image.data(), image.size()) != int64_t(image.size())) {
        state.SkipWithError("picture not read");
        return;
      }
    }
    PictureInfo pi{};
    PageInfo pg{};
    open(image.data(), int32_t(image.size()), &pi);
    page(0, &pg);
    pal(palette);
    for (int y = 0; y < pg.Height; ++y) line(rows.data() + size_t(y) * 640, pg.Width);
    if (close) close();  // optional, as the registry treats it
    benchmark::DoNotOptimize(rows.data());
  }
}

void BM_PluginDecode(benchmark::State& state) { PluginDecode(state, true); }
BENCHMARK(BM_PluginDecode)->Unit(benchmark::kMicrosecond);

// The decode from bytes already in memory: what reading the file adds to both arms.
void BM_PluginDecodeInMemory(benchmark::State& state) { PluginDecode(state, false); }
BENCHMARK(BM_PluginDecodeInMemory)->Unit(benchmark::kMicrosecond);

void BM_OpenFileShowPage(benchmark::State& state) {
  app();
  QTemporaryDir settings;
  auto window = kestel::ui::CreateForms({settings.filePath("Kestel.ini").toStdString(), kFormats, std::string(KESTEL_BIN) + "/"});
  window->show();
  QApplication::processEvents();
  for (auto _ : state) {
    window->OpenFile(picture().path, kestel::LoadMode::Open, false);
    benchmark::DoNotOptimize(window->pageView());
  }
  if (!window->pageView() || window->pageView()->width() != 640) state.SkipWithError("page not shown");
}
BENCHMARK(BM_OpenFileShowPage)->Unit(benchmark::kMicrosecond);

// Rendering the page again on an open picture (a page step): the renderer and the page view.
void BM_ShowPage(benchmark::State& state) {
  app();
  QTemporaryDir settings;
  auto window = kestel::ui::CreateForms({settings.filePath("Kestel.ini").toStdString(), kFormats, std::string(KESTEL_BIN) + "/"});
  window->show();
  QApplication::processEvents();
  window->OpenFile(picture().path, kestel::LoadMode::Open, false);
  for (auto _ : state) {
    window->ShowPage();
    benchmark::DoNotOptimize(window->pageView());
  }
}
BENCHMARK(BM_ShowPage)->Unit(benchmark::kMicrosecond);

void BM_RenderOnly(benchmark::State& state) {
  kestel::PicPlugins plugins(kFormats);
  kestel::PictureSession doc(&plugins);
  doc.open(picture().path);
  kestel::PageBitmap bitmap;
  for (auto _ : state) {
    doc.renderCurrent({}, bitmap);
    benchmark::DoNotOptimize(bitmap.pixels.data());
  }
}
BENCHMARK(BM_RenderOnly)->Unit(benchmark::kMicrosecond);

// The same road through the host library alone (read, find, open, render), without the window:
// what OpenFile + ShowPage costs beyond it is the window's own share.
void BM_HostOpenRender(benchmark::State& state) {
  kestel::PicPlugins plugins(kFormats);
  kestel::PictureSession doc(&plugins);
  kestel::PageBitmap bitmap;
  for (auto _ : state) {
    doc.open(picture().path);
    doc.renderCurrent({}, bitmap);
    benchmark::DoNotOptimize(bitmap.pixels.data());
  }
}
BENCHMARK(BM_HostOpenRender)->Unit(benchmark::kMicrosecond);

// Zoom is drawn while painting: at 4x a window's worth of the page costs about what it costs at
// 1:1, not sixteen times as much. One 640x480 window area of the 640x480 page is painted at 1:1
// and at 4x in turns; ratio = 4x time / 1:1 time (goal: at most 2).
void BM_PaintZoom4VsActual(benchmark::State& state) {
  app();
  kestel::PicPlugins plugins(kFormats);
  kestel::PictureSession doc(&plugins);
  kestel::PageBitmap bitmap;
  if (!doc.open(picture().path).ok()) {
    state.SkipWithError("picture not opened");
    return;
  }
  doc.renderCurrent({}, bitmap);
  kestel::ui::TPageView view;
  view.setImage(kestel::ui::wrapBitmap(bitmap), false, 0);
  QImage target(640, 480, QImage::Format_RGB32);
  const QRegion window(0, 0, 640, 480);
  auto paint = [&](double scale) {
    view.setScale(scale);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 20; ++i) view.render(&target, QPoint(), window);
    return double(clock.nsecsElapsed()) / 20;
  };
  double actual = 0, zoomed = 0;
  for (auto _ : state) {
    actual = paint(1.0);
    zoomed = paint(4.0);
    state.SetIterationTime((actual + zoomed) * 1e-9);
  }
  state.counters["actual_us"] = actual / 1e3;
  state.counters["zoom4_us"] = zoomed / 1e3;
  state.counters["ratio"] = actual > 0 ? zoomed / actual : 0;
  state.counters["goal_ratio_max"] = 2;
}
BENCHMARK(BM_PaintZoom4VsActual)->UseManualTime()->Iterations(20)->Unit(benchmark::kMicrosecond);

// A picture of many small pages: BLOCKFONT2 from the corpus when it is there, else 7,108 pages
// of 5x8 written here.
std::string manyPagesPath() {
  static QTemporaryDir dir;
  const char* corpus = std::getenv("KESTEL_CORPUS");
  const std::string real = std::string(corpus ? corpus : KESTEL_CORPUS) + "/sti/BLOCKFONT2.sti";
  if (std::ifstream(real).good()) return real;
  const std::string path = dir.filePath("many.sti").toStdString();
  const int pages = 7108;
  std::string data;
  std::string f(64 + 768 + 16 * size_t(pages), '\0');
  for (int p = 0; p < pages; ++p) {
    const auto start = uint32_t(data.size());
    for (int y = 0; y < 8; ++y) data += std::string("\x05") + char(p) + char(p + 1) + char(p + 2) + char(y) + char(7) + '\0';
    put32(f, 832 + 16 * size_t(p), start);
    put32(f, 836 + 16 * size_t(p), uint32_t(data.size()) - start);
    put16(f, 844 + 16 * size_t(p), 8);
    put16(f, 846 + 16 * size_t(p), 5);
  }
  f.replace(0, 4, "STCI");
  f[16] = 40;
  put32(f, 24, 256);
  put16(f, 28, pages);
  std::ofstream(path, std::ios::binary) << f + data;
  return path;
}

// Stepping through 1,000 pages, each shown and painted, with zoom at 4x against 1:1, in turns;
// ratio = zoomed time / 1:1 time (goal: at most 1.5).
void BM_StepPagesZoomedVsActual(benchmark::State& state) {
  app();
  QTemporaryDir settings;
  auto window = kestel::ui::CreateForms({settings.filePath("Kestel.ini").toStdString(), kFormats, std::string(KESTEL_BIN) + "/"});
  window->resize(640, 480);
  window->show();
  QApplication::processEvents();
  window->OpenFile(manyPagesPath(), kestel::LoadMode::Open, true);
  if (!window->pageView() || window->document().pictureInfo.PageCount < 1000) {
    state.SkipWithError("many-page picture not shown");
    return;
  }
  QWidget* viewport = window->pageView()->parentWidget();
  auto step = [&](int zoomSteps) {
    window->stepZoom(-1), window->stepZoom(-1), window->stepZoom(-1), window->stepZoom(-1);
    for (int i = 0; i < zoomSteps; ++i) window->stepZoom(1);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 1000; ++i) {
      window->NextPageBtnClick();
      viewport->repaint();
    }
    return double(clock.nsecsElapsed());
  };
  double actual = 0, zoomed = 0;
  for (auto _ : state) {
    actual = step(0);
    zoomed = step(3);  // 1, 2, 3, 4
    state.SetIterationTime((actual + zoomed) * 1e-9);
  }
  if (window->zoomFactor() != 4.0) state.SkipWithError("zoom not at 4x");
  state.counters["actual_ms"] = actual / 1e6;
  state.counters["zoom4_ms"] = zoomed / 1e6;
  state.counters["ratio"] = actual > 0 ? zoomed / actual : 0;
  state.counters["goal_ratio_max"] = 1.5;
}
BENCHMARK(BM_StepPagesZoomedVsActual)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

struct Folder {
  Folder() {
    for (int i = 0; i < 10000; ++i)
      std::ofstream(dir.filePath(QString("file%1.sti").arg(i * 7919 % 10007)).toStdString());
  }
  QTemporaryDir dir;
};
Folder& folder() {
  static Folder f;
  return f;
}

void BM_BareListing(benchmark::State& state) {
  const std::string path = folder().dir.path().toStdString();
  std::vector<kestel::DirEntry> entries;
  for (auto _ : state) {
    kestel::list_directory(path, entries);
    benchmark::DoNotOptimize(entries.data());
  }
}
BENCHMARK(BM_BareListing)->Unit(benchmark::kMillisecond);

void BM_FileListPanel(benchmark::State& state) {
  app();
  const std::string cwd = kestel::current_directory().value_or("/");
  kestel::set_current_directory(folder().dir.path().toStdString());
  kestel::ui::TCorvelPanel panel;
  for (auto _ : state) {
    panel.ReadFileNames();
    benchmark::DoNotOptimize(panel.count());
  }
  kestel::set_current_directory(cwd);
  if (panel.count() != 10001) state.SkipWithError("wrong count");
}
BENCHMARK(BM_FileListPanel)->Unit(benchmark::kMillisecond);

// Entering an archive of 100,000 members (a PAK, 100 folders of 1,000) against the archive
// host's listing of it alone: what the list adds (folders, items, sorting) to what any host
// pays. The goal is under a second in all.
struct BigArchive {
  BigArchive() {
    std::string data(12, '\0'), directory;
    auto put32 = [](std::string& s, size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
    };
    for (int i = 0; i < 100000; ++i) {
      std::string record(64, '\0');
      const std::string name = "dir" + std::to_string(i % 100) + "/member" + std::to_string(i);
      record.replace(0, name.size(), name);
      put32(record, 56, 12);
      directory += record;
    }
    data.replace(0, 4, "PACK");
    put32(data, 4, 12);
    put32(data, 8, uint32_t(directory.size()));
    path = dir.filePath("big.pak").toStdString();
    std::ofstream(path, std::ios::binary) << data + directory;
    modules.load(kestel::archive::modules_in(std::string(KESTEL_BIN) + "/"));
  }
  QTemporaryDir dir;
  std::string path;
  kestel::archive::ArchiveModules modules;
};
BigArchive& bigArchive() {
  static BigArchive a;
  return a;
}

void BM_ArchiveListing100k(benchmark::State& state) {
  BigArchive& a = bigArchive();
  const kestel::MappedFile mapping = kestel::MappedFile::map(a.path);
  size_t members = 0;
  for (auto _ : state)
    a.modules.visit(a.path, mapping.view(), [&](const kestel::archive::ArchiveListing& l,
                                                const kestel::archive::MemberReader&) { members = l.members.size(); });
  if (members != 100000) state.SkipWithError("wrong count");
}
BENCHMARK(BM_ArchiveListing100k)->Unit(benchmark::kMillisecond);

void BM_EnterArchive100k(benchmark::State& state) {
  app();
  BigArchive& a = bigArchive();
  kestel::ui::TCorvelPanel panel;
  panel.setArchiveModules(&a.modules);
  std::string error;
  for (auto _ : state) {
    if (!panel.EnterArchive(a.path, error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(panel.count());
  }
  if (panel.count() != 101) state.SkipWithError("wrong count");
}
BENCHMARK(BM_EnterArchive100k)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QStandardPaths::setTestModeEnabled(true);  // the file dialog keeps its state elsewhere
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
