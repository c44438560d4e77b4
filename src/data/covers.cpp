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

namespace qv::data {

namespace {

std::string os_text(int err) {
  return std::error_code(err, std::generic_category()).message() + " (os error " + std::to_string(err) + ")";
}

// Closes the descriptor at the end of the call, whichever way it ends.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string cover_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(name.substr(dot + 1));
}

void put_cover_file(api::ApiClient& api, const std::string& upload_url, const std::string& file_path) {
  const std::string ext = cover_extension(file_path);
  const auto content_type = ext.empty() ? std::nullopt : config::cover_content_type_for_ext(ext);
  if (!content_type) throw AppError::msg("Unsupported cover format: " + (ext.empty() ? std::string("unknown") : ext));

  const OpenFile file(::open(file_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd() < 0) throw AppError::msg("Couldn't open " + file_path + ": " + os_text(errno));
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) throw AppError::msg("Couldn't stat " + file_path + ": " + os_text(errno));
  // A folder opens fine but cannot be read as a body.
  if (S_ISDIR(st.st_mode)) throw AppError::msg("Couldn't open " + file_path + ": " + os_text(EISDIR));
  const auto size = static_cast<std::uint64_t>(st.st_size);

  auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  api::Request request;
  request.method = "PUT";
  request.url = upload_url;
  request.headers.emplace_back("Content-Type", *content_type);
  request.file_body = api::tracked_file_body(file_path, 0, size, sent);
  const api::Response r = api::send_with_stall_guard(api, request, sent, size);
  if (r.status < 200 || r.status > 299)
    throw AppError::backend(static_cast<std::uint16_t>(r.status), api::lossy_utf8(r.body));
}

}  // namespace qv::data
