#pragma once
// The pictures the fake platform makes up, as JPEG bytes.
#include <cstdint>
#include <string>
#include <utility>

namespace qv::test::fake {

// Pictures made up for media that arrive without a camera: a landscape of its own colours for
// each seed (a JPEG of w × h), and a face for the people of an event.
std::string render_photo(std::uint32_t seed, std::uint32_t w, std::uint32_t h);
// The same JPEG and its thumbnail of at most `edge` pixels a side.
std::pair<std::string, std::string> render_photo_and_thumbnail(std::uint32_t seed, std::uint32_t w, std::uint32_t h,
                                                               std::uint32_t edge);
std::string render_face(std::uint32_t seed, std::uint32_t size);

}  // namespace qv::test::fake
