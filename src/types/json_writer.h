#pragma once
// JSON text written straight into a string, for answers too large to build as a tree first (the
// upload queue, the stage scan, the staged batch, the progress event). The bytes are exactly what
// the JSON library's compact dump writes (`to_text`): the same escapes (\b \t \n \f \r \" \\, other
// control characters as lower-case \u00xx, everything else as it is, non-ASCII included), numbers
// in the same form, and text that is not valid UTF-8 replaced the way the library replaces it.
//
// The writer only appends; it checks no structure, so keys and separators are the caller's
// business, as in a hand-written record. Not thread-safe; one writer per string.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "types/json.h"

namespace qv::types {

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  std::string& out() { return out_; }

  JsonWriter& raw(std::string_view text) {
    out_.append(text);
    return *this;
  }
  JsonWriter& raw(char c) {
    out_.push_back(c);
    return *this;
  }
  // `"key":` — the key is written as given (keys are the program's own, plain ASCII).
  JsonWriter& key(std::string_view k, bool first = false);

  JsonWriter& string(std::string_view s);
  JsonWriter& number(std::uint64_t v);
  JsonWriter& number(std::int64_t v);
  JsonWriter& number(std::uint32_t v) { return number(std::uint64_t{v}); }
  JsonWriter& number(std::uint8_t v) { return number(std::uint64_t{v}); }
  JsonWriter& number(double v);
  JsonWriter& boolean(bool v) { return raw(v ? std::string_view("true") : std::string_view("false")); }
  JsonWriter& null() { return raw("null"); }
  // A value of the library's own, for the rare piece that is a tree.
  JsonWriter& value(const OJson& v);

  template <typename T>
  JsonWriter& opt_string(const std::optional<T>& s) {
    return s ? string(*s) : null();
  }

 private:
  std::string& out_;
};

// Appends the compact text of a tree, as `to_text` writes it, without a string in between.
void append_json(std::string& out, const OJson& v);
void append_json(std::string& out, const Json& v);

}  // namespace qv::types
