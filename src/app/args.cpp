/*
 * Turns the JSON arguments of one command into typed C++ values. The accessors look a key up
 * through required() or present(), hand the value to a reader from types, and let convert() turn
 * the reader's error into an AppError that names both the key and the command. The payload is
 * settled once the constructor has run, so accessors can be called in any order and more than
 * once.
 */
#include "app/args.h"

#include "error/app_error.h"

namespace qv::app {

std::string invalid_args_text(const std::string& key, const std::string& command, const std::string& detail) {
  return "invalid args `" + key + "` for command `" + command + "`: " + detail;
}

Args::Args(std::string command, Json payload, ports::Notify notify)
    : command_(std::move(command)), payload_(std::move(payload)), notify_(std::move(notify)) {
  // A null, array or scalar payload becomes an empty object, so a required key is then reported as
  // missing and an optional one reads as absent.
  if (!payload_.is_object()) payload_ = Json::object();
}

void Args::fail(const char* key, const std::string& detail) const {
  throw AppError::msg(invalid_args_text(key, command_, detail));
}

// A present null is returned like any other value; the converter decides whether it is acceptable.
const Json& Args::required(const char* key) const {
  auto it = payload_.find(key);
  if (it == payload_.end()) fail(key, "command " + command_ + " missing required key " + key);
  return *it;
}

// Makes {"k":null} and {} look the same to the opt_ accessors: both give nullopt.
const Json* Args::present(const char* key) const {
  auto it = payload_.find(key);
  if (it == payload_.end() || it->is_null()) return nullptr;
  return &*it;
}

// Only JsonReadError is translated; other exceptions pass through unchanged. No return follows the
// catch because fail() is [[noreturn]].
template <typename T>
T Args::convert(const char* key, const Json& v, T (*conv)(const Json&)) const {
  try {
    return conv(v);
  } catch (const types::JsonReadError& e) {
    fail(key, e.what());
  }
}

std::string Args::text(const char* key) const { return convert(key, required(key), types::as_text); }
std::optional<std::string> Args::opt_text(const char* key) const {
  const Json* v = present(key);
  if (!v) return std::nullopt;
  return convert(key, *v, types::as_text);
}
std::int64_t Args::i64(const char* key) const { return convert(key, required(key), types::as_i64); }
std::optional<std::int64_t> Args::opt_i64(const char* key) const {
  const Json* v = present(key);
  if (!v) return std::nullopt;
  return convert(key, *v, types::as_i64);
}
std::uint32_t Args::u32(const char* key) const { return convert(key, required(key), types::as_u32); }
std::optional<std::uint32_t> Args::opt_u32(const char* key) const {
  const Json* v = present(key);
  if (!v) return std::nullopt;
  return convert(key, *v, types::as_u32);
}
double Args::f64(const char* key) const { return convert(key, required(key), types::as_f64); }
std::optional<double> Args::opt_f64(const char* key) const {
  const Json* v = present(key);
  if (!v) return std::nullopt;
  return convert(key, *v, types::as_f64);
}
bool Args::boolean(const char* key) const { return convert(key, required(key), types::as_bool); }
std::optional<bool> Args::opt_bool(const char* key) const {
  const Json* v = present(key);
  if (!v) return std::nullopt;
  return convert(key, *v, types::as_bool);
}
// Strips the marks from a copy, so the stored payload stays as it was received.
Json Args::any(const char* key) const {
  Json v = required(key);
  types::strip_duplicate_marks(v);
  return v;
}
// Unlike any(), a present null comes back as nullopt here.
std::optional<Json> Args::opt_any(const char* key) const {
  const Json* v = present(key);
  if (!v) return std::nullopt;
  Json copy = *v;
  types::strip_duplicate_marks(copy);
  return copy;
}

namespace {
// One bad element fails the whole list, so a caller never gets part of it; an empty array gives an
// empty vector.
template <typename T>
std::vector<T> list_of(const Json& v, T (*conv)(const Json&)) {
  if (!v.is_array()) types::throw_invalid_type(v, "a sequence");
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& el : v) out.push_back(conv(el));
  return out;
}
std::vector<std::string> text_list_of(const Json& v) { return list_of<std::string>(v, types::as_text); }
std::vector<std::int64_t> i64_list_of(const Json& v) { return list_of<std::int64_t>(v, types::as_i64); }
}  // namespace

std::vector<std::string> Args::text_list(const char* key) const { return convert(key, required(key), text_list_of); }
std::optional<std::vector<std::string>> Args::opt_text_list(const char* key) const {
  const Json* v = present(key);
  if (!v) return std::nullopt;
  return convert(key, *v, text_list_of);
}
std::vector<std::int64_t> Args::i64_list(const char* key) const { return convert(key, required(key), i64_list_of); }

}  // namespace qv::app
