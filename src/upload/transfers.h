#pragma once
// The two transfers of one upload job: the single request (files up to 64 MiB) and the multipart
// upload (larger files, and any job whose parts were all stored). Each records its milestones in
// the job's journal (media id, resume data, progress) so that an attempt cut short by an error, an
// expired session or a crash resumes at the completion call once the bytes are stored. Both run on
// the job's thread; a multipart job adds up to four part threads of its own, joined before it
// returns. Errors are AppError.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/upload_calls.h"
#include "catalog/db.h"
#include "runtime/files.h"
#include "upload/journal.h"
#include "upload/timings.h"

namespace qv::upload {

struct UploadResult {
  std::uint64_t bytes = 0;
  bool duplicate = false;
  // The file whose bytes were sent, and their SHA-256 (none when not computed in this attempt:
  // a multipart upload, or one resumed at its completion), with the digests of their first bytes
  // at each of the prefix lengths asked for.
  std::optional<runtime::FileIdentity> sent;
  std::optional<std::string> sha256;
  std::vector<std::pair<std::uint64_t, std::string>> prefix_sha256;
};

inline constexpr std::uint32_t kPartsInFlight = 4;
// The most parts object storage assembles into one object.
inline constexpr std::uint32_t kMaxParts = 10'000;

using runtime::FileIdentity;
// Of whatever is at `path` itself, a link not followed (a link in the file's place is another
// file); AppError::Io when it cannot be read.
FileIdentity file_identity(const std::string& path);

// Both transfers take the file's identity before its first byte is read and compare it after the
// last one (for multipart, before the completion): any change ends the attempt with
// AppError::Transient "source file changed during upload …", and the next attempt sends the new
// version whole.
//
// The single request sends to the job's kept upload URL while it is valid, else to a new one. Its
// completion is the check of what storage holds: the platform's "object not uploaded" ends the
// attempt as AppError::Transient with the bytes counted as not stored, and a PUT whose answer was
// lost is followed by the completion first, the file sent again only when it is not held. The
// bytes sent are hashed as they go, with the digest of the first `prefix_marks` bytes too.
UploadResult do_single_put_upload(Journal& journal, api::ApiClient& api, const catalog::ClaimedJob& job,
                                  const std::string& media_type, std::uint64_t size,
                                  const std::vector<std::uint64_t>& prefix_marks = {});

// None when the platform has no multipart routes: the caller sends the single request instead.
// A geometry object storage would not take (over kMaxParts parts, or parts but the last smaller
// than Timings::min_part_size) is a malformed answer, AppError::Http, refused before any part is
// planned.
// Each part is recorded in the journal as it lands. An attempt that fails with an error worth
// another try (or an expired session), or that the engine's stop cuts short, keeps the platform's
// upload and the parts it stored; the next attempt (after a quit, the next start's) sends only the
// others, provided the file is still the version they were read from (else that upload is aborted
// and a new one made). Any other failure aborts the upload, a request the stop does not cancel.
std::optional<UploadResult> do_multipart_upload(Journal& journal, api::ApiClient& api,
                                                const catalog::ClaimedJob& job, const std::string& media_type,
                                                std::uint64_t size, const Timings& timings);

// Asks the platform to assemble the stored parts. A retryable failure, or one the engine's stop
// causes, keeps the stored parts (the next attempt repeats only this call); any other aborts the
// platform's upload and forgets them.
UploadResult complete_multipart(Journal& journal, api::ApiClient& api, const catalog::ClaimedJob& job,
                                std::int64_t media_id, const std::string& upload_id,
                                const std::vector<api::FinishedPart>& parts, std::uint64_t size);

// One part's byte range of the file.
struct PartSpan {
  std::uint32_t number = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// The platform's geometry (part size 0 read as 1), refused with AppError::Msg unless the parts
// cover the file exactly: every part holds at least one byte and the last one ends at the end of
// the file. Sending a geometry that leaves bytes out would store a truncated file.
std::vector<PartSpan> plan_parts(std::uint64_t size, std::uint64_t part_size, std::uint32_t part_count);

// Sends the given parts, at most kPartsInFlight at a time, each streamed from the file. A part
// that fails with an error worth another try is sent again (Timings::part_retries, with a fresh
// URL and a growing pause each time); the first failure that remains stops new parts and cancels
// running ones. Writes the progress of finished parts to the journal, counting `stored_before`
// parts stored earlier, of `part_count`, and hands each batch of parts that landed to `landed`
// first (on the calling thread). Aborts nothing: the caller decides what becomes of the
// platform's upload.
using PartsLanded = std::function<void(const std::vector<api::FinishedPart>&)>;
struct PartsOutcome {
  std::vector<api::FinishedPart> finished;  // by ascending number, also those that ended after a failure
  std::exception_ptr error;                 // null when every part is in
};
PartsOutcome upload_parts(Journal& journal, api::ApiClient& api, const catalog::ClaimedJob& job,
                          std::int64_t media_id, const std::string& upload_id, const std::vector<PartSpan>& spans,
                          std::size_t stored_before, std::size_t part_count, const Timings& timings,
                          const PartsLanded& landed = {});

// The stored parts list: [[1,"\"etag\""],[2,"..."]] (compact JSON). Parsing answers none for any
// other shape.
std::string serialize_mp_parts(const std::vector<api::FinishedPart>& parts);
std::optional<std::vector<api::FinishedPart>> parse_mp_parts(std::string_view text);

}  // namespace qv::upload
