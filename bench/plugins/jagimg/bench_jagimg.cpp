// Decoding and encoding STI pages through the built plug-in's exports, each against a baseline
// timed in the same benchmark: decoding against memcpy of as many bytes into the same row
// buffer, CreatePage against a plain encoder that searches all 255 entries for every pixel
// (whose output must match byte for byte). The counter "ratio" is plug-in time / baseline time
// for decoding and baseline time / plug-in time (the speed-up) for encoding.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>

#include "testing/fixtures/sti.h"
#include "testing/picture_plugin.h"
#include "host/picture/kestelapi.h"

using namespace jagtest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 640, kHeight = 480;

kestel::test::PicturePlugin& plugin() {
  static kestel::test::PicturePlugin* e = [] {
    auto* x = new kestel::test::PicturePlugin("jagimg", KESTEL_BIN);
    if (!x->is_loaded() || !x->GetPluginInfo) {
      fprintf(stderr, "cannot load jagimg: %s\n", x->error.c_str());
      std::exit(1);
    }
    x->GetPluginInfo(0, kestel::host_services());
    return x;
  }();
  return *e;
}

bool open(const Bytes& file, PictureInfo& info) {
  if (!kestel::CopyIntoFileImage(file.data(), int32_t(file.size()))) return false;
  const kestel::FileImage& f = kestel::file_image();
  info = PictureInfo{};
  return plugin().IsPicture("", f.address, f.length) &&
         plugin().OpenPicture(f.address, f.length, &info);
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Decodes page 0 into one row buffer, then copies as many bytes with memcpy into it.
void decode_against_memcpy(benchmark::State& state, const Bytes& file, int bytes_per_pixel) {
  PictureInfo info;
  if (!open(file, info)) return state.SkipWithError("cannot open");
  const size_t row_bytes = size_t(kWidth) * bytes_per_pixel;
  std::vector<uint8_t> row(row_bytes), source(row_bytes * kHeight);
  std::mt19937 rng(1);
  for (auto& b : source) b = uint8_t(rng());
  Clock::duration plug{}, copy{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    PageInfo page{};
    plugin().OpenPage(0, &page);
    for (int y = 0; y < page.Height; ++y) plugin().GetLine(row.data(), page.Width);
    benchmark::DoNotOptimize(row.data());
    auto t1 = Clock::now();
    for (int y = 0; y < kHeight; ++y) memcpy(row.data(), source.data() + y * row_bytes, row_bytes);
    benchmark::DoNotOptimize(row.data());
    benchmark::ClobberMemory();
    auto t2 = Clock::now();
    plug += t1 - t0;
    copy += t2 - t1;
  }
  state.counters["plugin_us"] = seconds(plug) * 1e6 / double(state.iterations());
  state.counters["memcpy_us"] = seconds(copy) * 1e6 / double(state.iterations());
  state.counters["ratio"] = seconds(plug) / seconds(copy);
}

void BM_DecodeSti16(benchmark::State& state) {
  std::vector<uint16_t> words(size_t(kWidth) * kHeight);
  std::mt19937 rng(2);
  for (auto& w : words) w = uint16_t(rng());
  decode_against_memcpy(state, sti16(kWidth, kHeight, words), 2);
}

// A sprite-like page: per row a transparent margin, a body of literal runs with transparent
// holes, and a transparent margin; about half of all pixels are transparent.
Page sprite_page(int& transparent) {
  Page p{kWidth, kHeight, 0, 0, {}};
  transparent = 0;
  std::mt19937 rng(3);
  for (int y = 0; y < kHeight; ++y) {
    int x = 0;
    auto skip = [&](int n) {
      transparent += n;
      for (x += n; n > 0; n -= 127) p.data.push_back(uint8_t(0x80 + std::min(n, 127)));
    };
    auto literal = [&](int n) {
      for (x += n; n > 0; n -= 127) {
        int l = std::min(n, 127);
        p.data.push_back(uint8_t(l));
        for (int i = 0; i < l; ++i) p.data.push_back(uint8_t(1 + rng() % 255));
      }
    };
    skip(100 + int(rng() % 40));
    while (x < kWidth - 140) {
      literal(40 + int(rng() % 60));
      skip(15 + int(rng() % 30));
    }
    skip(kWidth - x);
    p.data.push_back(0);
  }
  return p;
}

void BM_DecodeSti8Sprite(benchmark::State& state) {
  Bytes pal(768);
  for (size_t i = 0; i < pal.size(); ++i) pal[i] = uint8_t(i);
  int transparent = 0;
  const Page page = sprite_page(transparent);
  decode_against_memcpy(state, sti8(pal, {page}), 1);
  state.counters["transparent"] = double(transparent) / (kWidth * kHeight);
}

// The reference encoder: the same row form, each visible pixel matched by the plain search.
Bytes reference_encode(const Bytes& pal, const std::vector<Bytes>& rows, int width, uint32_t key) {
  Bytes out;
  auto rgb = [](const uint8_t* p) { return uint32_t(p[2]) << 16 | p[1] << 8 | p[0]; };
  auto nearest = [&](const uint8_t* p) {
    int best = 1 << 30, index = 0;
    for (int i = 255; i >= 1; --i) {
      int dr = pal[3 * i] - p[2], dg = pal[3 * i + 1] - p[1], db = pal[3 * i + 2] - p[0];
      int d = dr * dr + dg * dg + db * db;
      if (d < best) best = d, index = i;
    }
    return uint8_t(index);
  };
  for (const Bytes& row : rows) {
    int x = 0;
    for (;;) {
      while (x < width && rgb(&row[3 * x]) == key) {
        int t = 0;
        while (x < width && t < 127 && rgb(&row[3 * x]) == key) ++t, ++x;
        out.push_back(uint8_t(128 + t));
      }
      size_t count_at = out.size();
      out.push_back(0);
      int l = 0;
      while (x < width && l < 127 && rgb(&row[3 * x]) != key)
        out.push_back(nearest(&row[3 * x])), ++x, ++l;
      out[count_at] = uint8_t(l);
      if (l && x >= width) out.push_back(0);
      if (x >= width) break;
    }
  }
  return out;
}

// CreatePage of one 640x480 page into a picture with a full palette and one small page.
void create_against_reference(benchmark::State& state, const std::vector<Bytes>& rows,
                              uint32_t key) {
  Bytes pal(768);
  std::mt19937 rng(4);
  for (auto& c : pal) c = uint8_t(rng());
  const Bytes file = sti8(pal, {Page{1, 1, 0, 0, {0x01, 0x05, 0x00}}});
  std::vector<const uint8_t*> pointers;
  for (const Bytes& r : rows) pointers.push_back(r.data());
  PageInfo page{
      kWidth, kHeight, 0, 0, int32_t(key >> 16), int32_t(key >> 8 & 0xFF), int32_t(key & 0xFF)};

  Clock::duration plug{}, reference{};
  Bytes expected, produced;
  for (auto _ : state) {
    PictureInfo info;
    if (!open(file, info)) return state.SkipWithError("cannot open");
    auto t0 = Clock::now();
    int32_t ok = plugin().CreatePage(1, pointers.data(), &page);
    auto t1 = Clock::now();
    expected = reference_encode(pal, rows, kWidth, key);
    auto t2 = Clock::now();
    if (!ok) return state.SkipWithError("CreatePage failed");
    plug += t1 - t0;
    reference += t2 - t1;
  }
  const kestel::FileImage& f = kestel::file_image();
  const size_t data = 832 + 2 * 16 + 3;
  produced.assign(f.address + data, f.address + f.length);
  if (produced != expected) return state.SkipWithError("output differs from the reference encoder");
  state.counters["plugin_ms"] = seconds(plug) * 1e3 / double(state.iterations());
  state.counters["reference_ms"] = seconds(reference) * 1e3 / double(state.iterations());
  state.counters["ratio"] = seconds(reference) / seconds(plug);
}

void BM_CreatePagePhoto(benchmark::State& state) {
  // 40 x 30 blocks of 16 x 16 pixels, each of its own base colour with 16 variations: about
  // 20,000 distinct colours.
  std::vector<Bytes> rows(kHeight, Bytes(kWidth * 3));
  std::mt19937 rng(5);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = &rows[y][3 * x];
      const int bx = x / 16, by = y / 16, n = int(rng() % 16);
      p[2] = uint8_t(bx * 6 + (n & 3));
      p[1] = uint8_t(by * 8);
      p[0] = uint8_t((bx + by) * 3 + (n >> 2));
    }
  state.counters["colours"] = [&] {
    std::vector<bool> seen(1 << 24);
    int n = 0;
    for (auto& r : rows)
      for (int x = 0; x < kWidth; ++x) {
        uint32_t c = uint32_t(r[3 * x + 2]) << 16 | r[3 * x + 1] << 8 | r[3 * x];
        if (!seen[c]) seen[c] = true, ++n;
      }
    return double(n);
  }();
  create_against_reference(state, rows, 0xFF00FF);
}

void BM_CreatePageSprite(benchmark::State& state) {
  // 60 colours in blobs, half of the pixels the key colour.
  std::vector<Bytes> rows(kHeight, Bytes(kWidth * 3));
  uint8_t colours[60][3];
  std::mt19937 rng(6);
  for (auto& c : colours) c[0] = uint8_t(rng()), c[1] = uint8_t(rng()), c[2] = uint8_t(rng());
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = &rows[y][3 * x];
      if ((x / 20 + y / 16) % 2) {
        p[0] = 0xFF, p[1] = 0x00, p[2] = 0xFF;  // key, stored as blue, green, red
      } else {
        const uint8_t* c = colours[(x / 7 + y / 5 + int(rng() % 3)) % 60];
        p[0] = c[0], p[1] = c[1], p[2] = c[2];
      }
    }
  create_against_reference(state, rows, 0xFF00FF);
}

BENCHMARK(BM_DecodeSti16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeSti8Sprite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CreatePagePhoto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreatePageSprite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
