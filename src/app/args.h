#pragma once
// Decoding a command's arguments from the page's payload. Each accessor reads one key; the first
// failure throws AppError::Msg with the invalid-args text, so a body that decodes all of its
// arguments before acting never runs on bad input.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ports/plugins.h"
#include "types/json.h"

namespace qv::app {

class Args {
 public:
  // `notify` reaches the caller's progress channel; without one, messages are dropped.
  Args(std::string command, Json payload, ports::Notify notify = {});

  const std::string& command() const { return command_; }
  void notify(const OJson& message) const {
    if (notify_) notify_(message);
  }

  std::string text(const char* key) const;
  std::optional<std::string> opt_text(const char* key) const;
  std::int64_t i64(const char* key) const;
  std::optional<std::int64_t> opt_i64(const char* key) const;
  std::uint32_t u32(const char* key) const;
  std::optional<std::uint32_t> opt_u32(const char* key) const;
  double f64(const char* key) const;
  std::optional<double> opt_f64(const char* key) const;
  bool boolean(const char* key) const;
  std::optional<bool> opt_bool(const char* key) const;
  // Any JSON value, passed on unchanged (a present null is a value).
  Json any(const char* key) const;
  std::optional<Json> opt_any(const char* key) const;
  std::vector<std::string> text_list(const char* key) const;
  std::optional<std::vector<std::string>> opt_text_list(const char* key) const;
  std::vector<std::int64_t> i64_list(const char* key) const;

  // A value read by a record reader (throws types::JsonReadError on a bad value).
  template <typename T>
  T read(const char* key, const std::function<T(const Json&)>& reader) const {
    const Json& v = required(key);
    try {
      return reader(v);
    } catch (const types::JsonReadError& e) {
      fail(key, e.what());
    }
  }

  [[noreturn]] void fail(const char* key, const std::string& detail) const;

 private:
  const Json& required(const char* key) const;
  const Json* present(const char* key) const;  // nullptr when absent or null
  template <typename T>
  T convert(const char* key, const Json& v, T (*conv)(const Json&)) const;
  std::string command_;
  Json payload_;
  ports::Notify notify_;
};

// The invalid-args text: "invalid args `{key}` for command `{command}`: {detail}".
std::string invalid_args_text(const std::string& key, const std::string& command, const std::string& detail);

}  // namespace qv::app
