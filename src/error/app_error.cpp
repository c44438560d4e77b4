/*
 * Builds the texts of the program's error value. An error holds a kind, a status and a detail; the
 * constructor composes the display text from them once, and a second form that names the kind is
 * composed on request. The status number appears in either text only for backend errors.
 */
#include "error/app_error.h"

#include <system_error>

namespace qv {

namespace {
std::string display_for(AppError::Kind kind, std::uint16_t status, const std::string& d) {
  switch (kind) {
    case AppError::Kind::AuthExpired: return "authentication expired";
    case AppError::Kind::Forbidden: return "forbidden: " + d;
    case AppError::Kind::Backend: return "backend " + std::to_string(status) + ": " + d;
    case AppError::Kind::Transient: return "transient: " + d;
    case AppError::Kind::Http: return "network error: " + d;
    case AppError::Kind::Db: return "database error: " + d;
    case AppError::Kind::Keychain: return "keychain error: " + d;
    case AppError::Kind::Io: return "io error: " + d;
    case AppError::Kind::Json: return "serialization error: " + d;
    case AppError::Kind::Msg: return d;
  }
  // Reached only by a value outside the enumerators. With no default label, a compiler can warn
  // when a new kind lacks its case.
  return d;
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}
}  // namespace

// The display text reads the members, since the detail parameter has already been moved from.
// Members are initialised in declaration order, so display_ must be declared after the other
// three.
AppError::AppError(Kind kind, std::uint16_t status, std::string detail)
    : kind_(kind), status_(status), detail_(std::move(detail)), display_(display_for(kind_, status_, detail_)) {}

AppError AppError::io_errno(int err) {
  return io(std::error_code(err, std::generic_category()).message() + " (os error " + std::to_string(err) + ")");
}

const char* kind_name(AppError::Kind kind) noexcept {
  switch (kind) {
    case AppError::Kind::AuthExpired: return "AuthExpired";
    case AppError::Kind::Forbidden: return "Forbidden";
    case AppError::Kind::Backend: return "Backend";
    case AppError::Kind::Transient: return "Transient";
    case AppError::Kind::Http: return "Http";
    case AppError::Kind::Db: return "Db";
    case AppError::Kind::Keychain: return "Keychain";
    case AppError::Kind::Io: return "Io";
    case AppError::Kind::Json: return "Json";
    case AppError::Kind::Msg: return "Msg";
  }
  return "?";
}

// Status 404 with the detail no "x" gives Backend(404, "no \"x\""); an expired session has no
// brackets, and its detail is left out.
std::string AppError::debug() const {
  if (kind_ == Kind::AuthExpired) return "AuthExpired";
  std::string out = kind_name(kind_);
  out += "(";
  if (kind_ == Kind::Backend) out += std::to_string(status_) + ", ";
  return out + quoted(detail_) + ")";
}

}  // namespace qv
