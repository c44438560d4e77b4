// The pictures the fake platform makes up: landscapes for media that arrive without a camera
// (the demo, cloud imports, camera sessions) and faces for an event's people. Built with
// optimisation even in a debug build (tests/support/CMakeLists.txt): the demo draws dozens of
// them at start.
#include "fake_platform/pictures.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "media/preview_image.h"

namespace qv::test::fake {

namespace {

// Colour channels run from 0 to 1 until byte() turns them into pixels.
struct Rgbf {
  float r, g, b;
};

// A `t` of 0 gives `a` and 1 gives `b`; it isn't clamped, so values outside that range overshoot.
Rgbf mix(Rgbf a, Rgbf b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// Scrambles the bits so that neighbouring seeds look unrelated. It is deterministic, relies on
// unsigned wrap-around, and maps 0 to 0, so seed 0 takes the first palette.
std::uint32_t hash32(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}
// A repeatable value from 0 up to 0.9999. Each salt gives another property of the same picture;
// salts below 131 keep one seed's inputs apart from the next seed's. Renumbering them changes the
// pictures drawn.
float unit(std::uint32_t seed, std::uint32_t salt) { return static_cast<float>(hash32(seed * 131u + salt) % 10000u) / 10000.0f; }

// Sky above, horizon, sun; hills far and near (or a harbour's water), each palette a time of day.
struct Palette {
  Rgbf sky_top, sky_low, sun, far, near, water;
};
// Filled by position, so the order of colours in a row must follow the order of Palette's fields.
const Palette kPalettes[] = {
    {{0.18f, 0.29f, 0.55f}, {0.98f, 0.72f, 0.45f}, {1.0f, 0.93f, 0.75f}, {0.42f, 0.35f, 0.45f}, {0.16f, 0.17f, 0.22f}, {0.25f, 0.32f, 0.50f}},
    {{0.36f, 0.62f, 0.88f}, {0.84f, 0.92f, 0.98f}, {1.0f, 0.98f, 0.90f}, {0.45f, 0.60f, 0.48f}, {0.20f, 0.38f, 0.24f}, {0.24f, 0.48f, 0.66f}},
    {{0.10f, 0.09f, 0.24f}, {0.78f, 0.36f, 0.42f}, {1.0f, 0.80f, 0.60f}, {0.30f, 0.20f, 0.32f}, {0.10f, 0.08f, 0.14f}, {0.20f, 0.16f, 0.30f}},
    {{0.60f, 0.68f, 0.74f}, {0.93f, 0.90f, 0.84f}, {1.0f, 1.0f, 0.95f}, {0.62f, 0.64f, 0.62f}, {0.38f, 0.40f, 0.36f}, {0.52f, 0.58f, 0.62f}},
    {{0.95f, 0.55f, 0.35f}, {0.99f, 0.86f, 0.60f}, {1.0f, 0.97f, 0.85f}, {0.70f, 0.42f, 0.30f}, {0.36f, 0.20f, 0.16f}, {0.80f, 0.50f, 0.36f}},
    {{0.30f, 0.52f, 0.62f}, {0.80f, 0.88f, 0.82f}, {1.0f, 0.96f, 0.86f}, {0.36f, 0.50f, 0.40f}, {0.12f, 0.26f, 0.18f}, {0.22f, 0.42f, 0.46f}},
};

// The clamp matters: converting a float outside the target's range to an integer is undefined. The
// fraction is cut, so 0.5 gives 127.
std::uint8_t byte(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f); }

std::string encode(const media::Image& image) {
  const auto jpeg = media::encode_jpeg(image, 85);
  return {jpeg.begin(), jpeg.end()};
}

// Everything that depends on a row or a column alone is worked out once for it, so that a
// picture costs a few operations a pixel: the demo draws dozens at start.
media::Image landscape(std::uint32_t seed, std::uint32_t w, std::uint32_t h) {
  // Positions are fractions of the width and height, never pixels, so a seed draws the same scene
  // at any size. Both sides must be above zero.
  const Palette& pal = kPalettes[hash32(seed) % std::size(kPalettes)];
  const float horizon = 0.52f + 0.16f * unit(seed, 1);
  // `v` grows downwards, so subtracting lifts the sun: it sits 0.12 to 0.32 of the height above
  // the horizon.
  const float sun_x = 0.15f + 0.7f * unit(seed, 2), sun_y = horizon - 0.12f - 0.2f * unit(seed, 3);
  const float sun_r = 0.05f + 0.05f * unit(seed, 4);
  const bool harbour = unit(seed, 5) < 0.4f;
  const float f1 = 3.0f + 5.0f * unit(seed, 6), p1 = 6.28f * unit(seed, 7), f2 = 7.0f + 9.0f * unit(seed, 8);
  const float p2 = 6.28f * unit(seed, 9), a1 = 0.05f + 0.06f * unit(seed, 10);
  const float aspect = static_cast<float>(w) / static_cast<float>(h);
  std::vector<float> far(w), near(w), wave(w), glint(w), sx(w);
  for (std::uint32_t x = 0; x < w; ++x) {
    const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(w);
    // The height of the far ridge in this column. It stays above the horizon or close to it, while
    // the near ridge in the next line waves around a point 0.08 below it.
    far[x] = horizon - a1 * (0.6f + 0.4f * std::sin(u * f1 + p1)) - 0.02f * std::sin(u * f2 + p2);
    near[x] = horizon + 0.08f + 0.06f * std::sin(u * f2 * 0.5f + p1) + 0.03f * std::sin(u * f1 * 2.0f + p2);
    wave[x] = std::sin(u * 40.0f) * 1.5f;
    // The sun's reflection is strongest under the sun and gone a quarter of the width to either
    // side.
    glint[x] = 0.08f * std::max(0.0f, 1.0f - std::abs(u - sun_x) * 4.0f);
    // Scaled by the aspect ratio so that both distances are in picture heights; without it the sun
    // would be an ellipse in a picture that isn't square.
    sx[x] = (u - sun_x) * aspect;
  }
  media::Image image{w, h, 3, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
  for (std::uint32_t y = 0; y < h; ++y) {
    const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(h);
    const Rgbf sky = mix(pal.sky_top, pal.sky_low, std::pow(std::min(v / horizon, 1.0f), 1.4f));
    const float dy = v - sun_y;
    const float depth = (v - horizon) / (1.0f - horizon) * 0.5f;
    const float ripple_phase = (v - horizon) * 180.0f;
    std::uint8_t* row = &image.pixels[std::size_t(y) * w * 3];
    for (std::uint32_t x = 0; x < w; ++x) {
      // Painted back to front: sky, sun, far hills, then water or near hills. Each layer covers
      // the one before, so the order of these steps decides what hides what.
      Rgbf c = sky;
      const float d2 = sx[x] * sx[x] + dy * dy;
      if (d2 < sun_r * sun_r) {
        c = pal.sun;
      } else if (d2 < 16.0f * sun_r * sun_r) {
        c = mix(c, pal.sun, std::clamp(0.45f * sun_r / std::sqrt(d2) - 0.45f, 0.0f, 1.0f) * 0.6f);
      }
      // A quarter of what lies behind shows through, which makes the far hills look hazy.
      if (v > far[x]) c = mix(pal.far, c, 0.25f);
      if (harbour && v > horizon) {
        const float ripple = 0.5f + 0.5f * std::sin(ripple_phase + wave[x]);
        // `depth` goes from 0 at the horizon to 0.5 at the bottom edge, darkening the water
        // towards the viewer.
        c = mix(mix(pal.water, pal.sun, glint[x] * ripple), pal.near, depth);
      } else if (!harbour && v > near[x]) {
        // The near hill takes 30% of the far colour at its ridge, fading to none 0.3 of the height
        // below.
        c = mix(pal.near, pal.far, std::max(0.0f, 0.3f - (v - near[x])));
      }
      row[x * 3] = byte(c.r);
      row[x * 3 + 1] = byte(c.g);
      row[x * 3 + 2] = byte(c.b);
    }
  }
  return image;
}

}  // namespace

std::string render_photo(std::uint32_t seed, std::uint32_t w, std::uint32_t h) { return encode(landscape(seed, w, h)); }

std::pair<std::string, std::string> render_photo_and_thumbnail(std::uint32_t seed, std::uint32_t w, std::uint32_t h,
                                                               std::uint32_t edge) {
  // Drawn twice: cheaper than shrinking the large one.
  const auto small = media::fit_in_square(w, h, edge);
  return {encode(landscape(seed, w, h)), encode(landscape(seed, small.width, small.height))};
}

std::string render_face(std::uint32_t seed, std::uint32_t size) {
  const Rgbf bg = mix(kPalettes[hash32(seed) % std::size(kPalettes)].sky_low, {1, 1, 1}, 0.3f);
  const Rgbf skin = mix({0.93f, 0.76f, 0.62f}, {0.45f, 0.30f, 0.22f}, unit(seed, 1));
  // Squaring favours the darker end: a value of 0.5 counts as 0.25.
  const Rgbf hair = mix({0.08f, 0.06f, 0.05f}, {0.55f, 0.38f, 0.22f}, unit(seed, 2) * unit(seed, 2));
  const Rgbf cloth = kPalettes[hash32(seed + 7) % std::size(kPalettes)].far;
  media::Image image{size, size, 3, std::vector<std::uint8_t>(std::size_t(size) * size * 3)};
  for (std::uint32_t y = 0; y < size; ++y)
    for (std::uint32_t x = 0; x < size; ++x) {
      const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(size) - 0.5f;
      const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(size) - 0.5f;
      Rgbf c = bg;
      // Shoulders are an ellipse centred just under the bottom edge, so its upper part shows. The
      // head is drawn afterwards and covers it.
      if ((u / 0.42f) * (u / 0.42f) + ((v - 0.52f) / 0.3f) * ((v - 0.52f) / 0.3f) < 1.0f) c = cloth;
      const float head = (u / 0.22f) * (u / 0.22f) + ((v + 0.02f) / 0.28f) * ((v + 0.02f) / 0.28f);
      // Hair is everything above -0.2, plus the head's outer rim down to -0.12. At v = -0.15 the
      // middle (head about 0.22) is skin, while u = 0.15 (about 0.68) is hair.
      if (head < 1.0f) c = (v < -0.12f && head > 0.45f) || v < -0.2f ? hair : skin;
      std::uint8_t* px = &image.pixels[(std::size_t(y) * size + x) * 3];
      px[0] = byte(c.r);
      px[1] = byte(c.g);
      px[2] = byte(c.b);
    }
  return encode(image);
}

}  // namespace qv::test::fake
