#include "api/upload_calls.h"

#include "error/app_error.h"
#include "types/json.h"
#include "runtime/text.h"

namespace qv::api {

namespace {

std::string media_path(ApiClient& client, const std::string& event_id, const std::string& rest) {
  return client.base_url() + "/events/" + path_segment(event_id) + "/media" + rest;
}

RequestBuilder post_builder(std::string url, std::optional<std::string> json_body) {
  return [url = std::move(url), body = std::move(json_body)](const std::string& token) {
    Request r;
    r.method = "POST";
    r.url = url;
    r.headers.emplace_back("Authorization", "Bearer " + token);
    if (body) {
      r.headers.emplace_back("Content-Type", "application/json");
      r.body = *body;
    }
    return r;
  };
}

[[noreturn]] void fail_enriched(const Response& response) {
  throw AppError::backend(static_cast<std::uint16_t>(response.status),
                          enrich_retry_after(runtime::lossy_utf8(response.body), retry_after_header(response)));
}

[[noreturn]] void fail_plain(const Response& response) {
  throw AppError::backend(static_cast<std::uint16_t>(response.status), runtime::lossy_utf8(response.body));
}

bool ok(const Response& r) { return r.status >= 200 && r.status <= 299; }

CompleteResponse complete_answer(const Response& response) {
  if (!ok(response)) fail_enriched(response);
  try {
    return read_record<CompleteResponse>(response.body);
  } catch (const std::exception&) {
    return CompleteResponse{};  // the platform completed the media; only its extra fields are lost
  }
}

bool valid_etag(const std::string& v) {
  for (unsigned char c : v)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

}  // namespace

PresignResponse presign(ApiClient& client, const std::string& event_id, const std::string& media_type,
                        const std::string& ext, const std::string& filename) {
  const auto url = with_query(media_path(client, event_id, "/upload-url"),
                              {{"media_type", media_type}, {"extension", ext}, {"original_filename", filename}});
  const Response r = client.send_authed(post_builder(url, std::nullopt));
  if (!ok(r)) fail_enriched(r);
  return decode<PresignResponse>(r.body);
}

void put_s3(ApiClient& client, const std::string& url, const std::filesystem::path& file, std::uint64_t size,
            const std::string& content_type) {
  auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  Request r;
  r.method = "PUT";
  r.url = url;
  r.headers = {{"Content-Type", content_type},
               {"Content-Length", std::to_string(size)},
               {"Cache-Control", "public, max-age=2592000, immutable"}};
  r.file_body = tracked_file_body(file, 0, size, sent);
  const Response resp = send_with_stall_guard(client, r, sent, size);
  if (!ok(resp)) fail_plain(resp);
}

CompleteResponse complete(ApiClient& client, const std::string& event_id, std::int64_t media_id,
                          std::uint64_t file_size, std::optional<std::int64_t> album_id) {
  Query q = {{"file_size", std::to_string(file_size)}, {"total_count", "1"}};
  if (album_id) q.emplace_back("album_id", std::to_string(*album_id));
  const auto url = with_query(media_path(client, event_id, "/" + std::to_string(media_id) + "/complete"), q);
  return complete_answer(client.send_authed(post_builder(url, std::nullopt)));
}

std::optional<MultipartCreate> multipart_create(ApiClient& client, const std::string& event_id,
                                                const std::string& media_type, const std::string& ext,
                                                const std::string& filename, std::uint64_t size) {
  const auto url = with_query(media_path(client, event_id, "/multipart/create"),
                              {{"media_type", media_type},
                               {"extension", ext},
                               {"original_filename", filename},
                               {"file_size", std::to_string(size)}});
  const Response r = client.send_authed(post_builder(url, std::nullopt));
  if (r.status == 404 || r.status == 405) return std::nullopt;
  if (!ok(r)) fail_plain(r);
  return decode<MultipartCreate>(r.body);
}

PartUrlResponse multipart_part_url(ApiClient& client, const std::string& event_id, std::int64_t media_id,
                                   const std::string& upload_id, std::uint32_t part_number) {
  Json body = {{"part_number", part_number}, {"upload_id", upload_id}};
  const auto url = media_path(client, event_id, "/multipart/" + std::to_string(media_id) + "/part-url");
  const Response r = client.send_authed(post_builder(url, body.dump()));
  if (!ok(r)) fail_plain(r);
  return decode<PartUrlResponse>(r.body);
}

std::string put_s3_part(ApiClient& client, const std::string& url, const std::filesystem::path& file,
                        std::uint64_t offset, std::uint64_t length, std::chrono::milliseconds limit,
                        const std::atomic<bool>* cancel) {
  Request r;
  r.method = "PUT";
  r.url = url;
  r.headers = {{"Content-Length", std::to_string(length)}};
  r.file_body = tracked_file_body(file, offset, length, nullptr);
  r.timeout_ms = static_cast<long>(limit.count());
  TransferHooks hooks;
  hooks.cancel = cancel;
  const Response resp = client.send_plain(r, hooks);
  if (!ok(resp)) fail_plain(resp);
  const auto etag = resp.header("etag");
  if (!etag || !valid_etag(*etag)) throw AppError::msg("S3 UploadPart response missing ETag");
  return *etag;
}

CompleteResponse multipart_complete(ApiClient& client, const std::string& event_id, std::int64_t media_id,
                                    const std::string& upload_id, const std::vector<FinishedPart>& parts,
                                    std::uint64_t size, std::optional<std::int64_t> album_id) {
  Json list = Json::array();
  for (const auto& p : parts) list.push_back({{"etag", p.etag}, {"part_number", p.part_number}});
  Json body = {{"file_size", size}, {"parts", std::move(list)}, {"upload_id", upload_id}};
  Query q;
  if (album_id) q.emplace_back("album_id", std::to_string(*album_id));
  const auto url =
      with_query(media_path(client, event_id, "/multipart/" + std::to_string(media_id) + "/complete"), q);
  return complete_answer(client.send_authed(post_builder(url, body.dump())));
}

void multipart_abort(ApiClient& client, const std::string& event_id, std::int64_t media_id,
                     const std::string& upload_id) noexcept {
  try {
    Json body = {{"upload_id", upload_id}};
    const auto url = media_path(client, event_id, "/multipart/" + std::to_string(media_id) + "/abort");
    (void)client.send_authed(post_builder(url, body.dump()));
  } catch (...) {
  }
}

}  // namespace qv::api
