/*
 * Turns JSON text into trees and reads typed values out of them, reporting bad input as
 * `JsonReadError` or, in one entry point, as a discarded value. The three parse functions first
 * run the same depth scan. `parse_strict` then builds its tree through `StrictBuilder`, which
 * notes repeated keys in a hidden member of the object concerned. `ObjectReader::find` looks at
 * that member on each lookup, and its typed getters go through `find` and the `as_*` converters. A
 * strict tree needs `strip_duplicate_marks` before it is written out, or the hidden members go
 * with it.
 */
#include "types/json.h"

#include <limits>
#include <set>

namespace qv::types {

namespace {
// Hidden member that records the keys repeated within an object. Its name is not UTF-8 (0xFF
// never occurs in UTF-8), and the reader refuses ill-formed UTF-8 in any key of a text, escapes
// included, so no JSON text can spell it and every such member is the reader's own.
constexpr const char* kDupKey = "\xFF" "dup";

// SAX builder: nlohmann's own DOM builder keeps the last of repeated keys silently.
class StrictBuilder : public nlohmann::json_sax<Json> {
 public:
  explicit StrictBuilder(Json& root) : root_(root) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(v)); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    Json* slot = place(Json::object());
    stack_.push_back({slot, {}, {}});
    return true;
  }
  bool key(string_t& k) override {
    Frame& f = stack_.back();
    // A repeat only adds to the hidden list; parsing goes on and the later value wins.
    // `{"a":1,"a":2}` gives a = 2 and the hidden list ["a"], so the failure comes when a reader
    // asks for "a".
    if (!f.seen.insert(k).second) (*f.value)[kDupKey].push_back(k);
    f.key = k;
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    Json* slot = place(Json::array());
    stack_.push_back({slot, {}, {}});
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  // Returning false stops the parse; the text is kept so that `parse_strict` can throw it as a
  // `JsonReadError`.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = ex.what();
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  // An open object or array. `value` points into the tree under construction: it stays valid
  // because a parent gains no further element until the child's frame is popped, so an array
  // cannot reallocate beneath an open child.
  struct Frame {
    Json* value;
    std::set<std::string> seen;
    std::string key;
  };
  // Puts a finished scalar or a new empty container where the parse stands: the root when nothing
  // is open, the end of an open array, or the member named by the last key. The returned address
  // is the one a new frame keeps.
  Json* place(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& f = stack_.back();
    if (f.value->is_array()) {
      f.value->push_back(std::move(v));
      return &f.value->back();
    }
    Json& slot = (*f.value)[f.key];
    slot = std::move(v);
    return &slot;
  }
  bool put(Json v) {
    place(std::move(v));
    return true;
  }
  Json& root_;
  std::vector<Frame> stack_;
  std::string error_;
};

// True for both of the library's integer kinds, signed and unsigned; 1.0 is a float and is
// refused.
bool is_int(const Json& v) { return v.is_number_integer(); }
}  // namespace

JsonDepthError::JsonDepthError()
    : JsonReadError("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels") {}

// Counts brackets in a flat scan, without recursion or building anything, so deep nesting is
// refused before a tree exists. Exactly `kMaxJsonDepth` levels pass, one more throws. Whether
// brackets match is left to the parser.
void check_json_depth(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so the quote in `\"` does not end the string and brackets
      // after it are still text.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > kMaxJsonDepth) throw JsonDepthError();
        break;
      case ']':
      case '}':
        // A stray closing bracket must not wrap the unsigned count round to a huge depth.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
}

Json parse_json(std::string_view text) {
  check_json_depth(text);
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    throw JsonReadError(e.what());
  }
}

// Never throws for malformed or too deep text: the caller has to test the result with
// `is_discarded()` before using it.
Json parse_json_or_discarded(std::string_view text) {
  try {
    check_json_depth(text);
  } catch (const JsonDepthError&) {
    return Json(Json::value_t::discarded);
  }
  return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

Json parse_strict(std::string_view text) {
  check_json_depth(text);
  Json root;
  StrictBuilder sax(root);
  // The final `true` demands that the whole text be consumed, so anything but whitespace after the
  // value fails.
  const bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
  if (!ok) throw JsonReadError(sax.error().empty() ? "invalid JSON" : sax.error());
  return root;
}

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + Json(v).dump() + "`";
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

void throw_invalid_type(const Json& v, std::string_view expected) {
  throw JsonReadError("invalid type: " + describe(v) + ", expected " + std::string(expected));
}

std::string as_text(const Json& v) {
  if (!v.is_string()) throw_invalid_type(v, "a string");
  return v.get<std::string>();
}

std::int64_t as_i64(const Json& v) {
  // The parser stores integers without a minus sign as unsigned, so the upper bound is tested
  // here: 9223372036854775807 passes, 9223372036854775808 is an invalid value.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      throw JsonReadError("invalid value: " + describe(v) + ", expected i64");
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  if (!is_int(v)) throw_invalid_type(v, "i64");
  return v.get<std::int64_t>();
}

std::uint64_t as_u64(const Json& v) {
  if (!is_int(v)) throw_invalid_type(v, "u64");
  // A signed value is not necessarily negative: `-0` parses as a signed 0 and is accepted, -1 is
  // not.
  if (!v.is_number_unsigned() && v.get<std::int64_t>() < 0)
    throw JsonReadError("invalid value: " + describe(v) + ", expected u64");
  return v.get<std::uint64_t>();
}

std::uint32_t as_u32(const Json& v) {
  if (!is_int(v)) throw_invalid_type(v, "u32");
  // Each integer kind is compared in its own type, so -1 cannot pass as a large unsigned number.
  // 4294967295 passes, 4294967296 fails.
  if (v.is_number_unsigned() ? v.get<std::uint64_t>() > 0xFFFFFFFFull
                             : (v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > 0xFFFFFFFFll))
    throw JsonReadError("invalid value: " + describe(v) + ", expected u32");
  return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

// Takes integers too; beyond 2^53 they may be rounded.
double as_f64(const Json& v) {
  if (!v.is_number()) throw_invalid_type(v, "f64");
  return v.get<double>();
}

bool as_bool(const Json& v) {
  if (!v.is_boolean()) throw_invalid_type(v, "a boolean");
  return v.get<bool>();
}

ObjectReader::ObjectReader(const Json& v, std::string struct_name) : obj_(v), name_(std::move(struct_name)) {
  if (!v.is_object()) throw_invalid_type(v, "struct " + name_);
}

void strip_duplicate_marks(Json& v) {
  if (v.is_object()) {
    v.erase(kDupKey);
    for (auto& [k, child] : v.items()) strip_duplicate_marks(child);
  } else if (v.is_array()) {
    for (auto& child : v) strip_duplicate_marks(child);
  }
}

// Fails on a repeated key only when that key is asked for; repeats of keys nobody reads go
// unnoticed. Null is returned for an absent key, while a JSON null comes back as a pointer to a
// null value, which lets the callers tell the two apart.
const Json* ObjectReader::find(const char* key) const {
  auto dups = obj_.find(kDupKey);
  if (dups != obj_.end() && dups->is_array())
    for (const auto& d : *dups)
      if (d.is_string() && d.get_ref<const std::string&>() == key)
        throw JsonReadError(std::string("duplicate field `") + key + "`");
  auto it = obj_.find(key);
  return it == obj_.end() ? nullptr : &*it;
}

const Json& ObjectReader::required(const char* key) const {
  const Json* v = find(key);
  if (!v) throw JsonReadError(std::string("missing field `") + key + "`");
  return *v;
}

std::string ObjectReader::req_text(const char* key) const { return as_text(required(key)); }
// The `opt_` getters treat absent and null alike, as none; a value of the wrong type still throws.
std::optional<std::string> ObjectReader::opt_text(const char* key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  return as_text(*v);
}
// The `def_` getters fall back only when the key is absent: an explicit null reaches the converter
// and throws.
std::string ObjectReader::def_text(const char* key) const {
  const Json* v = find(key);
  return v ? as_text(*v) : std::string();
}
std::int64_t ObjectReader::req_i64(const char* key) const { return as_i64(required(key)); }
std::optional<std::int64_t> ObjectReader::opt_i64(const char* key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  return as_i64(*v);
}
std::int64_t ObjectReader::def_i64(const char* key) const {
  const Json* v = find(key);
  return v ? as_i64(*v) : 0;
}
std::uint32_t ObjectReader::req_u32(const char* key) const { return as_u32(required(key)); }
std::optional<std::uint32_t> ObjectReader::opt_u32(const char* key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  return as_u32(*v);
}
std::uint32_t ObjectReader::def_u32(const char* key) const {
  const Json* v = find(key);
  return v ? as_u32(*v) : 0;
}
std::uint64_t ObjectReader::req_u64(const char* key) const { return as_u64(required(key)); }
std::optional<double> ObjectReader::opt_f64(const char* key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  return as_f64(*v);
}
bool ObjectReader::def_bool(const char* key) const {
  const Json* v = find(key);
  return v ? as_bool(*v) : false;
}

// Compact text on one line. Ill-formed UTF-8 in a string is written as U+FFFD, where the library's
// default would throw.
std::string to_text(const OJson& v) { return v.dump(-1, ' ', false, OJson::error_handler_t::replace); }
std::string to_text(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace qv::types
