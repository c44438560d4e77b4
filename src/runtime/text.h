#pragma once
// Small text helpers shared by modules that read outside text: headers, settings, file names and
// platform answers.
#include <string>
#include <string_view>

namespace qv::runtime {

// Space and tab: what HTTP and our own settings lists allow around a value.
inline constexpr std::string_view kBlanks = " \t";
// Blanks and line ends: a setting or a program's output read as one value.
inline constexpr std::string_view kSpaceAndLineEnds = " \t\r\n";
// The C locale's white space.
inline constexpr std::string_view kAsciiSpace = " \t\n\r\f\v";

// `s` without the characters of `chars` at either end, or at its end only.
std::string_view trim(std::string_view s, std::string_view chars = kBlanks);
std::string_view trim_end(std::string_view s, std::string_view chars = kBlanks);

// UTF-8 text without Unicode white space (the White_Space code points) at either end: what a
// person typed, or a platform answer read as one value.
std::string_view trim_unicode(std::string_view s);
inline bool is_blank(std::string_view s) { return trim_unicode(s).empty(); }

// "%hh" becomes that byte; a broken escape stays as it is, and so does "+" unless `plus_is_space`
// (application/x-www-form-urlencoded).
std::string percent_decode(std::string_view s, bool plus_is_space = false);

// The bytes as UTF-8: valid sequences are kept and each maximal ill-formed subpart becomes one
// U+FFFD, the practice Unicode recommends (so "\xE0\x80" gives two, a sequence cut short at the
// end gives one, an encoded surrogate three).
std::string lossy_utf8(std::string_view bytes);

}  // namespace qv::runtime
