#include "image_fixtures.h"

#include <openssl/evp.h>
#include <png.h>
#include <turbojpeg.h>

#include <csetjmp>
#include <cstdio>  // before jpeglib.h, which needs it and does not include it
#include <jpeglib.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace qv::test {

namespace {

std::uint32_t crc32(const std::uint8_t* data, std::size_t n, std::uint32_t crc = 0) {
  crc = ~crc;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put_be32(ByteVec& v, std::size_t at, std::uint32_t x) {
  v[at] = std::uint8_t(x >> 24);
  v[at + 1] = std::uint8_t(x >> 16);
  v[at + 2] = std::uint8_t(x >> 8);
  v[at + 3] = std::uint8_t(x);
}

std::uint32_t get_be32(const ByteVec& v, std::size_t at) {
  return (std::uint32_t(v[at]) << 24) | (std::uint32_t(v[at + 1]) << 16) | (std::uint32_t(v[at + 2]) << 8) | v[at + 3];
}

std::size_t type_size(std::uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 5: case 10: case 12: return 8;
    default: return 4;
  }
}

}  // namespace

Pixels Pixels::filled(std::uint32_t w, std::uint32_t h, std::uint32_t channels, std::uint8_t value) {
  return Pixels{w, h, channels, ByteVec(std::size_t(w) * h * channels, value)};
}

Pixels Pixels::quadrants(std::uint32_t w, std::uint32_t h, Rgb tl, Rgb tr, Rgb bl, Rgb br) {
  Pixels p = filled(w, h, 3, 0);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const Rgb c = y < h / 2 ? (x < w / 2 ? tl : tr) : (x < w / 2 ? bl : br);
      std::uint8_t* px = &p.data[(std::size_t(y) * w + x) * 3];
      px[0] = c.r;
      px[1] = c.g;
      px[2] = c.b;
    }
  return p;
}

Rgb Pixels::rgb_at(std::uint32_t x, std::uint32_t y) const {
  const std::uint8_t* px = &data[(std::size_t(y) * width + x) * channels];
  return channels >= 3 ? Rgb{px[0], px[1], px[2]} : Rgb{px[0], px[0], px[0]};
}

ByteVec make_jpeg(const Pixels& p, int quality, bool progressive) {
  tjhandle h = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int pf = p.channels == 1 ? TJPF_GRAY : TJPF_RGB;
  const int ss = p.channels == 1 ? TJSAMP_GRAY : TJSAMP_444;
  const int rc = tjCompress2(h, p.data.data(), int(p.width), 0, int(p.height), pf, &out, &size, ss, quality,
                             progressive ? TJFLAG_PROGRESSIVE : 0);
  tjDestroy(h);
  if (rc != 0) throw std::runtime_error("test JPEG encoding failed");
  ByteVec v(out, out + size);
  tjFree(out);
  return v;
}

namespace {
struct JpegFailure {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};
[[noreturn]] void jpeg_failed(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegFailure*>(c->err)->jump, 1); }
}  // namespace

ByteVec make_scan_per_component_jpeg(const Pixels& p, int quality) {
  if (p.channels != 3) throw std::runtime_error("an RGB image is needed");
  jpeg_compress_struct c{};
  JpegFailure err{};
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_failed;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // One scan per component, each of every coefficient: sequential, but not interleaved.
  jpeg_scan_info scans[3] = {};
  for (int i = 0; i < 3; ++i) {
    scans[i].comps_in_scan = 1;
    scans[i].component_index[0] = i;
    scans[i].Ss = 0;
    scans[i].Se = 63;
  }
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    std::free(out);
    throw std::runtime_error("test JPEG encoding failed");
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = p.width;
  c.image_height = p.height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  for (int i = 0; i < 3; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  c.scan_info = scans;
  c.num_scans = 3;
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(p.data.data() + std::size_t(c.next_scanline) * p.width * 3);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  ByteVec v(out, out + size);
  std::free(out);
  return v;
}

ByteVec make_png(const Pixels& p, std::uint32_t format) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = p.width;
  img.height = p.height;
  img.format = format;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&img, nullptr, &size, 0, p.data.data(), 0, nullptr))
    throw std::runtime_error(img.message);
  ByteVec v(size);
  if (!png_image_write_to_memory(&img, v.data(), &size, 0, p.data.data(), 0, nullptr))
    throw std::runtime_error(img.message);
  v.resize(size);
  return v;
}

ByteVec make_palette_png(std::uint32_t w, std::uint32_t h, Rgb colour, std::uint8_t alpha) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = PNG_FORMAT_RGBA_COLORMAP;
  img.colormap_entries = 1;
  const std::uint8_t map[4] = {colour.r, colour.g, colour.b, alpha};
  const ByteVec indices(std::size_t(w) * h, 0);
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&img, nullptr, &size, 0, indices.data(), 0, map)) throw std::runtime_error(img.message);
  ByteVec v(size);
  if (!png_image_write_to_memory(&img, v.data(), &size, 0, indices.data(), 0, map)) throw std::runtime_error(img.message);
  v.resize(size);
  return v;
}

ByteVec make_tiff(bool le, const std::vector<TiffEntry>& ifd0, const std::vector<TiffEntry>& ifd1) {
  ByteVec out;
  const auto put16 = [&](std::size_t at, std::uint32_t v) {
    if (out.size() < at + 2) out.resize(at + 2);
    out[at + (le ? 0 : 1)] = std::uint8_t(v);
    out[at + (le ? 1 : 0)] = std::uint8_t(v >> 8);
  };
  const auto put32 = [&](std::size_t at, std::uint32_t v) {
    if (out.size() < at + 4) out.resize(at + 4);
    for (int i = 0; i < 4; ++i) out[at + (le ? i : 3 - i)] = std::uint8_t(v >> (8 * i));
  };
  const auto put_value = [&](std::size_t at, std::size_t size, std::uint32_t v) {
    if (size == 1) {
      if (out.size() < at + 1) out.resize(at + 1);
      out[at] = std::uint8_t(v);
    } else if (size == 2) {
      put16(at, v);
    } else {
      put32(at, v);
    }
  };
  out = {le ? std::uint8_t('I') : std::uint8_t('M'), le ? std::uint8_t('I') : std::uint8_t('M')};
  put16(2, 42);
  const std::size_t ifd0_at = 8;
  const std::size_t ifd0_len = 2 + 12 * ifd0.size() + 4;
  const std::size_t ifd1_at = ifd0_at + ifd0_len;
  const std::size_t ifd1_len = ifd1.empty() ? 0 : 2 + 12 * ifd1.size() + 4;
  put32(4, ifd0_at);
  std::size_t data_at = ifd1_at + ifd1_len;
  const auto write_ifd = [&](std::size_t at, const std::vector<TiffEntry>& entries, std::uint32_t next) {
    put16(at, std::uint32_t(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const TiffEntry& e = entries[i];
      const std::size_t e_at = at + 2 + 12 * i;
      put16(e_at, e.tag);
      put16(e_at + 2, e.type);
      put32(e_at + 4, e.count);
      put32(e_at + 8, 0);
      const std::size_t size = type_size(e.type);
      std::size_t v_at = e_at + 8;
      if (size * e.values.size() > 4) {
        put32(e_at + 8, std::uint32_t(data_at));
        v_at = data_at;
        data_at += size * e.values.size();
      }
      for (std::size_t k = 0; k < e.values.size(); ++k) put_value(v_at + k * size, size, e.values[k]);
    }
    put32(at + 2 + 12 * entries.size(), next);
  };
  write_ifd(ifd0_at, ifd0, ifd1.empty() ? 0 : std::uint32_t(ifd1_at));
  if (!ifd1.empty()) write_ifd(ifd1_at, ifd1, 0);
  if (out.size() < data_at) out.resize(data_at);
  return out;
}

ByteVec orientation_tiff(std::uint32_t orientation, bool le) {
  return make_tiff(le, {{0x010F, 2, 4, {'Q', 'v', 0, 0}}, {0x0112, 3, 1, {orientation}}});
}

ByteVec with_segment(const ByteVec& jpeg, std::uint8_t marker, const ByteVec& payload) {
  const std::size_t len = payload.size() + 2;
  ByteVec out = {jpeg[0], jpeg[1], 0xFF, marker, std::uint8_t(len >> 8), std::uint8_t(len)};
  out.insert(out.end(), payload.begin(), payload.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

ByteVec with_exif(const ByteVec& jpeg, const ByteVec& tiff) {
  ByteVec payload = {'E', 'x', 'i', 'f', 0, 0};
  payload.insert(payload.end(), tiff.begin(), tiff.end());
  return with_segment(jpeg, 0xE1, payload);
}

ByteVec with_png_chunk(const ByteVec& png, const std::string& type, const ByteVec& data, bool before_iend) {
  const std::size_t ihdr_end = 8 + 12 + get_be32(png, 8);
  const std::size_t at = before_iend ? png.size() - 12 : ihdr_end;
  ByteVec chunk(8);
  put_be32(chunk, 0, std::uint32_t(data.size()));
  std::memcpy(chunk.data() + 4, type.data(), 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  chunk.resize(chunk.size() + 4);
  put_be32(chunk, chunk.size() - 4, crc32(chunk.data() + 4, chunk.size() - 8));
  ByteVec out(png.begin(), png.begin() + std::ptrdiff_t(at));
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), png.begin() + std::ptrdiff_t(at), png.end());
  return out;
}

ByteVec with_declared_size(ByteVec file, std::uint32_t width, std::uint32_t height) {
  if (file.size() > 24 && file[0] == 0x89 && file[1] == 'P') {
    put_be32(file, 16, width);
    put_be32(file, 20, height);
    put_be32(file, 29, crc32(file.data() + 12, 17));
    return file;
  }
  for (std::size_t pos = 2; pos + 9 < file.size();) {
    const std::uint8_t marker = file[pos + 1];
    const std::size_t len = (std::size_t(file[pos + 2]) << 8) | file[pos + 3];
    if (marker >= 0xC0 && marker <= 0xC3) {
      file[pos + 5] = std::uint8_t(height >> 8);
      file[pos + 6] = std::uint8_t(height);
      file[pos + 7] = std::uint8_t(width >> 8);
      file[pos + 8] = std::uint8_t(width);
      return file;
    }
    pos += 2 + len;
  }
  throw std::runtime_error("no frame header");
}

Decoded decode_preview(const std::string& data_url) {
  static const std::string kPrefix = "data:image/jpeg;base64,";
  if (data_url.rfind(kPrefix, 0) != 0) throw std::runtime_error("not a JPEG data URL");
  const std::string b64 = data_url.substr(kPrefix.size());
  ByteVec jpeg(b64.size() / 4 * 3 + 3);
  const int n = EVP_DecodeBlock(jpeg.data(), reinterpret_cast<const unsigned char*>(b64.data()), int(b64.size()));
  if (n < 0) throw std::runtime_error("bad base64");
  std::size_t len = std::size_t(n);
  if (!b64.empty() && b64.back() == '=') --len;
  if (b64.size() > 1 && b64[b64.size() - 2] == '=') --len;
  jpeg.resize(len);
  tjhandle h = tjInitDecompress();
  int w = 0, ht = 0, ss = 0, cs = 0;
  if (tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &w, &ht, &ss, &cs) != 0) {
    tjDestroy(h);
    throw std::runtime_error("preview is not a JPEG");
  }
  Decoded d;
  d.grey = cs == TJCS_GRAY;
  d.pixels = Pixels::filled(std::uint32_t(w), std::uint32_t(ht), d.grey ? 1 : 3, 0);
  const int rc = tjDecompress2(h, jpeg.data(), jpeg.size(), d.pixels.data.data(), w, 0, ht, d.grey ? TJPF_GRAY : TJPF_RGB, 0);
  tjDestroy(h);
  if (rc != 0) throw std::runtime_error("preview does not decode");
  return d;
}

void write_file(const std::filesystem::path& path, const ByteVec& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace qv::test
