#include "ingest/complete.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace qv::ingest {

namespace {

constexpr std::size_t kTailChunk = 4096;
// Cameras pad some JPEGs to a fixed size; past this much padding the file is taken as unfinished
// (a copy preallocated to its size and not yet written reads as padding too).
constexpr std::size_t kMaxPadding = 64 * 1024;
constexpr int kMaxBoxes = 256;

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool read_at(int fd, void* buf, std::size_t n, off_t at) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    const ssize_t got = ::pread(fd, p, n, at);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
    at += got;
  }
  return true;
}

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

Completeness jpeg(int fd, off_t size) {
  off_t end = size;
  std::array<unsigned char, kTailChunk> buf;
  while (end > 0 && static_cast<std::size_t>(size - end) <= kMaxPadding) {
    const off_t n = std::min<off_t>(end, kTailChunk);
    if (!read_at(fd, buf.data(), static_cast<std::size_t>(n), end - n)) return Completeness::Unknown;
    // Skip the padding (zeros or 0xFF fill); the last other byte must close the end marker.
    off_t i = n;
    while (i > 0 && (buf[i - 1] == 0x00 || buf[i - 1] == 0xFF)) --i;
    if (i > 0) {
      if (buf[i - 1] != 0xD9) return Completeness::Unfinished;
      if (i >= 2) return buf[i - 2] == 0xFF ? Completeness::Whole : Completeness::Unfinished;
      unsigned char before = 0;
      const off_t at = end - n + i - 2;
      if (at < 0 || !read_at(fd, &before, 1, at)) return Completeness::Unfinished;
      return before == 0xFF ? Completeness::Whole : Completeness::Unfinished;
    }
    end -= n;
  }
  return Completeness::Unfinished;
}

Completeness png(int fd, off_t size) {
  static constexpr unsigned char kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  unsigned char tail[12];
  if (size < 12 || !read_at(fd, tail, sizeof tail, size - 12)) return Completeness::Unfinished;
  return std::memcmp(tail, kEnd, sizeof kEnd) == 0 ? Completeness::Whole : Completeness::Unfinished;
}

// A writer fixes a box's size once it has written it (a size of 0, "to the end of the file", is
// the placeholder some leave until then), and writes the index (moov; meta for still images)
// before or after the media data, so both must be there.
Completeness iso_bmff(int fd, off_t size) {
  off_t at = 0;
  bool index = false;
  for (int boxes = 0; boxes < kMaxBoxes; ++boxes) {
    if (at == size) return index ? Completeness::Whole : Completeness::Unfinished;
    unsigned char head[16];
    if (size - at < 8 || !read_at(fd, head, 8, at)) return Completeness::Unfinished;
    std::uint64_t box = be32(head);
    if (box == 1) {
      if (size - at < 16 || !read_at(fd, head + 8, 8, at + 8)) return Completeness::Unfinished;
      box = (std::uint64_t{be32(head + 8)} << 32) | be32(head + 12);
      if (box < 16) return Completeness::Unfinished;
    } else if (box < 8) {
      return Completeness::Unfinished;  // 0: still being written; 1..7: not a box
    }
    if (std::memcmp(head + 4, "moov", 4) == 0 || std::memcmp(head + 4, "meta", 4) == 0) index = true;
    if (box > static_cast<std::uint64_t>(size - at)) return Completeness::Unfinished;
    at += static_cast<off_t>(box);
  }
  return Completeness::Unknown;
}

bool is_box_type(const unsigned char* t) {
  for (const char* k : {"ftyp", "moov", "mdat", "wide", "free", "skip", "pnot"})
    if (std::memcmp(t, k, 4) == 0) return true;
  return false;
}

}  // namespace

Completeness completeness(const std::string& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
  struct stat st;
  if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return Completeness::Unknown;
  if (st.st_size == 0) return Completeness::Empty;
  unsigned char head[8] = {};
  const std::size_t n = std::min<std::size_t>(sizeof head, static_cast<std::size_t>(st.st_size));
  if (!read_at(f.fd, head, n, 0)) return Completeness::Unknown;
  if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return jpeg(f.fd, st.st_size);
  static constexpr unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (n == 8 && std::memcmp(head, kPng, 8) == 0) return png(f.fd, st.st_size);
  if (n == 8 && is_box_type(head + 4)) return iso_bmff(f.fd, st.st_size);
  return Completeness::Unknown;
}

}  // namespace qv::ingest
