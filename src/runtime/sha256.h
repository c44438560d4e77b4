#pragma once
// SHA-256 over bytes handed in as they pass (a body as it is sent, a file as it is read), with
// the digest of what came so far available at any point without ending the stream.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// The digest of the regular file open at `fd` from its start, read to its end; none when it
// cannot be read.
std::optional<std::string> sha256_of_fd(int fd);

}  // namespace qv::runtime
