// PNG images for the command-line tools: encoding pages (indexed with their whole palette and
// transparency, or true colour) and decoding images to import. No toolkit: the tools start in
// the time their own work takes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/picture/image.h"
#include "platform/bytes.h"

namespace kestel::png {

// The host's page image, which the encoder writes and the decoder fills.
using Colour = kestel::Colour;
using Layout = kestel::ImageLayout;
using Image = kestel::Image;
using kestel::kMaxImageBytes;

// An ancillary chunk written with the image, in the order given at its place.
struct Chunk {
  enum class Place : uint8_t { AfterHeader, BeforeImage, AfterImage };
  std::array<char, 4> type{};
  std::vector<uint8_t> data;
  Place place = Place::BeforeImage;
};

// Which row filters the encoder may choose among. Palette images compress best unfiltered;
// Adaptive tries all five per row.
enum class Filters : uint8_t { None, Sub, Up, Adaptive };

struct EncodeOptions {
  // zlib level 0-9; -1 the tools' default (the fastest whose output stays within a tenth of
  // the sizes the tools have always written).
  int level = -1;
  // Unset: None for palette images, Adaptive for true colour.
  bool filters_set = false;
  Filters filters = Filters::None;
  std::vector<Chunk> chunks;
};

// The encoded file, in the one block the encoder wrote it into: written out from here without
// a further copy.
class Encoded {
 public:
  const uint8_t* data() const { return bytes_.get(); }
  size_t size() const { return size_; }
  ByteView view() const { return {data(), size_}; }
  bool empty() const { return size_ == 0; }

 private:
  friend bool encode(const Image&, const EncodeOptions&, Encoded&, std::string&);
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> bytes_;
  size_t size_ = 0;
};

bool encode(const Image& image, const EncodeOptions& options, Encoded& out, std::string& error);

enum class DecodeTo : uint8_t {
  Rgba,    // every image as Rgba
  Native,  // 8-bit palette images as Indexed (palette with tRNS folded in), others Rgb or Rgba
};

// Decodes untrusted bytes; false with error set for anything that is not a whole, valid PNG
// within kMaxImageBytes. 16-bit samples are reduced to 8, grey expanded; no gamma is applied.
bool decode(ByteView bytes, Image& out, std::string& error, DecodeTo to = DecodeTo::Rgba);

// The chunks of a PNG file in order, each type with its data; empty when the signature or a
// chunk's length does not fit the bytes (checksums are not checked).
struct ChunkView {
  std::array<char, 4> type{};
  ByteView data;
};
std::vector<ChunkView> chunks_of(ByteView png);

}  // namespace kestel::png
