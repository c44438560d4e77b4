#pragma once
// The platform REST client: one instance for the process, shared by every command and the upload
// engine. Bearer authorisation from the direct session (own sign-in) or the cookie session of the
// "content" web view, one refresh-and-retry after a 401, status mapping into AppError. Every
// request carries "x-client" and the user agent. Thread-safe; no lock is held across the network.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/http.h"
#include "types/json.h"

namespace qv::app { class ContentView; }

namespace qv::api {

// Builds a complete request for a bearer token; called once per attempt.
using RequestBuilder = std::function<Request(const std::string& token)>;

class ApiClient {
 public:
  // Reads config::api_base and the stored refresh token.
  ApiClient();
  ~ApiClient();
  ApiClient(const ApiClient&) = delete;
  ApiClient& operator=(const ApiClient&) = delete;

  const std::string& base_url() const;

  // Sends with the current session, refreshing once after a 401. Returns any status.
  Response send_authed(const RequestBuilder& build);

  // Value methods: "{base}{path}", send_authed, then json_or_err. `path` begins with "/".
  Json get_value_acting(const std::string& path, const Query& query, const std::optional<std::string>& acting);
  Json get_value(const std::string& path, const Query& query);
  Json post_value_acting(const std::string& path, const Query& query, const std::optional<Json>& body,
                         const std::optional<std::string>& acting);
  Json post_value(const std::string& path, const Query& query, const std::optional<Json>& body);
  Json patch_value(const std::string& path, const Json& body);
  Json put_value(const std::string& path, const Json& body);
  Json delete_value_acting(const std::string& path, const std::optional<std::string>& acting);
  Json delete_value(const std::string& path);

  // Sends a request without authorisation through the shared transport (object storage,
  // downloads). Throws AppError::Http on transport failure.
  Response send_plain(const Request& request);

  void set_content_webview(std::shared_ptr<app::ContentView> view);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  friend struct ApiClientAccess;
};

// 403 → Forbidden(body); other non-2xx → Backend(status, body); blank 2xx → null; else parsed JSON
// (parse failure → AppError::Json).
Json json_or_err(const Response& response);

// Adds "X-Acting-Photographer-Id" when the trimmed id is not blank; marks the request invalid when
// the id holds control characters.
Request with_acting(Request request, const std::optional<std::string>& acting);

// Retry-After as whole seconds (the date form gives none).
std::optional<std::int64_t> retry_after_header(const Response& response);
// Writes "retry_after_seconds" into a JSON object body (into its `detail` object when there is one).
std::string enrich_retry_after(const std::string& body, std::optional<std::int64_t> seconds);

}  // namespace qv::api
