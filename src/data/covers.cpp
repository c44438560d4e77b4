/*
 * Sends a local cover image to a presigned upload address with one PUT. The extension picks the
 * content type before the file is touched; the file is then opened to check it and take its size,
 * and the request streams it while the stall guard follows a byte counter shared with the body.
 * Failures before the transfer carry a plain message, while a refusal by the storage keeps its
 * HTTP status and body.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <system_error>

#include "api/api_client.h"
#include "config/config.h"
#include "data/transfers.h"
#include "error/app_error.h"
#include "runtime/files.h"
#include "runtime/text.h"

namespace qv::data {

namespace {

std::string os_text(int err) {
  return std::error_code(err, std::generic_category()).message() + " (os error " + std::to_string(err) + ")";
}

}  // namespace

std::string cover_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // Only the last component is searched, and a period at its start marks no extension:
  // "/a/b.tar.gz" gives "gz", while "/a/.png" and "/a.b/c" give an empty string.
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(name.substr(dot + 1));
}

void put_cover_file(api::ApiClient& api, const std::string& upload_url, const std::string& file_path) {
  const std::string ext = cover_extension(file_path);
  const auto content_type = ext.empty() ? std::nullopt : config::cover_content_type_for_ext(ext);
  if (!content_type) throw AppError::msg("Unsupported cover format: " + (ext.empty() ? std::string("unknown") : ext));

  // Opened without blocking and kept only when it is a regular file: a FIFO would hold the worker
  // for ever and a device would stream without end.
  const auto file = runtime::ReadFile::open(file_path);
  if (!file) {
    const int err = file.error_code();
    throw AppError::msg("Couldn't open " + file_path + ": " + (err == ENODEV ? file.error() : os_text(err)));
  }
  const auto size = file.size();

  auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  api::Request request;
  request.method = "PUT";
  request.url = upload_url;
  request.headers.emplace_back("Content-Type", *content_type);
  request.file_body = api::tracked_file_body(file_path, 0, size, sent);
  const api::Response r = api::send_with_stall_guard(api, request, sent, size);
  if (r.status < 200 || r.status > 299)
    throw AppError::backend(static_cast<std::uint16_t>(r.status), runtime::lossy_utf8(r.body));
}

}  // namespace qv::data
