#pragma once
// A record's fields, declared once in key order, from which it is written as a tree
// (`object_json`), written in one pass (`write_object`, the same bytes) and read with the strict
// reader (`read_object`). A record lists its fields in its body, a key being its member's name:
//
//   struct EventLite {
//     std::string id;
//     std::optional<std::string> date;
//     QV_RECORD_FIELDS(EventLite, field(id), opt_field(date))
//   };
//
// `QV_RECORD_FIELDS` gives the record `fields()`, `to_json()` and `write_json(JsonWriter&)`;
// `QV_ANSWER_FIELDS` gives `fields()` and `from_json(const Json&)`, for answers that are only
// read. Adding a field is adding its member and its entry. What an entry does when a value is
// missing is fixed per field:
//   field(m)       always written; read: required
//   def_field(m)   always written; read: absent gives the member's default, null fails
//   opt_field(m)   a std::optional, left out when none; read: absent or null gives none
//   null_field(m)  a std::optional, written as null when none; read as opt_field
// A member may be a scalar (text, integer, double, bool), a range of texts, a range of records
// (written and read with the element's own fields) or `RawJson` (text already written, copied as it is into the
// one-pass text).
#include <cstdint>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "types/json.h"
#include "types/json_writer.h"

namespace qv::types {

// JSON text written elsewhere, copied into the record's one-pass text unchanged (it has no tree).
struct RawJson {
  std::string_view text;
};

enum class Missing { required, defaulted, left_out, null };

template <typename Record, typename Member>
struct Field {
  const char* key;
  Member Record::*member;
  Missing missing;
};

template <typename Record, typename Member>
constexpr Field<Record, Member> field(const char* key, Member Record::*member) {
  return {key, member, Missing::required};
}
template <typename Record, typename Member>
constexpr Field<Record, Member> def_field(const char* key, Member Record::*member) {
  return {key, member, Missing::defaulted};
}
template <typename Record, typename Member>
constexpr Field<Record, std::optional<Member>> opt_field(const char* key, std::optional<Member> Record::*member) {
  return {key, member, Missing::left_out};
}
template <typename Record, typename Member>
constexpr Field<Record, std::optional<Member>> null_field(const char* key, std::optional<Member> Record::*member) {
  return {key, member, Missing::null};
}

namespace fields_detail {

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

// A range of records (not text): written as an array, each element by its own table.
template <typename T>
concept RecordRange = std::ranges::range<T> && !std::is_convertible_v<const T&, std::string_view>;
// A range of texts: written as an array of strings.
template <typename T>
concept TextRange = RecordRange<T> && std::is_convertible_v<const std::ranges::range_value_t<T>&, std::string_view>;

}  // namespace fields_detail

// A list of records as a JSON array, in order.
template <typename Range>
OJson to_json_array(const Range& items) {
  OJson out = OJson::array();
  for (const auto& item : items) out.push_back(item.to_json());
  return out;
}

// The same array written in one pass.
template <typename Range>
void write_json_array(JsonWriter& w, const Range& items) {
  w.raw('[');
  bool first = true;
  for (const auto& item : items) {
    if (!first) w.raw(',');
    first = false;
    item.write_json(w);
  }
  w.raw(']');
}

namespace fields_detail {

template <typename V>
OJson tree_value(const V& v) {
  if constexpr (TextRange<V>) {
    OJson out = OJson::array();
    for (const auto& item : v) out.push_back(std::string(std::string_view(item)));
    return out;
  } else if constexpr (RecordRange<V>) return to_json_array(v);
  else return OJson(v);
}

template <typename V>
void write_value(JsonWriter& w, const V& v) {
  if constexpr (std::is_same_v<V, RawJson>) w.raw(v.text);
  else if constexpr (std::is_same_v<V, bool>) w.boolean(v);
  else if constexpr (std::is_arithmetic_v<V>) w.number(v);
  else if constexpr (std::is_convertible_v<const V&, std::string_view>) w.string(v);
  else if constexpr (TextRange<V>) {
    w.raw('[');
    bool first = true;
    for (const auto& item : v) {
      if (!first) w.raw(',');
      first = false;
      w.string(std::string_view(item));
    }
    w.raw(']');
  } else write_json_array(w, v);
}

template <typename V>
V read_value(const Json& v) {
  if constexpr (std::is_same_v<V, std::string>) return as_text(v);
  else if constexpr (std::is_same_v<V, bool>) return as_bool(v);
  else if constexpr (std::is_same_v<V, std::int64_t>) return as_i64(v);
  else if constexpr (std::is_same_v<V, std::uint32_t>) return as_u32(v);
  else if constexpr (std::is_same_v<V, std::uint64_t>) return as_u64(v);
  else if constexpr (std::is_same_v<V, double>) return as_f64(v);
  else {
    using Element = typename V::value_type;
    if (!v.is_array()) throw_invalid_type(v, "a sequence");
    V out;
    out.reserve(v.size());
    for (const auto& item : v) {
      if constexpr (std::is_same_v<Element, std::string>) out.push_back(as_text(item));
      else out.push_back(Element::from_json(item));
    }
    return out;
  }
}

template <typename Record, typename Member>
void put(OJson& o, const Record& r, const Field<Record, Member>& f) {
  const Member& v = r.*f.member;
  if constexpr (is_optional<Member>::value) {
    if (v) o[f.key] = tree_value(*v);
    else if (f.missing == Missing::null) o[f.key] = nullptr;
  } else {
    o[f.key] = tree_value(v);
  }
}

template <typename Record, typename Member>
void write(JsonWriter& w, bool& first, const Record& r, const Field<Record, Member>& f) {
  const Member& v = r.*f.member;
  if constexpr (is_optional<Member>::value) {
    if (!v && f.missing == Missing::left_out) return;
    w.key(f.key, first);
    if (v) write_value(w, *v);
    else w.null();
  } else {
    w.key(f.key, first);
    write_value(w, v);
  }
  first = false;
}

template <typename Record, typename Member>
void take(const ObjectReader& in, Record& r, const Field<Record, Member>& f) {
  Member& out = r.*f.member;
  if constexpr (is_optional<Member>::value) {
    const Json* v = in.find(f.key);
    if (v && !v->is_null()) out = read_value<typename Member::value_type>(*v);
  } else if (f.missing == Missing::defaulted) {
    if (const Json* v = in.find(f.key)) out = read_value<Member>(*v);
  } else {
    out = read_value<Member>(in.required(f.key));
  }
}

}  // namespace fields_detail

// The record as an object tree, keys in table order.
template <typename Record>
OJson object_json(const Record& r) {
  OJson o = OJson::object();
  std::apply([&](const auto&... f) { (fields_detail::put(o, r, f), ...); }, Record::fields());
  return o;
}

// The same object written in one pass: exactly the bytes `to_text(object_json(r))` gives.
template <typename Record>
void write_object(JsonWriter& w, const Record& r) {
  w.raw('{');
  bool first = true;
  std::apply([&](const auto&... f) { (fields_detail::write(w, first, r, f), ...); }, Record::fields());
  w.raw('}');
}

// Reads the record from an object, field by field in table order: unlisted keys are skipped, a
// repeated listed key fails. Throws JsonReadError ("invalid type: …, expected struct {name}" for a
// value that is not an object).
template <typename Record>
Record read_object(const Json& v, const char* name) {
  const ObjectReader in(v, name);
  Record r{};
  std::apply([&](const auto&... f) { (fields_detail::take(in, r, f), ...); }, Record::fields());
  return r;
}

}  // namespace qv::types

// The table of a record's fields: each entry, `field(member)` and its kin, becomes the matching
// `Field` keyed by the member's name. (The list is walked with the JSON library's own macros, as
// its NLOHMANN_DEFINE_TYPE_* do; those write only the sorted `Json` and know no missing values.)
#define QV_FIELDS(Type, ...)                                                              \
  static constexpr auto fields() {                                                        \
    using Self = Type;                                                                    \
    return std::tuple{NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(QV_FIELD_ENTRY, __VA_ARGS__))}; \
  }
#define QV_FIELD_ENTRY(entry) QV_FIELD_ENTRY_##entry,
#define QV_FIELD_ENTRY_field(m) ::qv::types::field(#m, &Self::m)
#define QV_FIELD_ENTRY_def_field(m) ::qv::types::def_field(#m, &Self::m)
#define QV_FIELD_ENTRY_opt_field(m) ::qv::types::opt_field(#m, &Self::m)
#define QV_FIELD_ENTRY_null_field(m) ::qv::types::null_field(#m, &Self::m)

// A record written toward the page: its table, its tree and its one-pass text.
#define QV_RECORD_FIELDS(Type, ...)                                                     \
  QV_FIELDS(Type, __VA_ARGS__)                                                          \
  ::qv::OJson to_json() const { return ::qv::types::object_json(*this); }               \
  void write_json(::qv::types::JsonWriter& w) const { ::qv::types::write_object(w, *this); }

// A record read from outside: its table and its reader, which names the record in its errors.
#define QV_ANSWER_FIELDS(Type, ...) \
  QV_FIELDS(Type, __VA_ARGS__)      \
  static Type from_json(const ::qv::Json& v) { return ::qv::types::read_object<Type>(v, #Type); }
