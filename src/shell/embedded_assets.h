#pragma once
// The built page, carried inside the executable: each file Brotli-compressed, keyed by its
// absolute path. The table is generated at build time from ui/.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qv::shell {

struct EmbeddedAsset {
  const char* path;  // "/index.html"
  const unsigned char* data;
  std::size_t size;      // compressed
  std::size_t raw_size;  // served
};

const EmbeddedAsset* embedded_assets(std::size_t* count);
// Base64 SHA-256 of the page's entry script; empty when the page has none.
const char* embedded_script_hash();

const EmbeddedAsset* find_asset(std::string_view path);
// The served bytes; none when the data does not decompress to the recorded size.
std::optional<std::string> decompress(const EmbeddedAsset& asset);

}  // namespace qv::shell
