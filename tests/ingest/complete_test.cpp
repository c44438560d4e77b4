/*
 * Builds small byte strings that look like finished, torn or still growing media files and checks
 * the verdict given for each. The strings hold only the signature, end marker or box structure
 * that the verdict depends on, with filler letters between. One test writes each string in turn to
 * the same temporary file, asks for its completeness by path, and finishes by asking about a
 * symbolic link to that file.
 */
#include "ingest/complete.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/host_process.h"

namespace fs = std::filesystem;
using qv::ingest::Completeness;

namespace {

// The size field is big-endian and counts its own 8 header bytes as well as the body: 3000 bytes
// of body give 3008, or 00 00 0B C0.
std::string box(const char* type, const std::string& body) {
  const std::uint32_t n = static_cast<std::uint32_t>(body.size() + 8);
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
  return out + type + body;
}

const std::string kJpegHead = "\xFF\xD8\xFF\xE0" + std::string(2000, 'j');
const std::string kJpegEnd = "\xFF\xD9";
const std::string kPngHead = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(500, 'p');
// The explicit length of 12 is needed because the literal starts with zero bytes, and a plain C
// string conversion would stop at the first and give an empty string.
const std::string kPngEnd = std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
const std::string kFtyp = box("ftyp", std::string("isom\0\0\2\0", 8));

}  // namespace

TEST(Completeness, TheFormatSaysWhetherTheFileIsWhole) {
  const std::string mdat = box("mdat", std::string(3000, 'm'));
  const std::string moov = box("moov", std::string(200, 'v'));
  std::string mdat_open = mdat;  // a size of 0: written to the end, not yet fixed
  mdat_open[0] = mdat_open[1] = mdat_open[2] = mdat_open[3] = 0;
  // A 32-bit size of 1 means that the real size follows the type as a 64-bit number. That number
  // covers the longer 16-byte header too: 0x0BC8 is 3016, which is 16 + 3000.
  std::string large = std::string("\0\0\0\1mdat", 8) + std::string("\0\0\0\0\0\0\x0B\xC8", 8) + std::string(3000, 'm');
  struct Case {
    const char* what;
    std::string bytes;
    Completeness want;
  } cases[] = {
      {"empty", "", Completeness::Empty},
      {"jpeg whole", kJpegHead + kJpegEnd, Completeness::Whole},
      {"jpeg padded with zeros", kJpegHead + kJpegEnd + std::string(10000, '\0'), Completeness::Whole},
      {"jpeg padded with 0xFF", kJpegHead + kJpegEnd + std::string(300, '\xFF'), Completeness::Whole},
      {"jpeg torn", kJpegHead, Completeness::Unfinished},
      {"jpeg torn after a 0xFF", kJpegHead + "\xFF", Completeness::Unfinished},
      {"jpeg preallocated, the rest zeros", kJpegHead + std::string(100000, '\0'), Completeness::Unfinished},
      {"png whole", kPngHead + kPngEnd, Completeness::Whole},
      {"png torn", kPngHead, Completeness::Unfinished},
      {"mp4 whole, index last", kFtyp + mdat + moov, Completeness::Whole},
      {"mov whole, index first", kFtyp + moov + mdat, Completeness::Whole},
      {"mp4 with a 64-bit box", kFtyp + large + moov, Completeness::Whole},
      {"heic whole", kFtyp + box("meta", "m") + mdat, Completeness::Whole},
      {"mp4 media cut short", kFtyp + mdat.substr(0, 1000), Completeness::Unfinished},
      {"mp4 box size still open", kFtyp + mdat_open + moov, Completeness::Unfinished},
      {"mp4 without its index yet", kFtyp + mdat, Completeness::Unfinished},
      {"mp4 cut inside a box header", kFtyp + mdat + moov.substr(0, 5), Completeness::Unfinished},
      {"a raw that does not say", "II*\0" + std::string(5000, 'r'), Completeness::Unknown},
  };
  qv::test::TempDir dir;
  for (const auto& c : cases) {
    const fs::path p = dir / "f";
    // The unnamed stream is destroyed at the end of this statement, so the bytes are flushed and
    // the file closed before it is read back. Truncation matters because a short case can follow a
    // much longer one.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << c.bytes;
    EXPECT_EQ(qv::ingest::completeness(p.string()), c.want) << c.what;
  }
  fs::create_symlink(dir / "f", dir / "link");
  EXPECT_EQ(qv::ingest::completeness((dir / "link").string()), Completeness::Unknown);
}
