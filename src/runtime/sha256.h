#pragma once
// SHA-256 over bytes handed in as they pass (a body as it is sent, a file as it is read), with
// the digest of what came so far available at any point without ending the stream.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::runtime {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  // Lower-case hex of every byte so far; more may follow.
  std::string hex() const;

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

// The digest of bytes sent in parts of `part_size` bytes, from the digests of the parts in order
// (hex): "parts/{part_size}:" and the hex SHA-256 of their hex digests one after the other. Parts
// travel side by side, so no one stream sees the whole file in order.
std::string parts_digest(std::uint64_t part_size, const std::vector<std::string>& part_hex);

// The digest of the regular file open at `fd` from its start, read to its end, in the form of
// `like` (a whole-body digest, or parts_digest's form with its part size); none when it cannot be
// read.
std::optional<std::string> sha256_of_fd(int fd, std::string_view like = {});

}  // namespace qv::runtime
