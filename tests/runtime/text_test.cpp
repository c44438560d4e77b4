/*
 * Runs tables of input and expected output through the text helpers: UTF-8 repair, percent
 * decoding, and trimming by a given set or by Unicode white space. Rows are independent and
 * checked with EXPECT, so one failing row does not hide the rest. Non-ASCII text is mostly spelled
 * as byte escapes, which pins the results byte for byte.
 */
#include "runtime/text.h"

#include <gtest/gtest.h>

namespace qv::runtime {
namespace {

constexpr const char* R = "\xEF\xBF\xBD";  // U+FFFD

// Builds an expected result: `before`, then `n` replacement characters of three bytes each, then
// `after`.
std::string reps(std::string_view before, int n, std::string_view after = "") {
  std::string s(before);
  for (int i = 0; i < n; ++i) s += R;
  return s.append(after);
}

// Bytes that could still have grown into a valid sequence collapse into one replacement: F0 9F 93
// before "b" gives one. In ED A0 80, A0 cannot follow ED, so each byte is replaced separately,
// giving three.
TEST(LossyUtf8, EachMaximalIllFormedSubpartIsOneReplacement) {
  const struct {
    const char* what;
    // Owning strings, so that the NUL row can carry an explicit length; a bare literal would end
    // at the NUL.
    std::string in, out;
  } cases[] = {
      {"empty", "", ""},
      {"ASCII", "plain text", "plain text"},
      {"two, three and four bytes", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7"},
      {"the last scalar values", "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF", "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF"},
      {"a lone continuation byte", "a\x80z", reps("a", 1, "z")},
      {"bytes that never start a sequence", "\xC0\xC1\xF5\xFF", reps("", 4)},
      {"E0 needs A0..BF next", "\xE0\x80", reps("", 2)},
      {"a valid prefix cut short at the end", "x\xE2\x82", reps("x", 1)},
      {"a valid prefix cut short by ASCII", "\xE1\x80" "A", reps("", 1, "A")},
      {"a four-byte prefix cut short", "\xF0\x9F\x93" "b", reps("", 1, "b")},
      {"overlong two bytes", "\xC0\xAF", reps("", 2)},
      {"overlong three bytes", "\xE0\x80\xAF", reps("", 3)},
      {"overlong four bytes", "\xF0\x80\x80\xAF", reps("", 4)},
      {"an encoded surrogate", "\xED\xA0\x80", reps("", 3)},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", reps("", 4)},
      {"a new lead byte ends the broken one", "\xE2\x82\xE2\x82\xAC", reps("", 1, "\xE2\x82\xAC")},
      {"NUL is kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << c.what;
}

TEST(PercentDecode, EscapesBecomeBytesAndBrokenOnesStay) {
  const struct {
    std::string in;
    // Affects only a literal plus: "a+b%2B" becomes "a b+", the escaped one surviving as a plus.
    bool plus_is_space;
    std::string out;
  } cases[] = {
      {"/a%20b/%C3%a9.jpg", false, "/a b/\xC3\xA9.jpg"},
      {"100%", false, "100%"},
      {"%4", false, "%4"},
      {"%41", false, "A"},
      {"%zz%4g", false, "%zz%4g"},
      {"%%41", false, "%A"},
      {"%00", false, std::string(1, '\0')},
      {"a+b", false, "a+b"},
      {"a+b%2B", true, "a b+"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in, c.plus_is_space), c.out) << c.in;
}

// Inner blanks stay, and kBlanks leaves line ends alone, so "\na\n" comes back unchanged.
TEST(Trim, RemovesOnlyTheGivenCharactersAtTheEnds) {
  const struct {
    std::string_view in, chars, out;
  } cases[] = {
      {"  a b\t", kBlanks, "a b"},
      {"\t\t", kBlanks, ""},
      {"", kBlanks, ""},
      {"\na\n", kBlanks, "\na\n"},
      {"\n\v a \f\r", kAsciiSpace, "a"},
      {"\r\nkey\r\n", " \t\r\n", "key"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in, c.chars), c.out) << '"' << c.in << '"';
}

TEST(Trim, EndOnlyAndUnicodeWhiteSpace) {
  EXPECT_EQ(trim_end(" key \r\n", kSpaceAndLineEnds), " key");
  EXPECT_EQ(trim_end("\r\n", kSpaceAndLineEnds), "");
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"\xC2\xA0 Ana\xE3\x80\x80\n", "Ana"},                 // no-break and ideographic spaces
      {"\xE2\x80\x8A\xE2\x80\xAFx y\xE2\x80\xA8", "x y"},  // hair, narrow no-break, line separator
      {"\xE2\x80\x8B zero-width is not white space", "\xE2\x80\x8B zero-width is not white space"},
      {"\xC2\x85\xE1\x9A\x80", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_unicode(c.in), c.out) << '"' << c.in << '"';
    // Blank must mean exactly that trimming leaves nothing, the empty string included.
    EXPECT_EQ(is_blank(c.in), c.out.empty());
  }
}

}  // namespace
}  // namespace qv::runtime
