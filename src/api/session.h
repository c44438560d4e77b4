#pragma once
// What a session token says about the signed-in user, and the checks of sign-in answers. Token
// claims are read without verifying the signature: the platform verifies, the program only needs
// the role and the user id for the page.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::api {

struct SessionClaims {
  std::string role;     // lower case
  std::string user_id;  // the "sub" claim; a number in decimal
  bool operator==(const SessionClaims&) const = default;
};

// A token counts as expired when it expires within this margin.
inline constexpr std::int64_t kExpiryMarginSeconds = 30;

// The claims of a JWT's payload, or none when the payload is not base64url JSON, the role or
// subject is missing or mistyped, or "exp" is not a number or (rounded down) falls within the
// margin of `now_unix`.
std::optional<SessionClaims> decode_jwt_claims(std::string_view token, std::int64_t now_unix);
std::optional<SessionClaims> decode_jwt_claims(std::string_view token);
// The "iat" claim (seconds since 1970, a fraction rounded down): when the platform issued the
// token, on its own clock. None when missing, not a number or out of range.
std::optional<std::int64_t> jwt_issued_at(std::string_view token);

// The trimmed access token of an e-mail sign-in answer; none or blank means the account needs
// the web app's two-factor sign-in (AppError::Msg).
std::string access_or_2fa(const std::optional<std::string>& access_token);
// The trimmed access token of a sign-up or phone-code answer (AppError::Msg when none or blank).
std::string require_access_token(const std::optional<std::string>& access_token);

// Base64url without padding (RFC 4648 §5); none for a character outside the alphabet, an
// impossible length or non-zero leftover bits.
std::optional<std::string> base64url_decode(std::string_view text);

// Full Unicode lower case of UTF-8 text.
std::string to_lower_unicode(std::string_view s);

}  // namespace qv::api
