#include "upload/retry.h"

#include <algorithm>
#include <optional>

#include "types/json.h"

namespace qv::upload {

bool is_retryable(const AppError& error) {
  switch (error.kind()) {
    case AppError::Kind::Transient:
      return true;
    case AppError::Kind::Http:
      return error.http_failure() != AppError::HttpFailure::Other;
    case AppError::Kind::Backend:
      return error.status() == 429 || (error.status() >= 500 && error.status() <= 599);
    default:
      return false;
  }
}

bool never_reached(const AppError& error) {
  return error.kind() == AppError::Kind::Http && (error.http_failure() == AppError::HttpFailure::Connect ||
                                                  error.http_failure() == AppError::HttpFailure::Intercepted);
}

namespace {

std::optional<std::uint64_t> hint_in(const Json& obj) {
  if (!obj.is_object()) return std::nullopt;
  const auto it = obj.find("retry_after_seconds");
  if (it == obj.end() || !(it->is_number_unsigned() || it->is_number_integer())) return std::nullopt;
  if (it->is_number_integer() && !it->is_number_unsigned() && it->get<std::int64_t>() < 0) return std::nullopt;
  const auto v = it->get<std::uint64_t>();
  return std::clamp<std::uint64_t>(v, 1, 300);
}

}  // namespace

std::uint64_t retry_delay_secs(const AppError& error, std::uint32_t attempt) {
  if (error.kind() == AppError::Kind::Backend) {
    const Json body = types::parse_json_or_discarded(error.detail());
    if (!body.is_discarded() && body.is_object()) {
      if (const auto d = body.find("detail"); d != body.end())
        if (auto v = hint_in(*d)) return *v;
      if (auto v = hint_in(body)) return *v;
    }
  }
  const std::uint64_t backoff = 5ull << std::min<std::uint32_t>(attempt, 6);
  return std::min<std::uint64_t>(backoff, 300);
}

}  // namespace qv::upload
