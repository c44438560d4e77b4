#pragma once
// The HTTP request and response values of the platform client. A request is complete: method,
// absolute URL (query included), headers and body. Bodies are either text held in memory or a
// file streamed from an offset, so that no upload holds a whole file in memory.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/files.h"
#include "runtime/sha256.h"

namespace qv::api {

using Headers = std::vector<std::pair<std::string, std::string>>;
using Query = std::vector<std::pair<std::string, std::string>>;

// What the bytes of a streamed body hash to, fed as they are read for sending: the whole body and
// its first `marks` bytes (ascending), so that what was sent is known without reading it twice.
struct BodyDigest {
  explicit BodyDigest(std::vector<std::uint64_t> prefix_marks = {}) : marks(std::move(prefix_marks)) {
    std::sort(marks.begin(), marks.end());
  }
  std::vector<std::uint64_t> marks;
  runtime::Sha256 hash;
  std::uint64_t fed = 0;
  std::vector<std::pair<std::uint64_t, std::string>> at_marks;  // (mark, hex) once passed
  void feed(const char* data, std::size_t size);
};

// A byte range of a file, streamed in chunks. `sent` (when given) counts the bytes the transport
// reports as sent, for the stall guard and progress. With Links::Refuse a link at the path is
// refused; with `expect`, only the file of that identity is read (another one in its place since
// it was checked is AppError::Io "the file changed before it was read"). `digest`, when given, is
// fed every byte read.
struct FileBody {
  std::filesystem::path path;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> sent;
  std::optional<runtime::FileIdentity> expect;
  std::shared_ptr<BodyDigest> digest;
  runtime::ReadFile::Links links = runtime::ReadFile::Links::Follow;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;       // in-memory body
  std::optional<FileBody> file_body;     // streamed body (exclusive with `body`)
  // Whole-request time limit in milliseconds, 0 for none.
  long timeout_ms = 0;
  // Marked when a header value was refused (control characters): sending fails as a transport error.
  std::optional<std::string> invalid;
  // A request that must go out once and only once (a refresh, which rotates its token): sent over
  // a connection of its own, closed after it. On a reused connection that drops without an answer,
  // libcurl sends the request again by itself, and the platform takes the second as a replay.
  bool fresh_connection = false;
};

struct Response {
  int status = 0;
  Headers headers;  // names lower-cased, in arrival order
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
};

// What an answer's lower-cased `headers` say about the length of its body. An answer with
// Transfer-Encoding has no length (its framing is the encoding's). Every Content-Length must be
// the same run of digits: two that differ, a list or anything else makes the answer malformed, as
// the body could be framed more than one way. A length that overflows reads as the largest value
// (past any limit).
struct BodyLength {
  std::optional<std::uint64_t> length;
  bool malformed = false;
};
BodyLength body_length(const Headers& headers);
// The announced length of body_length; none when absent or malformed.
std::optional<std::uint64_t> content_length(const Headers& headers);

// Appends query pairs encoded as application/x-www-form-urlencoded.
std::string with_query(const std::string& url, const Query& query);
// One path segment, percent-encoded; refuses empty, "." and ".." (throws AppError::Msg).
std::string path_segment(std::string_view id);

// Scheme, host and port of an absolute URL, lower-cased, the port filled in from the scheme.
struct UrlOrigin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const UrlOrigin&) const = default;
};
std::optional<UrlOrigin> parse_origin(const std::string& url);
// The same for any absolute URL: a part it lacks is left empty, and schemes libcurl cannot fetch
// are taken with UrlSchemes::Any. `normalized` gets libcurl's form of the whole URL; on failure
// `error` gets libcurl's message.
enum class UrlSchemes { Fetchable, Any };
std::optional<UrlOrigin> url_origin(std::string_view url, UrlSchemes schemes, std::string* normalized = nullptr,
                                    std::string* error = nullptr);
bool is_loopback_host(const std::string& host);
// Whether an answer is not of the peer asked but of something in the network's way (a venue's
// login page, a proxy's or gateway's error page): a web page where the platform answers JSON and
// storage XML, or a redirect off `origin` (none: redirects are not judged). Answers the text its
// error carries (never the page itself, which is the portal's), or none for the peer's own answer.
std::optional<std::string> foreign_answer(const Response& response, const std::optional<UrlOrigin>& origin);
// Presigned and download URLs: https, or plain http toward the loopback interface only.
bool is_transfer_url_allowed(const std::string& url);
// No control characters other than tab.
bool is_valid_header_value(std::string_view value);

}  // namespace qv::api
