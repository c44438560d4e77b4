/*
 * Finds a page file by exact path in the built-in table, then unpacks it whole into memory.
 */
#include "shell/embedded_assets.h"

#include <brotli/decode.h>

namespace qv::shell {

const EmbeddedAsset* find_asset(std::string_view path) {
  std::size_t count = 0;
  const EmbeddedAsset* table = embedded_assets(&count);
  for (std::size_t i = 0; i < count; ++i)
    if (path == table[i].path) return &table[i];
  return nullptr;
}

std::optional<std::string> decompress(const EmbeddedAsset& asset) {
  std::string out(asset.raw_size, '\0');
  std::size_t size = out.size();
  const auto rc = BrotliDecoderDecompress(asset.size, asset.data, &size, reinterpret_cast<uint8_t*>(out.data()));
  // A shorter result also fails: the buffer starts out filled with zeros, which would otherwise
  // trail the content.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != asset.raw_size) return std::nullopt;
  return out;
}

}  // namespace qv::shell
