#include "types/json_writer.h"

#include <array>
#include <charconv>

namespace qv::types {

namespace {

// 0: copied as it is; 1: escaped; 2: the lead byte of a multi-byte sequence, checked.
constexpr std::array<std::uint8_t, 256> kClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}();

// Length of the well-formed UTF-8 sequence at s[i] (Unicode's table of well-formed byte
// sequences: no overlong forms, no surrogates, nothing above U+10FFFF), or 0.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return i + k < s.size() && b(k) >= lo && b(k) <= hi;
  };
  const unsigned c = b(0);
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

template <typename J>
void dump_into(std::string& out, const J& v) {
  // The library's own serializer, appending to `out` as dump() appends to its fresh string.
  nlohmann::detail::serializer<J> s(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                    J::error_handler_t::replace);
  s.dump(v, false, false, 0);
}

}  // namespace

void append_json(std::string& out, const OJson& v) { dump_into(out, v); }
void append_json(std::string& out, const Json& v) { dump_into(out, v); }

JsonWriter& JsonWriter::key(std::string_view k, bool first) {
  if (!first) out_.push_back(',');
  out_.push_back('"');
  out_.append(k);
  out_.append("\":", 2);
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view s) {
  const std::size_t start = out_.size();
  out_.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (kClass[c]) {
      case 0:
        ++i;
        continue;
      case 2: {
        const std::size_t n = utf8_length(s, i);
        if (n == 0) {
          // Not UTF-8: the library's replacement rules are its own, so it writes this one.
          out_.resize(start);
          dump_into(out_, OJson(std::string(s)));
          return *this;
        }
        i += n;
        continue;
      }
      default:
        break;
    }
    out_.append(s.data() + run, i - run);
    switch (c) {
      case '\b': out_.append("\\b", 2); break;
      case '\t': out_.append("\\t", 2); break;
      case '\n': out_.append("\\n", 2); break;
      case '\f': out_.append("\\f", 2); break;
      case '\r': out_.append("\\r", 2); break;
      case '"': out_.append("\\\"", 2); break;
      case '\\': out_.append("\\\\", 2); break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out_.append(esc, 6);
        break;
      }
    }
    run = ++i;
  }
  out_.append(s.data() + run, s.size() - run);
  out_.push_back('"');
  return *this;
}

JsonWriter& JsonWriter::number(std::uint64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, static_cast<std::size_t>(r.ptr - buf));
  return *this;
}

JsonWriter& JsonWriter::number(std::int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, static_cast<std::size_t>(r.ptr - buf));
  return *this;
}

JsonWriter& JsonWriter::number(double v) {
  // Few per answer: the library's own shortest form ("0.0", "1e+20", null when not finite).
  dump_into(out_, OJson(v));
  return *this;
}

JsonWriter& JsonWriter::value(const OJson& v) {
  dump_into(out_, v);
  return *this;
}

}  // namespace qv::types
