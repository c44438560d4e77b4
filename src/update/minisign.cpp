/*
 * Turns minisign text into fixed-size keys and signatures, then checks an open file against them.
 * The parsers compare exact decoded lengths before copying by offset, so verify_file receives
 * complete arrays. It compares key ids first, then checks the file's signature over a digest or
 * the mapped bytes, then the global signature. The file name in the trusted comment is compared
 * last, once that signature has vouched for it.
 */
#include "update/minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "error/app_error.h"
#include "runtime/text.h"

namespace qv::update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// The lines are views into `text`, which must outlive them. Empty lines at the end are dropped so
// callers can demand an exact count; an empty line in the middle still counts.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    lines.push_back(runtime::trim_end(text.substr(0, nl), runtime::kSpaceAndLineEnds));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// sodium_init returns 1 when the library is already set up, so repeated calls are fine and only a
// negative result is a failure.
void ensure_sodium() {
  if (sodium_init() < 0) throw AppError::msg("the signature library could not start");
}

// Streams the file through BLAKE2b-512.
std::array<std::uint8_t, crypto_generichash_BYTES_MAX> blake2b_file(int fd) {
  crypto_generichash_state st;
  // Unkeyed, with the full 64-byte output: another length or a key would give a digest the
  // signature does not cover.
  crypto_generichash_init(&st, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<unsigned char> buf(1 << 16);
  while (true) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      // A signal interrupted the read before any byte arrived, so trying again loses nothing.
      if (errno == EINTR) continue;
      throw AppError::io_errno(errno);
    }
    if (n == 0) break;
    crypto_generichash_update(&st, buf.data(), static_cast<unsigned long long>(n));
  }
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> out{};
  crypto_generichash_final(&st, out.data(), out.size());
  return out;
}

bool verify_whole_file(int fd, const Signature& sig, const PublicKey& key) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw AppError::io_errno(errno);
  const auto size = static_cast<std::size_t>(st.st_size);
  // mmap refuses a length of zero, so an empty file is verified as an empty message.
  if (size == 0) return crypto_sign_verify_detached(sig.signature.data(), nullptr, 0, key.key.data()) == 0;
  // This form signs the file's own bytes and the verify call takes them as one contiguous buffer;
  // mapping provides that without a heap copy.
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) throw AppError::io_errno(errno);
  const bool ok = crypto_sign_verify_detached(sig.signature.data(), static_cast<const unsigned char*>(map), size,
                                              key.key.data()) == 0;
  ::munmap(map, size);
  return ok;
}

}  // namespace

bool base64_decode(std::string_view text, std::string& out) {
  ensure_sodium();
  // Room for the largest result: 56 characters give 56 / 4 * 3 + 3 = 45 bytes, cut to the real 42
  // by the resize below. After a failure `out` holds leftovers, not a result.
  out.assign(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at a foreign character without failing, so `end` must
  // be compared with the end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return false;
  out.resize(len);
  return true;
}

PublicKey parse_public_key(std::string_view setting) {
  const auto invalid = [] { return AppError::msg("the update public key is not valid"); };
  std::string decoded;
  if (!base64_decode(runtime::trim_end(setting, runtime::kSpaceAndLineEnds), decoded)) throw invalid();
  // The key line alone decodes straight to the key; a key file decodes to text around it.
  std::string raw;
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key. Key file text begins with "untrusted
  // comment:", so it cannot match "Ed" here.
  if (decoded.size() == 42 && decoded.compare(0, 2, "Ed") == 0) {
    raw = decoded;
  } else {
    const auto lines = split_lines(decoded);
    if (lines.size() != 2 || lines[0].substr(0, kUntrusted.size()) != kUntrusted) throw invalid();
    if (!base64_decode(lines[1], raw)) throw invalid();
  }
  // Guards the fixed offsets below, chiefly for a key line taken out of a key file, whose length
  // is unchecked until now.
  if (raw.size() != 42 || raw.compare(0, 2, "Ed") != 0) throw invalid();
  PublicKey key;
  std::memcpy(key.key_id.data(), raw.data() + 2, 8);
  std::memcpy(key.key.data(), raw.data() + 10, 32);
  return key;
}

Signature parse_signature(std::string_view text) {
  const auto malformed = [] { return AppError::msg("the update signature is malformed"); };
  const auto lines = split_lines(text);
  if (lines.size() != 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
      lines[2].substr(0, kTrusted.size()) != kTrusted)
    throw malformed();
  std::string sig_raw;
  std::string global_raw;
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature.
  if (!base64_decode(lines[1], sig_raw) || sig_raw.size() != 74) throw malformed();
  if (!base64_decode(lines[3], global_raw) || global_raw.size() != 64) throw malformed();
  Signature sig;
  if (sig_raw.compare(0, 2, "ED") == 0) {
    sig.prehashed = true;
  } else if (sig_raw.compare(0, 2, "Ed") != 0) {
    throw AppError::msg("the update signature uses an unknown algorithm");
  }
  std::memcpy(sig.key_id.data(), sig_raw.data() + 2, 8);
  std::memcpy(sig.signature.data(), sig_raw.data() + 10, 64);
  // verify_file feeds these bytes to the global signature check, so altering the text here would
  // make it fail.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(sig.global_signature.data(), global_raw.data(), 64);
  return sig;
}

// Fields are separated by tabs and the first "file:" wins: "timestamp:1\tfile:a.bin" gives
// "a.bin". No signature is checked here.
std::string signed_file_name(const Signature& signature) {
  std::string_view rest = signature.trusted_comment;
  while (true) {
    const auto tab = rest.find('\t');
    const auto field = rest.substr(0, tab);
    if (field.substr(0, 5) == "file:") return std::string(field.substr(5));
    if (tab == std::string_view::npos) return {};
    rest.remove_prefix(tab + 1);
  }
}

void verify_file(const PublicKey& key, const Signature& sig, int fd, std::string_view file_name) {
  ensure_sodium();
  if (sig.key_id != key.key_id) throw AppError::msg("the update is signed by an unknown key");
  // The digest is read from the current offset, so a descriptor already read from must be rewound;
  // the mapping starts at 0 regardless.
  if (::lseek(fd, 0, SEEK_SET) != 0) throw AppError::io_errno(errno);
  bool ok = false;
  if (sig.prehashed) {
    const auto digest = blake2b_file(fd);
    ok = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.key.data()) == 0;
  } else {
    ok = verify_whole_file(fd, sig, key);
  }
  if (!ok) throw AppError::msg("the update package does not match its signature");
  // The global signature covers the file's signature and the trusted comment together.
  std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
  // The signed message is the 64 raw signature bytes followed directly by the comment, without its
  // "trusted comment: " prefix.
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    throw AppError::msg("the update signature's trusted comment does not verify");
  // A comment without a "file:" field yields an empty name, which fails against any non-empty
  // `file_name`.
  if (signed_file_name(sig) != file_name) throw AppError::msg("the update signature was made for another file");
}

}  // namespace qv::update
