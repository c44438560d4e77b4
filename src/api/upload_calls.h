#pragma once
// The platform and object-storage requests of the upload engine: the single-request upload
// (upload URL, PUT of the whole file, completion) and the multipart upload (create, part URLs,
// part PUTs, completion, abort). Bodies are always streamed from the file, never held in memory.
// Presigned URLs are used unchanged and never logged. Thread-safe like ApiClient.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "api/records.h"

namespace qv::api {

// POST /events/{event}/media/upload-url. Non-2xx: Backend (status, body with the Retry-After hint).
PresignResponse presign(ApiClient& client, const std::string& event_id, const std::string& media_type,
                        const std::string& ext, const std::string& filename);

// Object storage's refusals of both PUTs: a 403 whose answer says the request expired (S3's
// AccessDenied "Request has expired"), or whose URL's lifetime is over on the local clock, is
// AppError::Transient, to be sent again with a fresh URL. Any other refusal is Backend (status,
// body); an S3 error document reads as {"detail":{"code":…,"message":…}}, not as its XML.

// What became of a PUT that failed: storage answered it (a refusal of the URL), or every byte went
// out before the failure and no answer came back (storage may hold the object).
struct PutReport {
  bool answered = false;
  bool sent_whole = false;
};

// PUT of `size` bytes of the file to the presigned URL under the stall guard. Stalls: Transient;
// transport failures: Http; an unreadable file: Io, a link at the path too. With `expect`, only the
// file of that identity is read; `digest` is fed the bytes sent. `report`, when given, is filled in
// on failure.
void put_s3(ApiClient& client, const std::string& url, const std::filesystem::path& file, std::uint64_t size,
            const std::string& content_type, const std::optional<runtime::FileIdentity>& expect = std::nullopt,
            std::shared_ptr<BodyDigest> digest = nullptr, PutReport* report = nullptr);

// POST /events/{event}/media/{media}/complete. A 2xx body that cannot be read as the platform's
// answer is no completion: AppError::Transient, the completion is asked again. Non-2xx: Backend
// with the Retry-After hint.
CompleteResponse complete(ApiClient& client, const std::string& event_id, std::int64_t media_id,
                          std::uint64_t file_size, std::optional<std::int64_t> album_id);

// Whether an error of complete() is the platform saying that storage holds no object for the
// media (400 "object not uploaded"): its bytes never arrived, whatever answered their PUT.
bool object_missing(const AppError& error);

// POST /events/{event}/media/multipart/create; none when the platform has no multipart routes
// (404, 405).
std::optional<MultipartCreate> multipart_create(ApiClient& client, const std::string& event_id,
                                                const std::string& media_type, const std::string& ext,
                                                const std::string& filename, std::uint64_t size);

PartUrlResponse multipart_part_url(ApiClient& client, const std::string& event_id, std::int64_t media_id,
                                   const std::string& upload_id, std::uint32_t part_number);

// True once a presigned URL's lifetime is over at `now`: X-Amz-Date plus X-Amz-Expires (signature
// version 4), or Expires in seconds since the epoch (version 2). False when it carries neither.
bool url_expired(const std::string& url, std::chrono::system_clock::time_point now);

// PUT of one byte range of the file to a part URL under the stall guard, as put_s3, and within
// `limit`; answers the ETag header exactly as sent (quotes included; printable ASCII and tab only,
// empty allowed), else AppError::Msg "S3 UploadPart response missing ETag". `cancel` abandons the
// transfer. `digest` is fed the bytes sent.
std::string put_s3_part(ApiClient& client, const std::string& url, const std::filesystem::path& file,
                        std::uint64_t offset, std::uint64_t length, std::chrono::milliseconds limit,
                        const std::atomic<bool>* cancel = nullptr, std::shared_ptr<BodyDigest> digest = nullptr);

struct FinishedPart {
  std::uint32_t part_number = 0;
  std::string etag;
  std::string sha256;  // of the bytes sent, when this attempt sent them; not stored
  bool operator==(const FinishedPart&) const = default;
};

// POST /events/{event}/media/multipart/{media}/complete with the parts in ascending order; its
// answer is read as the single completion's.
CompleteResponse multipart_complete(ApiClient& client, const std::string& event_id, std::int64_t media_id,
                                    const std::string& upload_id, const std::vector<FinishedPart>& parts,
                                    std::uint64_t size, std::optional<std::int64_t> album_id);

// POST /events/{event}/media/multipart/{media}/abort; every failure is swallowed.
void multipart_abort(ApiClient& client, const std::string& event_id, std::int64_t media_id,
                     const std::string& upload_id) noexcept;

}  // namespace qv::api
