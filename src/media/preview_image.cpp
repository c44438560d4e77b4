/*
 * Turns JPEG or PNG bytes into a small upright JPEG. make_preview_jpeg leads the way: it reads the
 * orientation, decodes according to the sniffed format, resizes along the stored axes, turns the
 * result upright and encodes it. The min_size_for callback tells the decoder how small a result
 * will do and, in the same call, lets the caller record the target size. Pixel buffers pass from
 * step to step through a PixelPool. Failures leave as AppError, except inside png_decode, which
 * returns false with a text because libpng reports errors there by longjmp.
 */
#include "media/preview_image.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "media/exif_orientation.h"
#include "error/app_error.h"

namespace qv::media {

namespace {

[[noreturn]] void fail(std::string text) { throw AppError::msg(std::move(text)); }

std::string too_large_text(std::uint64_t w, std::uint64_t h) {
  return "image too large: " + std::to_string(w) + " x " + std::to_string(h) + " pixels";
}

// Callers pass positive int dimensions, so the 64-bit product cannot overflow. The check runs on
// the header alone, before pixel memory is taken.
void check_declared(std::uint64_t w, std::uint64_t h, std::uint64_t cap) {
  if (w * h > cap) fail(too_large_text(w, h));
}

// ---- JPEG (TurboJPEG) ----

struct TjCloser {
  void operator()(void* h) const { tjDestroy(h); }
};
using TjHandle = std::unique_ptr<void, TjCloser>;

// A null handle asks TurboJPEG for its last error outside any instance, which is where a failed
// init leaves it.
std::string tj_text(tjhandle h) { return tjGetErrorStr2(h); }

// libjpeg reports data that ends early as a warning and pads the rest of the image with grey; a
// preview of such a file would pass a damaged photo off as a good one.
bool is_truncation(const std::string& text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // libjpeg writes both "Premature end of JPEG file" and "premature end of data segment", hence
  // the lower-casing.
  return lower.find("premature end") != std::string::npos;
}

Image decode_jpeg(Bytes b, const std::function<Size(Size)>& min_size_for, const PreviewLimits& limits,
                  PixelPool& pool) {
  TjHandle h(tjInitDecompress());
  if (!h) fail(tj_text(nullptr));
  int w = 0, ht = 0, subsamp = 0, cs = 0;
  if (tjDecompressHeader3(h.get(), b.data(), b.size(), &w, &ht, &subsamp, &cs) != 0) fail(tj_text(h.get()));
  if (w <= 0 || ht <= 0) {
    // A header cut short reads as an empty frame; the warning says why.
    const std::string text = tj_text(h.get());
    // "No error" is TurboJPEG's text when nothing was recorded, so it would explain nothing here.
    fail(text == "No error" ? "invalid JPEG dimensions" : text);
  }
  check_declared(std::uint64_t(w), std::uint64_t(ht), limits.max_image_pixels);
  // With several scans libjpeg keeps the coefficients of the whole image in memory, however small
  // the output scale, so these files have a cap of their own.
  if (jpeg_has_multiple_scans(b)) check_declared(std::uint64_t(w), std::uint64_t(ht), limits.max_multi_scan_pixels);

  const Size need = min_size_for(Size{std::uint32_t(w), std::uint32_t(ht)});
  // Full size is the fallback when no reduced scale is large enough.
  int sw = w, sh = ht;
  int nsf = 0;
  const tjscalingfactor* sf = tjGetScalingFactors(&nsf);
  for (int i = 0; sf && i < nsf; ++i) {
    if (sf[i].num > sf[i].denom) continue;
    const int cw = TJSCALED(w, sf[i]), ch = TJSCALED(ht, sf[i]);
    // Takes the smallest scale that still covers the need on both axes, so little detail is lost
    // before resizing. For 4000 x 3000 and a need of 400 x 300, 1/8 gives 500 x 375 and wins; for
    // 600 x 450, 1/8 is too small and a larger factor is taken.
    if (std::uint32_t(cw) >= need.width && std::uint32_t(ch) >= need.height &&
        std::int64_t(cw) * ch < std::int64_t(sw) * sh) {
      sw = cw;
      sh = ch;
    }
  }
  // The limit is on the reduced size, which is what gets allocated, while the message names the
  // size in the header.
  if (std::uint64_t(sw) * std::uint64_t(sh) > limits.max_decoded_pixels) fail(too_large_text(w, ht));

  const bool grey = cs == TJCS_GRAY;
  const bool cmyk = cs == TJCS_CMYK || cs == TJCS_YCCK;
  // TurboJPEG does not convert CMYK to RGB, so both four-channel kinds are decoded as CMYK and
  // converted below.
  const int pf = grey ? TJPF_GRAY : cmyk ? TJPF_CMYK : TJPF_RGB;
  const std::size_t px = tjPixelSize[pf];
  // A pitch of 0 in the call below means rows without padding, so this product is the exact size.
  std::vector<std::uint8_t> buf = pool.take(std::size_t(sw) * std::size_t(sh) * px);
  if (tjDecompress2(h.get(), b.data(), b.size(), buf.data(), sw, 0, sh, pf, TJFLAG_LIMITSCANS) != 0) {
    const std::string text = tj_text(h.get());
    // A warning still leaves a usable picture and is accepted, unless it reports data that ended
    // early; errors are refused.
    if (tjGetErrorCode(h.get()) != TJERR_WARNING || is_truncation(text)) fail(text);
  }

  Image img{std::uint32_t(sw), std::uint32_t(sh), grey ? 1u : 3u, {}};
  if (!cmyk) {
    img.pixels = std::move(buf);
    return img;
  }
  // libjpeg hands out CMYK as stored; files that carry CMYK are in Adobe's inverted form.
  img.pixels = pool.take(std::size_t(sw) * sh * 3);
  // Inverted values say how much light remains, so colour times black gives RGB directly. Adding
  // 127 rounds to nearest: 200 with black 128 gives 25727 / 255, which is 100.
  for (std::size_t i = 0, n = std::size_t(sw) * sh; i < n; ++i) {
    const unsigned k = buf[i * 4 + 3];
    for (int c = 0; c < 3; ++c) img.pixels[i * 3 + c] = std::uint8_t((buf[i * 4 + c] * k + 127) / 255);
  }
  pool.give_back(std::move(buf));
  return img;
}

// ---- PNG (libpng) ----

struct PngSource {
  // Serves as both the read pointer and the error pointer of libpng. The error text sits in a
  // fixed array, so writing it allocates nothing just before a longjmp.
  Bytes data;
  std::size_t pos = 0;
  char error[256] = {};
};

void png_read_bytes(png_structp png, png_bytep out, png_size_t n) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  // pos never passes the size, so the subtraction cannot wrap, whereas pos + n could for a huge n.
  if (src->data.size() - src->pos < n) png_error(png, "unexpected end of PNG file");
  std::memcpy(out, src->data.data() + src->pos, n);
  src->pos += n;
}

// libpng requires that an error handler does not return. The text is copied first, cut to 255
// characters if longer.
void png_on_error(png_structp png, png_const_charp text) {
  auto* src = static_cast<PngSource*>(png_get_error_ptr(png));
  std::snprintf(src->error, sizeof src->error, "%s", text);
  png_longjmp(png, 1);
}

// Replaces libpng's default handler, which prints to stderr.
void png_on_warning(png_structp, png_const_charp) {}

// Chunks the preview never uses; skipping them also skips their decompression.
constexpr png_byte kPngSkipped[] = "iCCP\0iTXt\0tEXt\0zTXt\0eXIf\0sPLT";

// Holds no object with a destructor: libpng leaves it by longjmp on every error. Everything it
// fills is owned by the caller.
bool png_decode(png_structp png, png_infop info, PngSource& src, const PreviewLimits& limits, PixelPool& pool,
                Image& out, std::vector<png_bytep>& rows) {
  // Must precede the libpng calls below: an error in one of them comes back here with a nonzero
  // value and ends the function.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_chunk_malloc_max(png, 16u << 20);
  // Each name takes five bytes with its terminator, the last one using the literal's own, so 30 /
  // 5 gives six names.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kPngSkipped, int(sizeof kPngSkipped / 5));
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, color = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &color, nullptr, nullptr, nullptr);
  const std::uint64_t pixels = std::uint64_t(w) * h;
  // PNG is decoded at full size, so the stored and decoded limits apply to the same count.
  if (pixels > limits.max_image_pixels || pixels > limits.max_decoded_pixels) {
    std::snprintf(src.error, sizeof src.error, "%s", too_large_text(w, h).c_str());
    return false;
  }
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (depth == 16) png_set_scale_16(png);
  png_set_strip_alpha(png);  // also the alpha that a palette's transparency expands into
  png_set_interlace_handling(png);
  // Has to follow the transformations above: only then do the channel count and bit depth below
  // describe the converted rows.
  png_read_update_info(png, info);
  const unsigned channels = png_get_channels(png, info);
  // The buffer is sized from the channel count at one byte per sample, so any other layout would
  // not fit it.
  if ((channels != 1 && channels != 3) || png_get_bit_depth(png, info) != 8) {
    std::snprintf(src.error, sizeof src.error, "unsupported PNG sample layout");
    return false;
  }
  out.width = w;
  out.height = h;
  out.channels = channels;
  out.pixels = pool.take(std::size_t(w) * h * channels);
  rows.resize(h);
  // These pointers lead into out.pixels, which must not be resized until the image has been read.
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = out.pixels.data() + std::size_t(y) * w * channels;
  png_read_image(png, rows.data());
  return true;
}

Image decode_png(Bytes b, const std::function<Size(Size)>& min_size_for, const PreviewLimits& limits,
                 PixelPool& pool) {
  PngSource src{b};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, png_on_error, png_on_warning);
  if (!png) fail("out of memory");
  png_infop info = png_create_info_struct(png);
  // Built before info is checked, so that the throw below also frees png. It holds references
  // because libpng sets both pointers to null when it destroys them, and it is destroyed before
  // src, which libpng points to.
  struct Guard {
    png_structp& png;
    png_infop& info;
    ~Guard() { png_destroy_read_struct(&png, &info, nullptr); }
  } guard{png, info};
  if (!info) fail("out of memory");
  png_set_read_fn(png, &src, png_read_bytes);
  Image img;
  std::vector<png_bytep> rows;
  if (!png_decode(png, info, src, limits, pool, img, rows)) fail(src.error);
  min_size_for(Size{img.width, img.height});  // no reduced decoding for PNG; the caller learns the size
  return img;
}

// ---- resampling ----

constexpr int kWeightBits = 14;

// For each output position: the first input position and the fixed-point weights of the inputs
// that contribute to it (summing to exactly 1 << kWeightBits).
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<std::int32_t> weights;  // `stride` per output
  std::size_t stride = 0;
};

Taps make_taps(std::uint32_t in, std::uint32_t out) {
  Taps t;
  const double scale = double(in) / out;
  // A span of 2.5 inputs can touch four of them when it starts and ends inside a pixel, hence the
  // rounding up plus one. Enlarging needs two.
  t.stride = scale >= 1 ? std::size_t(std::ceil(scale)) + 1 : 2;
  t.first.resize(out);
  t.count.resize(out);
  t.weights.assign(std::size_t(out) * t.stride, 0);
  std::vector<double> w(t.stride);
  for (std::uint32_t i = 0; i < out; ++i) {
    std::uint32_t x0;
    std::size_t n = 0;
    if (scale >= 1) {
      // Area average: each input weighs by how much of the output pixel's span it covers.
      const double a = i * scale, b = std::min((i + 1) * scale, double(in));
      x0 = std::min(std::uint32_t(a), in - 1);
      for (std::uint32_t x = x0; x < in && x < b && n < t.stride; ++x)
        w[n++] = std::min(b, double(x) + 1) - std::max(a, double(x));
    } else {
      // Enlarging: linear between the two nearest inputs.
      const double c = (i + 0.5) * scale - 0.5;
      // Positions are measured between pixel centres. Going from 2 to 4 pixels, output 1 falls at
      // 0.25 and mixes inputs 0 and 1 as 0.75 and 0.25; output 0 falls at -0.25, outside the
      // centres, and copies input 0.
      const double f = std::floor(c);
      const double frac = c - f;
      if (f < 0) {
        x0 = 0;
        w[n++] = 1;
      } else if (f >= in - 1) {
        x0 = in - 1;
        w[n++] = 1;
      } else {
        x0 = std::uint32_t(f);
        w[n++] = 1 - frac;
        w[n++] = frac;
      }
    }
    double sum = 0;
    for (std::size_t k = 0; k < n; ++k) sum += w[k];
    std::int32_t* dst = &t.weights[std::size_t(i) * t.stride];
    std::int32_t total = 0;
    std::size_t largest = 0;
    for (std::size_t k = 0; k < n; ++k) {
      dst[k] = std::int32_t(std::lround(w[k] / sum * (1 << kWeightBits)));
      total += dst[k];
      if (dst[k] > dst[largest]) largest = k;
    }
    // Rounding may miss the exact sum, which would shift flat colours. For 5 inputs to 2, output 1
    // gets 3277, 6554 and 6554, one too many, so the first of the largest becomes 6553.
    dst[largest] += (1 << kWeightBits) - total;
    t.first[i] = x0;
    t.count[i] = std::uint32_t(n);
  }
  return t;
}

// Adds half a unit before the shift, to round to nearest. The largest sum, 255 * 16384 = 4177920,
// is far inside 32 bits.
std::uint8_t to_sample(std::int32_t acc) {
  const std::int32_t v = (acc + (1 << (kWeightBits - 1))) >> kWeightBits;
  return std::uint8_t(std::clamp(v, 0, 255));
}

Image resize_rows(const Image& src, std::uint32_t out_w, PixelPool& pool) {
  const Taps t = make_taps(src.width, out_w);
  const std::uint32_t ch = src.channels;
  Image dst{out_w, src.height, ch, pool.take(std::size_t(out_w) * src.height * ch)};
  for (std::uint32_t y = 0; y < src.height; ++y) {
    const std::uint8_t* row = src.pixels.data() + std::size_t(y) * src.width * ch;
    std::uint8_t* out = dst.pixels.data() + std::size_t(y) * out_w * ch;
    for (std::uint32_t x = 0; x < out_w; ++x) {
      const std::int32_t* w = &t.weights[std::size_t(x) * t.stride];
      const std::uint8_t* in = row + std::size_t(t.first[x]) * ch;
      for (std::uint32_t c = 0; c < ch; ++c) {
        std::int32_t acc = 0;
        for (std::uint32_t k = 0; k < t.count[x]; ++k) acc += w[k] * in[k * ch + c];
        out[x * ch + c] = to_sample(acc);
      }
    }
  }
  return dst;
}

Image resize_columns(const Image& src, std::uint32_t out_h, PixelPool& pool) {
  const Taps t = make_taps(src.height, out_h);
  const std::size_t row_len = std::size_t(src.width) * src.channels;
  Image dst{src.width, out_h, src.channels, pool.take(row_len * out_h)};
  // Adds up whole rows at a time, so memory is read in order instead of jumping a row for each
  // sample of a column.
  std::vector<std::int32_t> acc(row_len);
  for (std::uint32_t y = 0; y < out_h; ++y) {
    std::fill(acc.begin(), acc.end(), 0);
    const std::int32_t* w = &t.weights[std::size_t(y) * t.stride];
    for (std::uint32_t k = 0; k < t.count[y]; ++k) {
      const std::uint8_t* in = src.pixels.data() + (std::size_t(t.first[y]) + k) * row_len;
      const std::int32_t wk = w[k];
      for (std::size_t i = 0; i < row_len; ++i) acc[i] += wk * in[i];
    }
    std::uint8_t* out = dst.pixels.data() + std::size_t(y) * row_len;
    for (std::size_t i = 0; i < row_len; ++i) out[i] = to_sample(acc[i]);
  }
  return dst;
}

}  // namespace

// The tighter side sets the ratio, and small images are enlarged: 50 x 40 with an edge of 100
// gives 100 x 80. Both sides must be nonzero, as they are divisors.
Size fit_in_square(std::uint32_t width, std::uint32_t height, std::uint32_t max_edge) {
  const double ratio = std::min(double(max_edge) / width, double(max_edge) / height);
  // std::round rounds halves away from zero.
  const auto side = [ratio](std::uint32_t v) {
    // A very long image could round to nothing: 10000 x 10 at edge 100 gives 0.1 for the height,
    // which is raised to 1.
    return std::max<std::uint32_t>(1, std::uint32_t(std::round(double(v) * ratio)));
  };
  return Size{side(width), side(height)};
}

void check_max_edge(std::uint32_t max_edge, const PreviewLimits& limits) {
  if (max_edge > limits.max_edge)
    fail("maxEdge " + std::to_string(max_edge) + " is too large (at most " + std::to_string(limits.max_edge) + ")");
}

namespace {

Image decode_pooled(Bytes bytes, const std::function<Size(Size)>& min_size_for, const PreviewLimits& limits,
                    PixelPool& pool) {
  switch (sniff_image_format(bytes)) {
    case ImageFormat::Jpeg: return decode_jpeg(bytes, min_size_for, limits, pool);
    case ImageFormat::Png: return decode_png(bytes, min_size_for, limits, pool);
    case ImageFormat::Unknown: break;
  }
  fail("not a JPEG or PNG image");
}

Image resize_pooled(const Image& src, Size size, PixelPool& pool) {
  // This returns a copy that does not come from the pool; make_preview_jpeg compares sizes first
  // and so avoids it.
  if (size.width == src.width && size.height == src.height) return src;
  // The pass that leaves the smaller intermediate image runs first.
  if (size.width != src.width && size.height != src.height) {
    // For 1000 x 800 to 500 x 100, rows first would leave 400000 pixels and columns first 100000,
    // so columns go first.
    const bool rows_first = std::uint64_t(size.width) * src.height <= std::uint64_t(src.width) * size.height;
    Image mid = rows_first ? resize_rows(src, size.width, pool) : resize_columns(src, size.height, pool);
    Image out = rows_first ? resize_columns(mid, size.height, pool) : resize_rows(mid, size.width, pool);
    pool.give_back(std::move(mid.pixels));
    return out;
  }
  return size.width != src.width ? resize_rows(src, size.width, pool) : resize_columns(src, size.height, pool);
}

Image orient_pooled(Image src, std::uint32_t o, PixelPool& pool) {
  // Value 1 is already upright, and values outside the range are treated the same way.
  if (o < 2 || o > 8) return src;
  const std::uint32_t W = src.width, H = src.height, ch = src.channels;
  const bool swap = o >= 5;
  Image dst{swap ? H : W, swap ? W : H, ch, pool.take(src.pixels.size())};
  for (std::uint32_t y = 0; y < dst.height; ++y) {
    for (std::uint32_t x = 0; x < dst.width; ++x) {
      // Walks the output and looks up where each pixel came from. For value 6 on a 3 x 2 image,
      // output (0, 0) reads stored (0, 1): the bottom left corner moves to the top left.
      std::uint32_t sx = x, sy = y;
      switch (o) {
        case 2: sx = W - 1 - x; break;                    // mirror left to right
        case 3: sx = W - 1 - x; sy = H - 1 - y; break;    // 180
        case 4: sy = H - 1 - y; break;                    // mirror top to bottom
        case 5: sx = y; sy = x; break;                    // 90 clockwise, then mirrored
        case 6: sx = y; sy = H - 1 - x; break;            // 90 clockwise
        case 7: sx = W - 1 - y; sy = H - 1 - x; break;    // 270 clockwise, then mirrored
        case 8: sx = W - 1 - y; sy = x; break;            // 270 clockwise
      }
      std::memcpy(&dst.pixels[(std::size_t(y) * dst.width + x) * ch], &src.pixels[(std::size_t(sy) * W + sx) * ch], ch);
    }
  }
  pool.give_back(std::move(src.pixels));
  return dst;
}

}  // namespace

// A reused buffer still holds an earlier image's bytes, so callers must write all n of them.
std::vector<std::uint8_t> PixelPool::take(std::size_t n) {
  // The smallest kept buffer with room enough (they are kept smallest first), or a new one.
  const auto it = std::find_if(kept_.begin(), kept_.end(), [n](const auto& b) { return b.capacity() >= n; });
  std::vector<std::uint8_t> out;
  if (it != kept_.end()) {
    out = std::move(*it);
    kept_.erase(it);
  }
  out.resize(n);  // a kept buffer is as long as its room: nothing is zeroed
  return out;
}

void PixelPool::give_back(std::vector<std::uint8_t>&& buffer) {
  // Skips vectors without memory, such as one already moved from.
  if (buffer.capacity() == 0) return;
  std::vector<std::uint8_t> mine = std::move(buffer);
  // Its length is set back to all its room, so that the next take zeroes nothing.
  mine.resize(mine.capacity());
  kept_.push_back(std::move(mine));
  // Over the limits, the largest go first: the small ones are what the grid asks for again.
  std::sort(kept_.begin(), kept_.end(), [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
  while (!kept_.empty() && (kept_.size() > kKeptBuffers || kept_bytes() > kKeptBytes)) kept_.pop_back();
}

// Counts room rather than length, because room is the memory actually held.
std::size_t PixelPool::kept_bytes() const {
  std::size_t n = 0;
  for (const auto& b : kept_) n += b.capacity();
  return n;
}

Image decode_image(Bytes bytes, const std::function<Size(Size)>& min_size_for, const PreviewLimits& limits) {
  // Lives for this call only, so buffers are reused between its steps but not between calls.
  PixelPool pool;
  return decode_pooled(bytes, min_size_for, limits, pool);
}

Image resize_image(const Image& src, Size size) {
  PixelPool pool;
  return resize_pooled(src, size, pool);
}

Image orient_image(Image src, std::uint32_t o) {
  PixelPool pool;
  return orient_pooled(std::move(src), o, pool);
}

std::vector<std::uint8_t> encode_jpeg(const Image& image, int quality) {
  TjHandle h(tjInitCompress());
  if (!h) fail(tj_text(nullptr));
  const bool grey = image.channels == 1;
  // A null pointer makes TurboJPEG allocate the output itself, and that memory must go back
  // through tjFree.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(h.get(), image.pixels.data(), int(image.width), 0, int(image.height),
                             grey ? TJPF_GRAY : TJPF_RGB, &out, &size, grey ? TJSAMP_GRAY : TJSAMP_420, quality, 0);
  // Takes ownership before the result is checked, so the buffer is freed on failure too.
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(out, tjFree);
  if (rc != 0) fail(tj_text(h.get()));
  return std::vector<std::uint8_t>(out, out + size);
}

std::vector<std::uint8_t> make_preview_jpeg(Bytes bytes, std::uint32_t max_edge, const PreviewLimits& limits,
                                            PixelPool& pool) {
  check_max_edge(max_edge, limits);
  const std::uint32_t orientation = exif_orientation(bytes);
  // Orientations 5 to 8 exchange width and height.
  const bool swap = orientation >= 5 && orientation <= 8;
  // The fit is computed on the upright image; resizing happens before turning it upright, where
  // the picture is small, so the target is taken back into the stored image's axes.
  Size stored_target;
  Image img = decode_pooled(
      bytes,
      [&](Size full) {
        // With orientation 6, a stored 4000 x 3000 is upright at 3000 x 4000; edge 400 fits it to
        // 300 x 400, so the stored target is 400 x 300.
        const Size upright = swap ? Size{full.height, full.width} : full;
        const Size fit = fit_in_square(upright.width, upright.height, max_edge);
        stored_target = swap ? Size{fit.height, fit.width} : fit;
        return stored_target;
      },
      limits, pool);
  // Both decoders call the callback before they return, so the target is set here. A PNG arrives
  // at full size, a JPEG often close to the target.
  if (stored_target != Size{img.width, img.height}) {
    Image resized = resize_pooled(img, stored_target, pool);
    // Returned before img is overwritten; otherwise the decoded buffer would be freed instead of
    // kept for the next preview.
    pool.give_back(std::move(img.pixels));
    img = std::move(resized);
  }
  img = orient_pooled(std::move(img), orientation, pool);
  auto jpeg = encode_jpeg(img, 75);
  pool.give_back(std::move(img.pixels));
  return jpeg;
}

std::vector<std::uint8_t> make_preview_jpeg(Bytes bytes, std::uint32_t max_edge, const PreviewLimits& limits) {
  PixelPool pool;
  return make_preview_jpeg(bytes, max_edge, limits, pool);
}

}  // namespace qv::media
