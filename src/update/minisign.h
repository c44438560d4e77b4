#pragma once
// Minisign public keys and signatures, verified with libsodium's Ed25519. Both signature forms:
// "ED" signs the BLAKE2b-512 digest of the file (minisign's default), "Ed" the file itself.
// The trusted comment is covered by a second, global signature.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qv::update {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// `setting` is the base64 text of a public-key file (an "untrusted comment:" line and the key
// line), or the key line alone. Throws AppError::Msg.
PublicKey parse_public_key(std::string_view setting);
// `text` is a signature file, as minisign writes it. Throws AppError::Msg.
Signature parse_signature(std::string_view text);
// The value of the trusted comment's "file:" field, empty when there is none.
std::string signed_file_name(const Signature& signature);

// Verifies the open file `fd`, read from its start, against the signature and the key: the key
// id, the file's signature, the trusted comment, and that the comment names `file_name`. Throws
// AppError::Msg saying which check failed.
void verify_file(const PublicKey& key, const Signature& signature, int fd, std::string_view file_name);

// Base64 (standard alphabet, padded) to bytes; false on anything else.
bool base64_decode(std::string_view text, std::string& out);

}  // namespace qv::update
