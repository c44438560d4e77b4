/*
 * Trims, decodes and repairs text byte by byte, independent of the locale. The trim functions
 * return views into their argument, which must outlive them, while percent_decode() and
 * lossy_utf8() build new strings. Malformed input is no error: a bad escape stays as written, and
 * bad UTF-8 becomes replacement characters.
 */
#include "runtime/text.h"

#include <cstdint>

namespace qv::runtime {

std::string_view trim(std::string_view s, std::string_view chars) {
  const auto first = s.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  // A character outside `chars` exists here, so the search from the end cannot fail.
  return s.substr(first, s.find_last_not_of(chars) - first + 1);
}

std::string_view trim_end(std::string_view s, std::string_view chars) {
  const auto last = s.find_last_not_of(chars);
  return last == std::string_view::npos ? std::string_view{} : s.substr(0, last + 1);
}

namespace {

// The UTF-8 forms of the White_Space code points. UTF-8 synchronises itself, so a match at either
// end of valid text is always a whole code point.
constexpr std::string_view kUnicodeSpace[] = {
    "\t", "\n", "\v", "\f", "\r", " ",
    "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

}  // namespace

// Both helpers give the byte length of the space found at their end of the text, or 0, which ends
// the loop.
std::string_view trim_unicode(std::string_view s) {
  auto front = [](std::string_view t) -> std::size_t {
    for (const auto w : kUnicodeSpace)
      if (t.starts_with(w)) return w.size();
    return 0;
  };
  auto back = [](std::string_view t) -> std::size_t {
    for (const auto w : kUnicodeSpace)
      if (t.ends_with(w)) return w.size();
    return 0;
  };
  while (const std::size_t n = front(s)) s.remove_prefix(n);
  while (const std::size_t n = back(s)) s.remove_suffix(n);
  return s;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Decodes in one pass, so "%2541" gives "%41" and not "A". The result may hold any byte, NUL and
// invalid UTF-8 included.
std::string percent_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie within the text; a cut-off "%4" falls through and is copied as it is.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        // Skips the plus rule below, so an escaped "%2B" stays a plus even when `plus_is_space` is
        // set.
        continue;
      }
    }
    out.push_back(plus_is_space && s[i] == '+' ? ' ' : s[i]);
  }
  return out;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const auto bad = [&] { out += "\xEF\xBF\xBD"; };
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // `n` is the number of bytes that must follow the lead byte. The narrowed second-byte ranges
    // shut out overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
    std::size_t n = 0;
    std::uint32_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) n = 1;
    else if (c == 0xE0) { n = 2; lo = 0xA0; }
    else if (c >= 0xE1 && c <= 0xEC) n = 2;
    else if (c == 0xED) { n = 2; hi = 0x9F; }
    else if (c >= 0xEE && c <= 0xEF) n = 2;
    else if (c == 0xF0) { n = 3; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) n = 3;
    else if (c == 0xF4) { n = 3; hi = 0x8F; }
    else {
      // A stray continuation byte, or one that can never lead a sequence, is replaced on its own.
      bad();
      ++i;
      continue;
    }
    // A broken sequence is one replacement up to (not including) its first wrong byte.
    std::size_t k = 1;
    for (; k <= n && i + k < s.size(); ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      const std::uint32_t min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
      if (cc < min || cc > max) break;
    }
    // `k` reaches n + 1 only when all the following bytes fitted. For E2 82 41 the loop stops at k
    // = 2: one replacement stands for E2 82, and 41 is read next as "A".
    if (k == n + 1) out.append(s.substr(i, n + 1));
    else bad();
    // `k` is at least 1, so the loop always moves on.
    i += k;
  }
  return out;
}

}  // namespace qv::runtime
