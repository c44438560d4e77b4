#include "api/session.h"

#include <glib.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "error/app_error.h"
#include "runtime/text.h"
#include "types/json.h"

namespace qv::api {

namespace {

int b64url_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

std::string to_lower_unicode(std::string_view s) {
  gchar* low = g_utf8_strdown(s.data(), static_cast<gssize>(s.size()));
  if (!low) return std::string(s);
  std::string out(low);
  g_free(low);
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = b64url_value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

namespace {

// The JSON object of a JWT's payload: the text between its first and second ".", base64url with
// any padding removed.
std::optional<Json> jwt_payload(std::string_view token) {
  const auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(first + 1);
  if (const auto second = payload.find('.'); second != std::string_view::npos) payload = payload.substr(0, second);
  while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
  auto bytes = base64url_decode(payload);
  if (!bytes) return std::nullopt;
  Json claims;
  try {
    claims = types::parse_json(*bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!claims.is_object()) return std::nullopt;
  return claims;
}

}  // namespace

std::optional<std::int64_t> jwt_issued_at(std::string_view token) {
  const auto claims = jwt_payload(token);
  if (!claims) return std::nullopt;
  const auto iat = claims->find("iat");
  if (iat == claims->end() || !iat->is_number()) return std::nullopt;
  if (iat->is_number_unsigned()) {
    const auto u = iat->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (iat->is_number_integer()) return iat->get<std::int64_t>();
  const double d = std::floor(iat->get<double>());
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

std::optional<SessionClaims> decode_jwt_claims(std::string_view token, std::int64_t now_unix) {
  const auto payload = jwt_payload(token);
  if (!payload) return std::nullopt;
  const Json& claims = *payload;
  if (auto exp = claims.find("exp"); exp != claims.end()) {
    // An expiry that is not a number is malformed, and must not read as "never expires".
    if (!exp->is_number()) return std::nullopt;
    // The expiry in whole seconds when it is a number that fits. A fraction (allowed by JWT's
    // NumericDate) is rounded down: the session ends up to a second early, never late. A time
    // past the end of the range stays unchecked.
    std::optional<std::int64_t> e;
    if (exp->is_number_unsigned()) {
      const auto u = exp->get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) e = static_cast<std::int64_t>(u);
    } else if (exp->is_number_integer()) {
      e = exp->get<std::int64_t>();
    } else {
      const double d = std::floor(exp->get<double>());
      // 2^63 is exactly representable; everything below it converts without overflow, and a
      // time before the range has long passed.
      if (d < -9223372036854775808.0) e = std::numeric_limits<std::int64_t>::min();
      else if (d < 9223372036854775808.0) e = static_cast<std::int64_t>(d);
    }
    // now + margin >= exp, written so that it cannot overflow: the bound is checked before
    // exp - margin is formed.
    if (e && (*e < std::numeric_limits<std::int64_t>::min() + kExpiryMarginSeconds || now_unix >= *e - kExpiryMarginSeconds))
      return std::nullopt;
  }
  auto role = claims.find("role");
  if (role == claims.end() || !role->is_string()) return std::nullopt;
  auto sub = claims.find("sub");
  if (sub == claims.end()) return std::nullopt;
  std::string user_id;
  if (sub->is_string()) user_id = sub->get<std::string>();
  else if (sub->is_number()) user_id = sub->dump();
  else return std::nullopt;
  return SessionClaims{to_lower_unicode(role->get<std::string>()), std::move(user_id)};
}

std::optional<SessionClaims> decode_jwt_claims(std::string_view token) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return decode_jwt_claims(token, static_cast<std::int64_t>(now));
}

std::string access_or_2fa(const std::optional<std::string>& access_token) {
  if (!access_token || runtime::is_blank(*access_token))
    throw AppError::msg("This account uses admin two-factor sign-in — please use the web app.");
  return std::string(runtime::trim_unicode(*access_token));
}

std::string require_access_token(const std::optional<std::string>& access_token) {
  if (!access_token || runtime::is_blank(*access_token))
    throw AppError::msg("Sign-in failed — the server returned no session. Please try again.");
  return std::string(runtime::trim_unicode(*access_token));
}

}  // namespace qv::api
