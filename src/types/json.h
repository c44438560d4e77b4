#pragma once
// JSON aliases and the strict reader used for platform answers and typed command arguments.
//
// `Json` sorts object keys (the form of every free object the program writes); `OJson` keeps
// insertion order (records toward the page, written in field order).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

namespace types {

// A reader failure; what() is the reader's message ("missing field `x`", "invalid type: ...").
class JsonReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How deep arrays and objects may nest in JSON read from outside (the page, the host's lines, the
// platform, files). Reading is iterative, but writing a value back as text, copying and comparing
// recurse once per level: an unbounded depth lets any sender exhaust the stack.
inline constexpr std::size_t kMaxJsonDepth = 256;

// JSON that nests deeper than kMaxJsonDepth.
class JsonDepthError : public JsonReadError {
 public:
  JsonDepthError();
};

// Throws JsonDepthError when arrays and objects in `text` nest deeper than kMaxJsonDepth. Only
// brackets outside strings count; the text need not be valid JSON.
void check_json_depth(std::string_view text);

// Parses exactly one JSON value (white space around it allowed). Keys repeated within one object
// are remembered (the last value is kept), so that a record reader can refuse a repeated listed
// key while unlisted ones are skipped; the bookkeeping is a member whose name no JSON text can
// spell, so every key of the text reads as written. Throws JsonReadError (JsonDepthError for too
// deep a value).
Json parse_strict(std::string_view text);
// Removes that bookkeeping from a value read by parse_strict, for handing it on as plain JSON.
void strip_duplicate_marks(Json& v);

// The lenient reader for outside JSON (a repeated key keeps its last value), depth-bounded.
// Throws JsonReadError with the parser's message, or JsonDepthError.
Json parse_json(std::string_view text);
// The same, answering a discarded value (is_discarded()) instead of throwing.
Json parse_json_or_discarded(std::string_view text);

// How a value is named in type errors: `string "x"`, `integer `5``, `floating point `7.5``,
// `boolean `true``, `null`, `map`, `sequence`.
std::string describe(const Json& v);
[[noreturn]] void throw_invalid_type(const Json& v, std::string_view expected);

// Typed access to one JSON object with the record rules: listed keys only, a repeated listed key
// fails, required / optional (absent or null = none) / defaulted (absent = default, null fails).
class ObjectReader {
 public:
  // Throws "invalid type: {}, expected struct {name}" when v is not an object.
  ObjectReader(const Json& v, std::string struct_name);

  const Json* find(const char* key) const;  // nullptr when absent; throws when repeated
  const Json& required(const char* key) const;

  std::string req_text(const char* key) const;
  std::optional<std::string> opt_text(const char* key) const;
  std::string def_text(const char* key) const;
  std::int64_t req_i64(const char* key) const;
  std::optional<std::int64_t> opt_i64(const char* key) const;
  std::int64_t def_i64(const char* key) const;
  std::uint32_t req_u32(const char* key) const;
  std::optional<std::uint32_t> opt_u32(const char* key) const;
  std::uint32_t def_u32(const char* key) const;
  std::uint64_t req_u64(const char* key) const;
  std::optional<double> opt_f64(const char* key) const;
  bool def_bool(const char* key) const;

 private:
  const Json& obj_;
  std::string name_;
};

// Scalar conversions with the same error texts.
std::string as_text(const Json& v);
std::int64_t as_i64(const Json& v);
std::uint32_t as_u32(const Json& v);
std::uint64_t as_u64(const Json& v);
double as_f64(const Json& v);
bool as_bool(const Json& v);

// Compact JSON text; invalid UTF-8 in strings is replaced, never fatal.
std::string to_text(const OJson& v);
std::string to_text(const Json& v);

}  // namespace types
}  // namespace qv
