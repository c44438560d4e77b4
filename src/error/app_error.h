#pragma once
// The application's single error type. Every fallible operation throws an AppError; a failing
// command hands the page what() as a bare string, so the display texts are an external interface.
// Foreign errors are converted where they arise (libcurl, SQLite, the OS, the JSON reader).
#include <cstdint>
#include <exception>
#include <string>

namespace qv {

class AppError : public std::exception {
 public:
  enum class Kind { AuthExpired, Forbidden, Backend, Transient, Http, Db, Keychain, Io, Json, Msg };
  // How a transport failure came about, each worth another attempt but Other: Connect before any
  // byte of the request left (no name, no connection, no TLS handshake, a time-out on the way);
  // Send once it left and before any answer; Timeout waiting for the answer; Cut when an answer
  // broke off after its headers (the request reached its peer and may have taken effect);
  // Intercepted when something other than the peer answered in its place (a login page, a proxy's
  // page, a redirect off its origin, a certificate for another name). The rest (decoding an
  // answer, a refused request) are Other.
  enum class HttpFailure { Other, Timeout, Connect, Send, Cut, Intercepted };

  static AppError auth_expired() { return AppError(Kind::AuthExpired, 0, {}); }
  static AppError forbidden(std::string body) { return AppError(Kind::Forbidden, 0, std::move(body)); }
  static AppError backend(std::uint16_t status, std::string message) {
    return AppError(Kind::Backend, status, std::move(message));
  }
  static AppError transient(std::string text) { return AppError(Kind::Transient, 0, std::move(text)); }
  // The carried text is the foreign error's own display text, kept whole.
  static AppError http(std::string client_error) { return AppError(Kind::Http, 0, std::move(client_error)); }
  static AppError http(std::string client_error, HttpFailure how) {
    AppError e(Kind::Http, 0, std::move(client_error));
    e.http_failure_ = how;
    return e;
  }
  static AppError db(std::string sqlite_error) { return AppError(Kind::Db, 0, std::move(sqlite_error)); }
  static AppError keychain(std::string text) { return AppError(Kind::Keychain, 0, std::move(text)); }
  static AppError io(std::string os_error) { return AppError(Kind::Io, 0, std::move(os_error)); }
  // From an errno value: the OS's own text, as std::system_error would word it.
  static AppError io_errno(int err);
  static AppError json(std::string json_error) { return AppError(Kind::Json, 0, std::move(json_error)); }
  static AppError msg(std::string text) { return AppError(Kind::Msg, 0, std::move(text)); }

  Kind kind() const noexcept { return kind_; }
  // HTTP status of a Backend error; 0 for every other kind.
  std::uint16_t status() const noexcept { return status_; }
  // The carried text (body, message or foreign error text); empty for AuthExpired.
  const std::string& detail() const noexcept { return detail_; }
  // Other for every kind but a classified Http.
  HttpFailure http_failure() const noexcept { return http_failure_; }

  // The display text: "backend 429: {...}", "authentication expired", ...
  const char* what() const noexcept override { return display_.c_str(); }
  const std::string& display() const noexcept { return display_; }
  // Variant name with its carried values: AuthExpired, Backend(429, "..."), Msg("...").
  std::string debug() const;

 private:
  AppError(Kind kind, std::uint16_t status, std::string detail);
  Kind kind_;
  std::uint16_t status_;
  std::string detail_;
  std::string display_;
  HttpFailure http_failure_ = HttpFailure::Other;
};

const char* kind_name(AppError::Kind kind) noexcept;

}  // namespace qv
