/*
 * Builds small JPEG, PNG and catalog fixtures on disk, runs them through the preview code and
 * checks the pixels, sizes or error texts that come back. In most image tests a fixture is encoded
 * in memory, written to a temporary directory and previewed, and the returned data URL is decoded
 * again, so the checks see what a caller would receive. Failures arrive as AppError and are
 * compared by their exact text. Later tests cover state that a Previewer keeps between calls, its
 * trimming thread, and the two commands as reached through the dispatcher.
 */
#include "commands/local_preview.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "catalog/db.h"
#include "error/app_error.h"
#include "support/command_harness.h"
#include "support/host_process.h"
#include "support/image_fixtures.h"
#include "support/thread_refusals.h"
#include "runtime/thread_pool.h"
#include "runtime/threads.h"

namespace qv::commands {
namespace {

using test::ByteVec;
using test::Pixels;
using test::Rgb;

// Any two of these differ by at least 180 in some channel, far beyond the 24 that expect_near
// allows, so a swapped or mirrored quadrant cannot pass for the right one.
constexpr Rgb kRed{220, 20, 20}, kGreen{20, 200, 20}, kBlue{20, 20, 220}, kWhite{240, 240, 240};

// GoogleTest builds a new fixture for each test, so kept buffers carry over between the cases of
// one test but not from one test to the next.
class LocalPreviewTest : public ::testing::Test {
 protected:
  // Loops pass the same name for case after case and count on the new bytes replacing the old
  // file. The name's extension matters, because the previewer checks it before opening anything.
  std::string put(const std::string& name, const ByteVec& bytes) {
    const auto p = dir_ / name;
    test::write_file(p, bytes);
    return p.string();
  }
  std::string preview(const std::string& path, std::uint32_t edge) { return previewer_.preview(path, edge); }
  // Turns a failure into its text so that it can be compared in one line. A preview that succeeds
  // gives "(no error)", which matches no expected message, and an exception of another type passes
  // through and fails the test.
  std::string error_of(const std::string& path, std::uint32_t edge) {
    try {
      previewer_.preview(path, edge);
    } catch (const AppError& e) {
      return e.what();
    }
    return "(no error)";
  }

  // Declared before the previewer and so destroyed after it: the directory outlives the object
  // that reads from it.
  test::TempDir dir_;
  Previewer previewer_;
};

// JPEG is lossy, so colours are compared per channel with a tolerance: 220 matches 196 to 244. The
// casts to int make the message show channel values as numbers, not characters.
void expect_near(Rgb got, Rgb want, const std::string& where) {
  const auto close = [](int a, int b) { return std::abs(a - b) <= 24; };
  EXPECT_TRUE(close(got.r, want.r) && close(got.g, want.g) && close(got.b, want.b))
      << where << ": got (" << int(got.r) << "," << int(got.g) << "," << int(got.b) << ") want (" << int(want.r)
      << "," << int(want.g) << "," << int(want.b) << ")";
}

TEST(PreviewPaths, ExtensionDecidesBeforeTheFileIsTouched) {
  // None of these files exist: "unsupported" shows the file was not looked at, the system's text
  // that it was.
  const std::string missing = "No such file or directory (os error 2)";
  // Only the last extension of the last path component counts, in any letter case: "a.jpg.mov" is
  // refused and "x.y/d.jpg" accepted. A name that is just ".jpg" has no extension, and neither has
  // the ".." after "dir.jpg/".
  const struct {
    const char* path;
    std::string want;
  } cases[] = {
      {"/nowhere/a.cr3", "unsupported"},   {"/nowhere/a.mp4", "unsupported"},  {"/nowhere/a.heic", "unsupported"},
      {"/nowhere/a.jpg.mov", "unsupported"}, {"/nowhere/noext", "unsupported"}, {"/nowhere/.jpg", "unsupported"},
      {"/nowhere/a.", "unsupported"},      {"", "unsupported"},                {"/nowhere/dir.jpg/..", "unsupported"},
      {"/nowhere/A.JPG", missing},         {"/nowhere/b.Jpeg", missing},       {"/nowhere/c.PNG", missing},
      {"/nowhere/x.y/d.jpg", missing},
  };
  Previewer previewer;
  for (const auto& c : cases) {
    std::string got = "(no error)";
    try {
      previewer.preview(c.path, 256);
    } catch (const AppError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.want) << c.path;
  }
}

TEST(PreviewPaths, DataUrlIsPaddedStandardBase64) {
  // One, two and three input bytes cover both padding lengths and none. The bytes fb ff split into
  // the 6-bit values 62, 63 and 60, giving "+/8=", which tells the standard alphabet from the
  // URL-safe one with its "-" and "_". Empty input leaves the bare prefix.
  const struct {
    std::string in, out;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xfb\xff", "+/8="}};
  for (const auto& c : cases) {
    const ByteVec bytes(c.in.begin(), c.in.end());
    EXPECT_EQ(jpeg_data_url(bytes), "data:image/jpeg;base64," + c.out);
  }
}

TEST_F(LocalPreviewTest, FitsTheUprightImageIntoTheSquare) {
  // The longer upright side becomes the edge and the other follows in proportion. Orientation 6
  // turns 4000 x 3000 into 3000 x 4000, and 3000 * 256 / 4000 gives 192 x 256. Edge 0 still yields
  // 1 x 1, since neither side may drop below one pixel.
  const struct {
    std::uint32_t w, h, orientation, edge, want_w, want_h;
  } cases[] = {
      {4000, 3000, 6, 256, 192, 256},  // rotated before fitting
      {4000, 3000, 1, 256, 256, 192},
      {3000, 4000, 8, 512, 512, 384},
      {100, 50, 1, 400, 400, 200},  // enlarged to touch the square
      {100, 50, 1, 0, 1, 1},
      {40, 10, 1, 10, 10, 3},  // 2.5 rounds away from zero
      {1, 1, 1, 7, 7, 7},
  };
  for (const auto& c : cases) {
    // A flat grey picture is enough here, because only the dimensions are checked.
    const auto file = test::with_exif(test::make_jpeg(Pixels::filled(c.w, c.h, 3, 128), 80),
                                      test::orientation_tiff(c.orientation));
    const auto d = test::decode_preview(preview(put("fit.jpg", file), c.edge));
    EXPECT_EQ(d.pixels.width, c.want_w) << c.w << "x" << c.h << " o" << c.orientation << " edge " << c.edge;
    EXPECT_EQ(d.pixels.height, c.want_h) << c.w << "x" << c.h << " o" << c.orientation << " edge " << c.edge;
  }
}

// The upright scene is 64 × 32: red, green over blue, white. Each case stores it the way a camera
// with that orientation would; the preview must give the scene back.
TEST_F(LocalPreviewTest, EveryOrientationComesOutUpright) {
  // Orientations 5 to 8 swap width and height, so those scenes are stored 32 wide and 64 tall.
  // Orientation 6 asks for a quarter turn clockwise: the stored bottom left, red, moves to the top
  // left, and the stored top left, green, moves to the top right.
  const struct {
    std::uint32_t orientation;
    bool stored_tall;
    Rgb tl, tr, bl, br;
  } cases[] = {
      {1, false, kRed, kGreen, kBlue, kWhite},  {2, false, kGreen, kRed, kWhite, kBlue},
      {3, false, kWhite, kBlue, kGreen, kRed},  {4, false, kBlue, kWhite, kRed, kGreen},
      {5, true, kRed, kBlue, kGreen, kWhite},   {6, true, kGreen, kWhite, kRed, kBlue},
      {7, true, kWhite, kGreen, kBlue, kRed},   {8, true, kBlue, kRed, kWhite, kGreen},
  };
  for (const auto& c : cases) {
    // The orientation has to be read from TIFF data in either byte order.
    for (const bool little : {true, false}) {
      const auto stored = c.stored_tall ? Pixels::quadrants(32, 64, c.tl, c.tr, c.bl, c.br)
                                        : Pixels::quadrants(64, 32, c.tl, c.tr, c.bl, c.br);
      const auto file = test::with_exif(test::make_jpeg(stored), test::orientation_tiff(c.orientation, little));
      // Edge 64 equals the longer side, so nothing is scaled and the sample points below can be
      // given in scene coordinates.
      const auto d = test::decode_preview(preview(put("o.jpg", file), 64));
      const std::string where = "orientation " + std::to_string(c.orientation);
      // Fatal on a wrong size, because the samples below would otherwise fall outside the picture.
      ASSERT_EQ(d.pixels.width, 64u) << where;
      ASSERT_EQ(d.pixels.height, 32u) << where;
      // The four points lie at least 8 pixels from the seams at x = 32 and y = 16, clear of the
      // colour bleeding that JPEG causes along sharp edges.
      expect_near(d.pixels.rgb_at(8, 8), kRed, where + " top left");
      expect_near(d.pixels.rgb_at(56, 8), kGreen, where + " top right");
      expect_near(d.pixels.rgb_at(8, 24), kBlue, where + " bottom left");
      expect_near(d.pixels.rgb_at(56, 24), kWhite, where + " bottom right");
    }
  }
}

TEST_F(LocalPreviewTest, OrientationThatCannotBeUsedLeavesThePictureAsStored) {
  const auto scene = test::make_jpeg(Pixels::quadrants(64, 32, kRed, kGreen, kBlue, kWhite));
  auto damaged = test::orientation_tiff(6);
  // Fourteen bytes have room for the 8-byte TIFF header and the 2-byte entry count, but not for a
  // whole 12-byte entry, so a reader that trusts the count would run past the end.
  damaged.resize(14);  // the IFD announces entries that are not there
  // Orientation is defined for 1 to 8, so 0 and 9 lie just outside. The last case holds 6/1, a
  // usable number in the wrong field type, and must be ignored like the rest.
  const struct {
    const char* what;
    ByteVec file;
  } cases[] = {
      {"orientation 0", test::with_exif(scene, test::orientation_tiff(0))},
      {"orientation 9", test::with_exif(scene, test::orientation_tiff(9))},
      {"damaged EXIF", test::with_exif(scene, damaged)},
      {"EXIF that is not TIFF", test::with_exif(scene, ByteVec(40, 0xAB))},
      {"rational orientation", test::with_exif(scene, test::make_tiff(true, {{0x0112, 5, 1, {6, 1}}}))},
  };
  for (const auto& c : cases) {
    const auto d = test::decode_preview(preview(put("s.jpg", c.file), 64));
    // This also shows that no turn was made: with orientation 6 applied, the 64 x 32 picture would
    // come out 32 wide.
    ASSERT_EQ(d.pixels.width, 64u) << c.what;
    expect_near(d.pixels.rgb_at(8, 8), kRed, c.what);
    expect_near(d.pixels.rgb_at(56, 24), kWhite, c.what);
  }
}

TEST_F(LocalPreviewTest, PngColourIsReducedWithoutBlending) {
  // Transparent pixels keep their colour: alpha is dropped, not composed onto a background.
  Pixels rgba = Pixels::filled(20, 10, 4, 0);
  // With alpha 0 throughout, composing onto a background would replace the colour completely, so
  // getting 200, 40, 90 back proves that alpha was dropped.
  for (std::size_t i = 0; i < rgba.data.size(); i += 4) {
    rgba.data[i] = 200;
    rgba.data[i + 1] = 40;
    rgba.data[i + 2] = 90;
    rgba.data[i + 3] = 0;
  }
  Pixels grey_alpha = Pixels::filled(20, 10, 2, 0);
  for (std::size_t i = 0; i < grey_alpha.data.size(); i += 2) grey_alpha.data[i] = 180;
  // Six bytes a pixel are three 16-bit samples of 0x8080, which read the same in either byte
  // order. Reduced to 8 bits they give 128; converting them from linear light to sRGB would give
  // about 188 and fail the comparison.
  const auto rgb16 = Pixels{20, 10, 6, ByteVec(20 * 10 * 6, 0x80)};
  const struct {
    const char* what;
    ByteVec file;
    bool grey;
    Rgb colour;
  } cases[] = {
      {"RGBA", test::make_png(rgba, PNG_FORMAT_RGBA), false, {200, 40, 90}},
      {"grey with alpha", test::make_png(grey_alpha, PNG_FORMAT_GA), true, {180, 180, 180}},
      {"palette with transparency", test::make_palette_png(20, 10, {30, 160, 200}, 0), false, {30, 160, 200}},
      {"16-bit", test::make_png(rgb16, PNG_FORMAT_LINEAR_RGB), false, {128, 128, 128}},
  };
  for (const auto& c : cases) {
    // Saved under a JPEG name on purpose: the content decides.
    const auto d = test::decode_preview(preview(put("png-named.jpg", c.file), 40));
    EXPECT_EQ(d.pixels.width, 40u) << c.what;
    EXPECT_EQ(d.pixels.height, 20u) << c.what;
    // A grey source must stay grey in the preview, and a colour source must not lose its colour,
    // even where alpha or a palette is involved.
    EXPECT_EQ(d.grey, c.grey) << c.what;
    expect_near(d.pixels.rgb_at(20, 10), c.colour, c.what);
  }
}

TEST_F(LocalPreviewTest, PngOrientationComesFromItsExifChunk) {
  // The same stored layout as for orientation 6 in the JPEG test, so a correct turn brings red to
  // the top left.
  const auto stored = test::make_png(Pixels::quadrants(32, 64, kGreen, kWhite, kRed, kBlue), PNG_FORMAT_RGB);
  // The six bytes that precede the TIFF data in a JPEG's EXIF segment. A PNG chunk normally holds
  // the bare TIFF data, but both forms must be understood.
  ByteVec prefixed = {'E', 'x', 'i', 'f', 0, 0};
  const auto tiff = test::orientation_tiff(6, false);
  prefixed.insert(prefixed.end(), tiff.begin(), tiff.end());
  for (const auto& file : {test::with_png_chunk(stored, "eXIf", tiff), test::with_png_chunk(stored, "eXIf", prefixed, true)}) {
    const auto d = test::decode_preview(preview(put("o6.png", file), 64));
    // Left unturned, the tall 32 x 64 picture would come out 32 wide at this edge, so the width
    // alone shows whether the orientation was found.
    ASSERT_EQ(d.pixels.width, 64u);
    expect_near(d.pixels.rgb_at(8, 8), kRed, "top left");
    expect_near(d.pixels.rgb_at(56, 24), kWhite, "bottom right");
  }
}

TEST_F(LocalPreviewTest, GreyAndProgressiveJpegs) {
  // Reduces 300 x 200 tenfold to 30 x 20, with the sample in the middle. The progressive picture
  // below is reduced by the same factor.
  const auto grey = test::decode_preview(preview(put("g.jpeg", test::make_jpeg(Pixels::filled(300, 200, 1, 90))), 30));
  EXPECT_TRUE(grey.grey);
  EXPECT_EQ(grey.pixels.width, 30u);
  expect_near(grey.pixels.rgb_at(15, 10), {90, 90, 90}, "grey");

  const auto scene = Pixels::quadrants(640, 320, kRed, kGreen, kBlue, kWhite);
  const auto prog = test::decode_preview(preview(put("p.jpg", test::make_jpeg(scene, 90, true)), 64));
  EXPECT_FALSE(prog.grey);
  ASSERT_EQ(prog.pixels.width, 64u);
  ASSERT_EQ(prog.pixels.height, 32u);
  expect_near(prog.pixels.rgb_at(8, 8), kRed, "progressive top left");
  expect_near(prog.pixels.rgb_at(56, 24), kWhite, "progressive bottom right");
}

// The fixed seed gives the same pixels for a given size on each run and each call, so results can
// be compared byte for byte. Noise compresses badly, which makes the files long and puts a cut at
// half their length well inside the picture data.
Pixels noise(std::uint32_t w, std::uint32_t h) {
  Pixels p = Pixels::filled(w, h, 3, 0);
  std::mt19937 rng(1);
  for (auto& v : p.data) v = std::uint8_t(rng());
  return p;
}

TEST_F(LocalPreviewTest, DamagedAndAbsurdImagesFailWithTheDecodersText) {
  const auto jpeg = test::make_jpeg(noise(256, 256));
  const auto progressive = test::make_jpeg(Pixels::quadrants(64, 64, kRed, kGreen, kBlue, kWhite), 90, true);
  const auto png = test::make_png(Pixels::filled(64, 64, 3, 77), PNG_FORMAT_RGB);
  const ByteVec text = {'h', 'e', 'l', 'l', 'o', '\n'};
  // libjpeg by itself only warns about missing data and fills in the rest of the picture; here
  // such a file must fail rather than give a partly invented preview. The two texts differ because
  // a cut file runs out of bytes, while the one declaring 4000 x 4000 reaches its end marker too
  // early. The oversized cases must be refused for their declared dimensions, although they hold
  // little data.
  const struct {
    const char* what;
    ByteVec file;
    std::string want;
  } cases[] = {
      {"text named .jpg", text, "not a JPEG or PNG image"},
      {"empty file", {}, "not a JPEG or PNG image"},
      {"JPEG cut in half", ByteVec(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(jpeg.size() / 2)), "Premature end of JPEG file"},
      {"JPEG cut in its headers", ByteVec(jpeg.begin(), jpeg.begin() + 40), "Premature end of JPEG file"},
      {"PNG cut in half", ByteVec(png.begin(), png.begin() + std::ptrdiff_t(png.size() / 2)), "unexpected end of PNG file"},
      {"JPEG declaring 60000 x 60000", test::with_declared_size(jpeg, 60000, 60000), "image too large: 60000 x 60000 pixels"},
      {"progressive JPEG declaring 12000 x 10000", test::with_declared_size(progressive, 12000, 10000),
       "image too large: 12000 x 10000 pixels"},
      {"PNG declaring 50000 x 50000", test::with_declared_size(png, 50000, 50000), "image too large: 50000 x 50000 pixels"},
      // Within the limits, but its data ends long before the picture does.
      {"JPEG declaring 4000 x 4000", test::with_declared_size(jpeg, 4000, 4000),
       "Corrupt JPEG data: premature end of data segment"},
  };
  for (const auto& c : cases) {
    // PNG data goes under the .jpg name as well, so the decoder, and with it the error text, is
    // chosen by content.
    EXPECT_EQ(error_of(put("bad.jpg", c.file), 256), c.want) << c.what;
  }
}

TEST_F(LocalPreviewTest, FileErrorsAndLimits) {
  ASSERT_EQ(::mkdir((dir_ / "folder.jpg").c_str(), 0755), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here, so
  // a plain blocking open would hang the test.
  ASSERT_EQ(::mkfifo((dir_ / "pipe.jpg").c_str(), 0644), 0);
  const auto ok = test::make_jpeg(Pixels::filled(16, 16, 3, 50));
  const auto file = put("ok.jpg", ok);
  EXPECT_EQ(error_of((dir_ / "gone.jpg").string(), 256), "No such file or directory (os error 2)");
  EXPECT_EQ(error_of((dir_ / "folder.jpg").string(), 256), "Is a directory (os error 21)");
  EXPECT_EQ(error_of((dir_ / "pipe.jpg").string(), 256), "not a regular file");  // and does not hang
  // The edge limit is inclusive: 8192 is allowed, and 8193 is the first value refused, even for a
  // good file.
  EXPECT_EQ(error_of(file, 8193), "maxEdge 8193 is too large (at most 8192)");

  // 300 MiB exactly is read (the JPEG ends early, the rest is a hole); one byte more is refused
  // unread.
  const auto big = dir_ / "big.jpg";
  test::write_file(big, ok);
  // 300 * 1024 * 1024 is 314,572,800. Extending the file with truncate leaves a hole, so the test
  // needs hardly any disk space.
  ASSERT_EQ(::truncate(big.c_str(), 314'572'800), 0);
  EXPECT_EQ(test::decode_preview(preview(big.string(), 16)).pixels.width, 16u);
  ASSERT_EQ(::truncate(big.c_str(), 314'572'801), 0);
  EXPECT_EQ(error_of(big.string(), 16), "too large");
}

TEST_F(LocalPreviewTest, MutatedFilesFailCleanly) {
  // Random damage to real files must end in a preview or an error text, never a crash or a leak
  // (the sanitizers watch).
  const auto scene = Pixels::quadrants(48, 32, kRed, kGreen, kBlue, kWhite);
  // The seeds cover baseline JPEG, progressive JPEG and PNG, each with an orientation, so the
  // damage can also hit the EXIF reader and the turning code.
  const std::vector<ByteVec> seeds = {
      test::with_exif(test::make_jpeg(scene), test::orientation_tiff(6)),
      test::with_exif(test::make_jpeg(scene, 80, true), test::orientation_tiff(3, false)),
      test::with_png_chunk(test::make_png(scene, PNG_FORMAT_RGB), "eXIf", test::orientation_tiff(8)),
  };
  // A fixed seed makes a failing iteration repeatable.
  std::mt19937 rng(20240611);
  for (int i = 0; i < 300; ++i) {
    ByteVec f = seeds[i % seeds.size()];
    const int edits = 1 + int(rng() % 8);
    // Edits come before the cut below, while the file is known to have bytes; after a cut to zero
    // length the modulo would divide by zero.
    for (int e = 0; e < edits; ++e) f[rng() % f.size()] = std::uint8_t(rng());
    // About one file in four is also shortened, possibly to nothing.
    if (rng() % 4 == 0) f.resize(rng() % f.size());
    const auto path = put("m.jpg", f);
    try {
      // Decoding the result checks that whatever preview does come back is a readable image. Edges
      // run from 1 to 96, so pictures are both reduced and enlarged.
      test::decode_preview(preview(path, 1 + rng() % 96));
    } catch (const AppError& e) {
      EXPECT_FALSE(std::string(e.what()).empty());
    }
  }
}

// The kept read and pixel buffers carry nothing from one photo into the next: a sequence of
// unlike images through one previewer, failures between them, gives exactly what a fresh
// previewer gives for each.
TEST_F(LocalPreviewTest, KeptBuffersLeaveNothingOfTheLastPhoto) {
  Pixels rgba = Pixels::filled(90, 60, 4, 200);
  // Neighbours differ in size, channel count, orientation and format, so bytes left by a larger or
  // differently laid out picture would show in the next one.
  const struct {
    const char* name;
    ByteVec file;
    std::uint32_t edge;
  } files[] = {
      {"noise.jpg", test::make_jpeg(noise(900, 600)), 300},
      {"small.jpg", test::make_jpeg(Pixels::quadrants(64, 32, kRed, kGreen, kBlue, kWhite)), 48},
      {"cut.jpg", ByteVec(), 64},  // filled below: fails half-way through decoding
      {"o6.jpg", test::with_exif(test::make_jpeg(noise(300, 200)), test::orientation_tiff(6)), 120},
      {"grey.jpg", test::make_jpeg(Pixels::filled(400, 300, 1, 90)), 200},
      {"rgba.png", test::make_png(rgba, PNG_FORMAT_RGBA), 150},
      {"enlarged.jpg", test::make_jpeg(noise(40, 20)), 400},
      {"o3.jpg", test::with_exif(test::make_jpeg(noise(640, 480), 90, true), test::orientation_tiff(3)), 256},
  };
  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(put(f.name, f.file));
  // Written over the empty placeholder once its path is known. Half of a noise JPEG decodes for a
  // while before failing, which leaves the kept buffers partly filled for the next picture.
  const auto whole = test::make_jpeg(noise(800, 800));
  test::write_file(paths[2], ByteVec(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 2)));

  // The second round lets the first picture follow the last one and runs each file on buffers that
  // have already served all the others.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      std::string fresh, kept;
      try {
        // A temporary Previewer has no earlier picture behind it, so its result is the reference.
        fresh = Previewer().preview(paths[i], files[i].edge);
      } catch (const AppError& e) {
        fresh = e.what();
      }
      try {
        kept = preview(paths[i], files[i].edge);
      } catch (const AppError& e) {
        kept = e.what();
      }
      // Compares the whole data URL, or the error text if the preview failed, so a single
      // differing byte is noticed.
      EXPECT_EQ(kept, fresh) << files[i].name << " round " << round;
    }
  }
}

// What the viewer's previews leave in the kept workspaces is held while previews go on and given
// back by the previewer's own thread once they have stopped for the idle spell; the next preview
// works in fresh room and keeps it again, until the next spell.
TEST_F(LocalPreviewTest, KeptWorkspacesGoBackOnceIdle) {
  const auto path = put("viewer.jpg", test::make_jpeg(noise(1200, 800)));
  // Overlapping calls on one previewer can need several workspaces at a time. The threads are
  // joined before returning, so kept_bytes is read only when no preview is running.
  const auto three_at_once = [&](Previewer& previewer) {
    std::vector<std::thread> viewer;
    for (int i = 0; i < 3; ++i)
      viewer.emplace_back([&] { EXPECT_EQ(test::decode_preview(previewer.preview(path, 1000)).pixels.width, 1000u); });
    for (auto& t : viewer) t.join();
  };
  // Polls instead of sleeping for a fixed time, since the trimming thread may be scheduled late.
  // The wait ends as soon as nothing is kept, and after 60 seconds a previewer that holds on to
  // its memory fails the test.
  const auto given_back = [](Previewer& previewer) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (previewer.kept_bytes() > 0 && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return previewer.kept_bytes() == 0;
  };

  // Within the spell: at least one workspace, the file's bytes and the 1000 x 667 picture.
  Previewer holding({}, std::chrono::hours(1));
  three_at_once(holding);
  // 1200 x 800 fitted to 1000 gives 1000 x 667, which at three bytes a pixel is 2,001,000 bytes
  // for the picture alone.
  EXPECT_GT(holding.kept_bytes(), std::size_t(1000) * 667 * 3);

  Previewer previewer({}, std::chrono::milliseconds(50));
  three_at_once(previewer);
  EXPECT_TRUE(given_back(previewer));
  const std::string again = previewer.preview(path, 1000);
  EXPECT_EQ(again, Previewer().preview(path, 1000));
  // A second wait shows that trimming works again after a later preview and not just once. The
  // amount kept in between is not checked, because the 50 ms spell might already be over.
  EXPECT_TRUE(given_back(previewer));
}

// Without its trimming thread (the system out of threads) a previewer keeps nothing, rather than
// keeping it for good, and starts the thread with a later preview.
TEST_F(LocalPreviewTest, KeepsNothingWhileItCannotTrim) {
  const auto path = put("photo.jpg", test::make_jpeg(noise(300, 200)));
  Previewer previewer;
  // Set up after the previewer is built, so the single refusal is there for the thread start that
  // the first preview attempts.
  test::ThreadStartRefusals refusals(1);
  EXPECT_EQ(test::decode_preview(previewer.preview(path, 150)).pixels.width, 150u);
  // No refusals left means the first preview did try to start the thread; otherwise the zero bytes
  // below would prove nothing.
  EXPECT_EQ(refusals.left(), 0u);
  // The preview itself still succeeded; only the keeping of its buffers depends on the thread.
  EXPECT_EQ(previewer.kept_bytes(), 0u);
  EXPECT_EQ(test::decode_preview(previewer.preview(path, 150)).pixels.width, 150u);
  EXPECT_GT(previewer.kept_bytes(), 0u);
}

TEST_F(LocalPreviewTest, RunsAsAnAsynchronousCommand) {
  test::CommandHarness commands(8);
  register_preview_commands(*commands.dispatcher);
  const auto path = put("cmd.png", test::make_png(Pixels::filled(10, 10, 3, 10), PNG_FORMAT_RGB));
  // Goes through the dispatcher with JSON arguments, and the reply value is the data URL itself.
  // The 10 x 10 picture is enlarged to the requested 20.
  const auto done = commands.call("local_preview", Json{{"path", path}, {"maxEdge", 20}});
  ASSERT_TRUE(done.ok) << done.raw;
  EXPECT_EQ(test::decode_preview(done.value().get<std::string>()).pixels.width, 20u);
  // maxEdge has no default: leaving it out is refused with an error that names the missing key.
  EXPECT_EQ(commands.error("local_preview", Json{{"path", path}}),
            "invalid args `maxEdge` for command `local_preview`: command local_preview missing required key maxEdge");
}

TEST(ResolveLocalOriginals, AnswersKeptPathsInTheOrderAsked) {
  test::TempDir dir;
  auto state = std::make_shared<app::AppState>();
  state->pool = std::make_shared<runtime::ThreadPool>(1, 2);
  state->db = catalog::Db::open(dir / "catalog.sqlite");
  const auto kept = (dir / "kept.jpg").string(), deleted = (dir / "deleted.jpg").string();
  // Each path is queued, claimed and given its media id before the next is queued, so the claim
  // picks up the row just added and the ids land on the right paths.
  for (const auto& [path, media] : {std::pair{kept, 11}, std::pair{deleted, 22}}) {
    test::write_file(path, {1, 2, 3});
    ASSERT_TRUE(state->db->enqueue_asset(path, "f.jpg", "jpg", 3, "E", "Event", "b", std::nullopt));
    const auto job = state->db->claim_next_pending();
    ASSERT_TRUE(job.has_value());
    state->db->set_job_media(job->id, media, 100);
  }
  // Removed only after its id is recorded, so 22 is known to the catalog while its file is gone.
  std::filesystem::remove(deleted);
  test::CommandHarness commands(state);
  register_preview_commands(*commands.dispatcher);

  // Answered on the calling thread, before invoke returns.
  const auto call = [&](const std::string& payload) { return commands.call_now("resolve_local_originals", payload); };
  const OJson kept_pair = OJson{{"media_id", 11}, {"path", kept}};
  const std::string kept_twice = OJson::array({kept_pair, kept_pair}).dump();
  // Of the four ids, 22 has lost its file and 99 was never recorded, so both are left out without
  // an error. The repeated 11 is answered twice, not merged. Replies are compared as text, so the
  // order of the keys counts too.
  EXPECT_EQ(call(R"({"mediaIds":[22,11,99,11]})"), (test::CommandReply{true, kept_twice, kept_twice}));
  EXPECT_EQ(call(R"({"mediaIds":[]})"), (test::CommandReply{true, "[]", "[]"}));
  const std::string refused = "invalid args `mediaIds` for command `resolve_local_originals`: "
                              "command resolve_local_originals missing required key mediaIds";
  // An empty list is a valid request, but a missing one is an error. The refusal is expected both
  // as a JSON string and as bare text.
  EXPECT_EQ(call("{}"), (test::CommandReply{false, Json(refused).dump(), refused}));
}

}  // namespace
}  // namespace qv::commands
