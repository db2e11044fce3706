// Decoding one page through a plug-in's exports against memcpy of the same output bytes, timed
// in the same run: the reported "vs_memcpy" is plug-in time / memcpy time.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "testing/picture_plugin.h"

namespace kestel::bench {

class PageBuffer {
 public:
  explicit PageBuffer(size_t size)
      : data_(static_cast<uint8_t*>(std::aligned_alloc(4096, (size + 4095) / 4096 * 4096))) {}
  ~PageBuffer() { std::free(data_); }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  uint8_t* data() { return data_; }

 private:
  uint8_t* data_;
};

// Opens `file` under `name`, then per iteration reads page 0 row by row into a page buffer
// (as the viewer fills a bitmap) and, separately timed, memcpys as many bytes.
inline void page_vs_memcpy(benchmark::State& state, const std::string& plugin_name,
                           const char* name, std::vector<uint8_t> file, int bytes_per_pixel) {
  const test::PicturePlugin p(plugin_name, KESTEL_BIN);
  if (!p.IsPicture || !p.OpenPicture || !p.OpenPage || !p.GetLine) {
    state.SkipWithError("plug-in not found");
    return;
  }
  PictureInfo info{};
  int32_t size = int32_t(file.size());
  if (!p.IsPicture(name, file.data(), size) || !p.OpenPicture(file.data(), size, &info)) {
    state.SkipWithError("picture refused");
    return;
  }
  PageInfo page{};
  if (p.OpenPage(0, &page) != 0) {
    state.SkipWithError("page refused");
    return;
  }
  size_t stride = size_t(page.Width) * bytes_per_pixel;
  size_t bytes = stride * size_t(page.Height);
  // Page-aligned buffers: with source and destination a few bytes apart modulo 4 KiB, memcpy
  // runs several times slower (store-to-load aliasing) and the baseline would flatter us.
  PageBuffer out(bytes), source(bytes), copy(bytes);
  std::memset(source.data(), 0x5A, bytes);
  std::memset(copy.data(), 0, bytes);
  std::memset(out.data(), 0, bytes);
  using clock = std::chrono::steady_clock;
  double plugin_s = 0, memcpy_s = 0;
  for (auto _ : state) {
    auto t0 = clock::now();
    p.OpenPage(0, &page);
    for (int32_t y = 0; y < page.Height; ++y) p.GetLine(out.data() + stride * y, page.Width);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    auto t1 = clock::now();
    std::memcpy(copy.data(), source.data(), bytes);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    auto t2 = clock::now();
    double d = std::chrono::duration<double>(t1 - t0).count();
    plugin_s += d;
    memcpy_s += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(d);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
  state.counters["vs_memcpy"] = memcpy_s > 0 ? plugin_s / memcpy_s : 0;
}

}  // namespace kestel::bench
