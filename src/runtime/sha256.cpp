/*
 * Hashes streams with OpenSSL's EVP interface and builds the two digest forms used for files:
 * plain hex for a whole body, or a digest over the hex digests of its parts. sha256_of_fd() reads
 * the form and part size from a given digest, so its result can be compared with that digest as
 * text.
 */
#include "runtime/sha256.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace qv::runtime {

struct Sha256::Ctx {
  EVP_MD_CTX* md = nullptr;
  ~Ctx() { EVP_MD_CTX_free(md); }
};

// If this throws, the member `ctx_` is still destroyed and frees the context; freeing null does
// nothing.
Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  ctx_->md = EVP_MD_CTX_new();
  if (!ctx_->md || EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 unavailable");
}

// Defaulted here because unique_ptr needs the complete Ctx to delete it. A moved-from object holds
// no Ctx and must be assigned to before it hashes again.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
  if (size > 0) EVP_DigestUpdate(ctx_->md, data, size);
}

std::string Sha256::hex() const {
  // Finished on a copy, so that the stream goes on.
  Ctx copy;
  copy.md = EVP_MD_CTX_new();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!copy.md || EVP_MD_CTX_copy_ex(copy.md, ctx_->md) != 1 || EVP_DigestFinal_ex(copy.md, out, &n) != 1)
    throw std::runtime_error("SHA-256 unavailable");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * n);
  for (unsigned int i = 0; i < n; ++i) {
    text.push_back(kHex[out[i] >> 4]);
    text.push_back(kHex[out[i] & 15]);
  }
  return text;
}

std::string parts_digest(std::uint64_t part_size, const std::vector<std::string>& part_hex) {
  Sha256 all;
  for (const auto& h : part_hex) all.update(h.data(), h.size());
  return "parts/" + std::to_string(part_size) + ":" + all.hex();
}

std::optional<std::string> sha256_of_fd(int fd, std::string_view like) {
  std::uint64_t part_size = 0;
  if (like.rfind("parts/", 0) == 0) {
    const auto colon = like.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    for (const char c : like.substr(6, colon - 6)) {
      // The bound is checked before multiplying, so that ten times the value plus a digit still
      // fits in 64 bits.
      if (c < '0' || c > '9' || part_size > (UINT64_MAX - 9) / 10) return std::nullopt;
      part_size = part_size * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (part_size == 0) return std::nullopt;
  }
  Sha256 hash;
  std::vector<std::string> parts;
  std::uint64_t in_part = 0;
  std::vector<char> buf(1 << 20);
  for (off_t at = 0;;) {
    std::size_t want = buf.size();
    // A read stops at the end of the part, so its bytes never belong to two parts. With parts of
    // 4, a file of 10 bytes is hashed as 4, 4 and 2.
    if (part_size > 0) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, part_size - in_part));
    // pread() takes its own offset and leaves the descriptor's position alone; an interrupted call
    // repeats at the same `at`.
    const ssize_t got = ::pread(fd, buf.data(), want, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    hash.update(buf.data(), static_cast<std::size_t>(got));
    at += got;
    in_part += static_cast<std::uint64_t>(got);
    if (part_size > 0 && in_part == part_size) {
      parts.push_back(hash.hex());
      // hex() does not reset the stream, so the next part needs a new one.
      hash = Sha256();
      in_part = 0;
    }
  }
  if (part_size == 0) return hash.hex();
  // Only a short last part is left over here; a file that ends on a part boundary adds no empty
  // part.
  if (in_part > 0) parts.push_back(hash.hex());
  return parts_digest(part_size, parts);
}

}  // namespace qv::runtime
