// kestel-samples OUTDIR: writes a demo folder with a picture of every format the plug-ins
// read and WAD, PAK and SLF archives holding some of them. STI and Doom pictures are made
// through their plug-ins' own writers, the others by the byte writers.
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "files/save.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "tools/samples/drawing.h"
#include "tools/samples/writers.h"
#include "host/picture/picplugins.h"
#include "host/picture/picture_session.h"

namespace {

using namespace kestel;
using namespace kestel::samples;

// The frame counts, file names and palettes told here are kept in step by hand with the functions
// below and with the files main writes.
const char kReadme[] =
    "Kestel demo pictures. Every picture shows the same drawing: red top left, green top right,\n"
    "blue bottom left, white bottom right, a round hole in the middle and one dark mark along\n"
    "the top per frame (frame 0 has one). Where the format has a key colour the hole is\n"
    "transparent. Gangsters sprites have no palette and show as greys; plain.frm uses the\n"
    "built-in Fallout palette (greys), hero.frm its palette file hero.pal.\n"
    "  ship.r16      Shadow Watch R16, 15-bit colour, key colour magenta\n"
    "  walker.spr    Gangsters sprite, 4 frames\n"
    "  title.rix     Fallout RIX, 8-bit with its own palette\n"
    "  hero.frm      Fallout FRM, 3 frames, palette file hero.pal\n"
    "  plain.frm     Fallout FRM, 2 frames, built-in palette\n"
    "  tiles16.sti   STI 16-bit\n"
    "  anim.sti      STI 8-bit, 4 pages with transparent runs and displacements\n"
    "  imp.lmp       Doom picture (patch) with offsets, built-in palette\n"
    "  demo.wad, demo.pak, demo.slf   archives holding some of the pictures above\n";

// Names the failing path on stderr and returns false; main carries on with the other files and
// turns any false into exit status 1.
bool save(const std::string& dir, const std::string& name, const Bytes& bytes) {
  if (write_file_replacing(path_join(dir, name), bytes.data(), bytes.size())) return true;
  std::fprintf(stderr, "kestel-samples: %s cannot be written\n", path_join(dir, name).c_str());
  return false;
}

// Maps each ink of draw() to a palette index. at() throws for an ink the map lacks, so a map
// passed in has to name all six inks, as the ones below do.
IndexedFrame indexed(int width, int height, int frame, const std::map<Ink, uint8_t>& index) {
  IndexedFrame f{uint16_t(width), uint16_t(height), {}};
  for (Ink ink : draw(width, height, frame)) f.pixels.push_back(index.at(ink));
  return f;
}

// The hole's word is the key itself: 31 | 31 << 10 is 0x7C1F, that is blue 31, green 0, red 31.
// The mark 0x0842 has 2 in each component, a near black that cannot be taken for the key.
Bytes ship_r16() {
  // Words: blue in bits 0-4, green 5-9, red 10-14; the key is magenta (components 31, 0, 31).
  const std::map<Ink, uint16_t> word = {{Ink::Red, 31 << 10}, {Ink::Green, 31 << 5}, {Ink::Blue, 31},
                                        {Ink::White, 0x7FFF}, {Ink::Mark, 0x0842}, {Ink::Hole, 31 | 31 << 10}};
  std::vector<uint16_t> words;
  for (Ink ink : draw(64, 48, 0)) words.push_back(word.at(ink));
  // r16 does not compare the word count with the size, so these must be the numbers given to
  // draw() above: 64 * 48 = 3072 words.
  return r16(64, 48, words, {31, 0, 31});
}

// With no palette in the format the pixel bytes are the shades themselves. The six values differ,
// so the hole (50) stays apart from the mark (0) even without transparency.
Bytes walker_spr() {
  const std::map<Ink, uint8_t> grey = {{Ink::Red, 200}, {Ink::Green, 150}, {Ink::Blue, 100},
                                       {Ink::White, 255}, {Ink::Mark, 0}, {Ink::Hole, 50}};
  std::vector<IndexedFrame> frames;
  for (int k = 0; k < 4; ++k) frames.push_back(indexed(40, 32, k, grey));
  return gangsters_sprite(frames);
}

// Entry 0 is the FRM key colour (63 -> 252), then red, green, blue, white, dark, yellow.
Palette64 demo_palette() {
  // Zeroed first: the seven colours below fill 21 of the 768 bytes, and entries 7 to 255 stay
  // black.
  Palette64 p{};
  // White is 60 and not 63, which keeps entry 4 a different colour from the key in entry 0.
  const uint8_t colours[][3] = {{63, 63, 63}, {63, 0, 0}, {0, 63, 0}, {0, 0, 63}, {60, 60, 60}, {4, 4, 4}, {63, 63, 0}};
  for (size_t i = 0; i < std::size(colours); ++i)
    for (size_t c = 0; c < 3; ++c) p[i * 3 + c] = colours[i][c];
  return p;
}

// Indices into demo_palette(), so a change of the colour order there has to be made here too.
const std::map<Ink, uint8_t> kDemoIndex = {{Ink::Red, 1}, {Ink::Green, 2}, {Ink::Blue, 3},
                                           {Ink::White, 4}, {Ink::Mark, 5}, {Ink::Hole, 0}};

Bytes title_rix() {
  std::map<Ink, uint8_t> index = kDemoIndex;
  index[Ink::Hole] = 6;  // RIX has no key colour: the hole is yellow
  return rix(indexed(80, 60, 0, index), demo_palette());
}

// The frames hold indices only; main writes the colours beside them as hero.pal, from the same
// demo_palette() that kDemoIndex points into.
Bytes hero_frm() {
  std::vector<IndexedFrame> frames;
  for (int k = 0; k < 3; ++k) frames.push_back(indexed(48, 40, k, kDemoIndex));
  return frm(frames);
}

Bytes plain_frm() {
  // Greys and black of the built-in palette; entry 0 is its key colour.
  const std::map<Ink, uint8_t> index = {{Ink::Red, 1}, {Ink::Green, 5}, {Ink::Blue, 10},
                                        {Ink::White, 220}, {Ink::Mark, 228}, {Ink::Hole, 0}};
  return frm({indexed(48, 40, 0, index), indexed(48, 40, 1, index)});
}

// Gives the drawing as RGBA for the plug-ins' writers. The pointer advances four bytes per ink
// with no row stride, so it counts on rows without padding: 48 by 40 fills 7680 bytes.
Image drawn_image(int width, int height, int frame, bool hole_transparent) {
  Image image;
  image.allocate(width, height, ImageLayout::Rgba);
  const std::vector<Ink> inks = draw(width, height, frame);
  uint8_t* dst = image.pixels.data();
  for (Ink ink : inks) {
    Colour c;
    switch (ink) {
      case Ink::Red: c = {255, 0, 0, 255}; break;
      case Ink::Green: c = {0, 255, 0, 255}; break;
      case Ink::Blue: c = {0, 0, 255, 255}; break;
      case Ink::White: c = {255, 255, 255, 255}; break;
      case Ink::Mark: c = {24, 24, 24, 255}; break;
      case Ink::Hole: c = hole_transparent ? Colour{0, 0, 0, 0} : Colour{255, 255, 0, 255}; break;
    }
    *dst++ = c.red;
    *dst++ = c.green;
    *dst++ = c.blue;
    *dst++ = c.alpha;
  }
  return image;
}

// The picture made, saved as name in dir (its bytes also in bytes), or the failure told.
bool keep(PictureSession& picture, const std::optional<std::string>& failure, const std::string& dir,
          const std::string& name, Bytes& bytes) {
  bool ok = !failure;
  if (ok) {
    // This is only a view of the picture, so the bytes are copied before discardChanges() below.
    // The caller still needs them for the archives. After a failure the caller's bytes are left as
    // they were.
    const ByteView image = picture.bytes();
    bytes.assign(image.data(), image.data() + image.size());
    ok = save(dir, name, bytes);
  } else {
    std::fprintf(stderr, "kestel-samples: %s: %s\n", name.c_str(), failure->c_str());
  }
  picture.discardChanges();
  return ok;
}

// STI pictures through the plug-in's CreatePicture and CreatePage.
bool write_sti(const PicPlugins& plugins, const std::string& dir, const std::string& name, bool eight_bit,
               Bytes& bytes) {
  PictureSession picture(&plugins);
  std::optional<std::string> failure = picture.create("*.sti", eight_bit ? 1 : 0, name);
  const int pages = eight_bit ? 4 : 1;
  // The first failure ends the loop, and keep() then reports it and writes no file, so a picture
  // with only some of its pages is never saved.
  for (int k = 0; !failure && k < pages; ++k) {
    PageSpec request;
    // In the 8-bit picture x goes -24, -22, -20, -18 over the four pages while y stays -40, so a
    // reader that ignores displacements shows no movement. The 16-bit page stays at 0, 0, and its
    // hole is opaque yellow.
    request.disp_x = eight_bit ? -24 + 2 * k : 0;
    request.disp_y = eight_bit ? -40 : 0;
    failure = picture.insertImage(eight_bit ? drawn_image(48, 40, k, true) : drawn_image(64, 48, 0, false), request);
  }
  return keep(picture, failure, dir, name, bytes);
}

// A Doom picture through the plug-in's CreatePicture and CreatePage, each colour the nearest
// of the built-in palette.
bool write_doom(const PicPlugins& plugins, const std::string& dir, const std::string& name, Bytes& bytes) {
  PictureSession picture(&plugins);
  std::optional<std::string> failure = picture.create("*.lmp", 0, name);
  if (!failure) {
    PageSpec request;
    // Half the width and the whole height of the 48 by 40 drawing, negated.
    request.disp_x = -24;
    request.disp_y = -40;
    failure = picture.insertImage(drawn_image(48, 40, 0, true), request);
  }
  return keep(picture, failure, dir, name, bytes);
}

}  // namespace

const char kUsage[] = "Usage: kestel-samples OUTDIR [--formats DIR]\n";

// Returns 0 when everything was written or help was asked for, 1 when something could not be made
// or written, and 2 for a bad command line.
int main(int argc, char** argv) {
  // Options are options wherever they stand, so that neither --help nor a mistyped option
  // becomes the name of a folder full of samples; "--" ends them for a folder named "-x".
  std::optional<std::string> dir, formats_option;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options && (arg == "--help" || arg == "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (options && arg == "--") {
      options = false;
    } else if (options && arg == "--formats" && i + 1 < argc && !formats_option) {
      // The next argument is taken as the value whatever it looks like, even with a leading dash.
      // A --formats that comes last or a second time fails the test above and is reported as an
      // unknown option.
      formats_option = argv[++i];
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      // A lone "-" does not get here, as the size test lets it through to be the folder name.
      std::fprintf(stderr, "kestel-samples: unknown option %s\n%s", arg.c_str(), kUsage);
      return 2;
    } else if (!dir) {
      dir = arg;
    } else {
      // A second folder name clears the first, so the check after the loop prints the usage
      // instead of picking one of the two.
      dir.reset();
      break;
    }
  }
  if (!dir || dir->empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (!make_directories(*dir)) {
    std::fprintf(stderr, "kestel-samples: %s cannot be made\n", dir->c_str());
    return 1;
  }
  std::string formats = executable_directory() + "Formats/";
  if (formats_option) {
    formats = *formats_option;
    // The empty test has to come first, since back() on an empty string is undefined.
    if (formats.empty() || formats.back() != '/') formats += '/';
  }
  const PicPlugins plugins(formats);

  // Kept in variables because the same bytes go both into single files and into the archives.
  const Bytes ship = ship_r16(), walker = walker_spr(), hero = hero_frm(), title = title_rix();
  Bytes anim, tiles, imp;
  // sizeof counts the terminating zero of the text; the - 1 keeps it out of the file.
  bool ok = save(*dir, "README.txt", Bytes(kReadme, kReadme + sizeof kReadme - 1));
  // save() stands to the left of &&, so it runs even when ok is already false: one failed file
  // does not stop the others.
  ok = save(*dir, "ship.r16", ship) && ok;
  ok = save(*dir, "walker.spr", walker) && ok;
  ok = save(*dir, "title.rix", title) && ok;
  ok = save(*dir, "hero.frm", hero) && ok;
  ok = save(*dir, "hero.pal", frm_palette(demo_palette())) && ok;
  ok = save(*dir, "plain.frm", plain_frm()) && ok;
  // These three calls fill tiles, anim and imp, so they have to run before the member lists copy
  // them. If a picture cannot be made its bytes stay empty, and the archives then hold an empty
  // member.
  ok = write_sti(plugins, *dir, "tiles16.sti", false, tiles) && ok;
  ok = write_sti(plugins, *dir, "anim.sti", true, anim) && ok;
  ok = write_doom(plugins, *dir, "imp.lmp", imp) && ok;

  const Bytes readme = {'d', 'e', 'm', 'o', '\n'};
  // WAD names have room for 8 characters: "HERO.FRM" just fits, and walker.spr is shortened to
  // "WALK.SPR".
  const std::vector<Member> in_wad = {{"SHIP.R16", ship}, {"WALK.SPR", walker}, {"ANIM.STI", anim},
                                      {"HERO.FRM", hero}, {"IMPA0", imp}, {"README", readme}};
  const std::vector<Member> in_pak = {{"pics/ship.r16", ship}, {"pics/anim.sti", anim},
                                      {"pics/title.rix", title}, {"readme.txt", readme}};
  const std::vector<Member> in_slf = {{"ANIMS\\ANIM.STI", anim}, {"TILES\\TILES16.STI", tiles},
                                      {"readme.txt", readme}};
  ok = save(*dir, "demo.wad", wad(in_wad)) && ok;
  ok = save(*dir, "demo.pak", pak(in_pak)) && ok;
  ok = save(*dir, "demo.slf", slf(in_slf)) && ok;
  if (ok) std::printf("Samples written to %s\n", dir->c_str());
  return ok ? 0 : 1;
}
