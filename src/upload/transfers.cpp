#include "upload/transfers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "api/transport.h"
#include "runtime/log.h"
#include "config/config.h"
#include "error/app_error.h"
#include "runtime/files.h"
#include "runtime/threads.h"
#include "types/json.h"
#include "upload/retry.h"

namespace qv::upload {

namespace {

AppError open_error(const runtime::ReadFile& failed) {
  return failed.error_code() == ENODEV ? AppError::io(failed.error()) : AppError::io_errno(failed.error_code());
}

// Length of the file (links followed), or AppError::Io.
std::uint64_t file_length(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw AppError::io_errno(errno);
  return static_cast<std::uint64_t>(st.st_size);
}

std::string changed_text(std::uint64_t before, std::uint64_t now) {
  return "source file changed during upload (" + std::to_string(before) + " \u2192 " + std::to_string(now) +
         " bytes) \u2014 it was still being written; will re-upload";
}

// The part's bytes must be readable before its URL is asked for: an unreadable or shortened file
// is a local error, not a network one.
void check_range(const std::string& path, std::uint64_t offset, std::uint64_t length) {
  const auto file = runtime::ReadFile::open(path);
  if (!file) throw open_error(file);
  if (file.size() < offset + length) throw AppError::io("failed to fill whole buffer");
}

}  // namespace

UploadResult do_single_put_upload(Journal& journal, api::ApiClient& api, const catalog::ClaimedJob& job,
                                  const std::string& media_type, std::uint64_t size) {
  std::int64_t media_id = 0;
  if (job.s3_uploaded && job.media_id) {
    media_id = *job.media_id;
    log::get("upload")->info("resuming {} at complete (media_id={}) \u2014 bytes already in S3", job.filename,
                             media_id);
    journal.reached(Milestone::kResuming);
  } else {
    const auto slot = api::presign(api, job.event_id, media_type, job.ext, job.filename);
    media_id = slot.media_id;
    journal.granted(media_id);
    if (const auto file = runtime::ReadFile::open(job.abs_path); !file) throw open_error(file);
    const std::string content_type = config::content_type_for_ext(job.ext);
    journal.reached(Milestone::kSending);
    api::put_s3(api, slot.upload_url, job.abs_path, size, content_type);
    const auto now = file_length(job.abs_path);
    if (now != size) throw AppError::transient(changed_text(size, now));
    journal.bytes_stored();
  }
  const auto done = api::complete(api, job.event_id, media_id, size, job.album_id);
  return {size, done.is_duplicate};
}

std::vector<PartSpan> plan_parts(std::uint64_t size, std::uint64_t part_size, std::uint32_t part_count) {
  const std::uint64_t ps = part_size == 0 ? 1 : part_size;
  const auto covered = static_cast<unsigned __int128>(ps) * part_count;
  const auto before_last = part_count == 0 ? 0 : static_cast<unsigned __int128>(ps) * (part_count - 1);
  const bool exact = part_count == 0 ? size == 0 : (before_last < size && covered >= size);
  if (!exact)
    throw AppError::msg("multipart geometry does not fit the file: " + std::to_string(part_count) + " parts of " +
                        std::to_string(part_size) + " bytes for " + std::to_string(size) + " bytes");
  std::vector<PartSpan> spans;
  spans.reserve(part_count);
  for (std::uint32_t n = 1; n <= part_count; ++n) {
    const std::uint64_t start = ps * (n - 1);
    spans.push_back({n, start, std::min(ps, size - start)});
  }
  return spans;
}

std::vector<api::FinishedPart> upload_parts(Journal& journal, api::ApiClient& api, const catalog::ClaimedJob& job,
                                            std::int64_t media_id, const std::string& upload_id,
                                            const std::vector<PartSpan>& spans, const Timings& timings) {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::size_t next = 0;
    std::vector<api::FinishedPart> finished;  // not yet seen by the job thread
    std::exception_ptr error;
    std::size_t workers_left = 0;
    std::atomic<bool> cancel{false};
  } s;

  // The job's own cancellation (the engine stopping) reaches the part threads too.
  const std::atomic<bool>* stop = api::CancelScope::current();
  api::SentMeter* meter = api::SentMeterScope::current();  // the parts' bytes count for the speed
  auto worker = [&] {
    api::CancelScope scope(stop);
    api::SentMeterScope metered(meter);
    for (;;) {
      std::size_t i;
      {
        std::lock_guard lock(s.mu);
        if (s.error || s.next >= spans.size()) break;
        i = s.next++;
      }
      const PartSpan& p = spans[i];
      try {
        check_range(job.abs_path, p.offset, p.length);
        const auto url = api::multipart_part_url(api, job.event_id, media_id, upload_id, p.number);
        auto etag = api::put_s3_part(api, url.url, job.abs_path, p.offset, p.length, timings.part_put_timeout,
                                     &s.cancel);
        std::lock_guard lock(s.mu);
        s.finished.push_back({p.number, std::move(etag)});
      } catch (...) {
        std::lock_guard lock(s.mu);
        if (!s.error) s.error = std::current_exception();
        s.cancel.store(true, std::memory_order_release);
      }
      s.cv.notify_all();
    }
    std::lock_guard lock(s.mu);
    --s.workers_left;
    s.cv.notify_all();
  };

  const std::size_t n_workers = std::min<std::size_t>(kPartsInFlight, spans.size());
  s.workers_left = n_workers;
  std::vector<std::thread> threads;
  threads.reserve(n_workers);
  for (std::size_t i = 0; i < n_workers; ++i) {
    try {
      threads.push_back(runtime::start_thread("upload-part", worker));
    } catch (const AppError& e) {
      // Fewer part threads send the same parts; with none at all the attempt fails, as a fault
      // that passes, like any part that failed.
      std::lock_guard lock(s.mu);
      s.workers_left -= n_workers - i;
      if (i == 0 && !s.error) s.error = std::make_exception_ptr(AppError::transient(e.detail()));
      break;
    }
  }

  std::vector<api::FinishedPart> parts;
  parts.reserve(spans.size());
  {
    std::unique_lock lock(s.mu);
    for (;;) {
      s.cv.wait(lock, [&] { return !s.finished.empty() || s.workers_left == 0; });
      auto batch = std::move(s.finished);
      s.finished.clear();
      const bool failed = static_cast<bool>(s.error);
      const bool over = s.workers_left == 0;
      lock.unlock();
      if (!batch.empty() && !failed) {
        for (auto& part : batch) parts.push_back(std::move(part));
        journal.part_finished(parts.size(), spans.size());
      }
      lock.lock();
      if (over) break;
    }
  }
  for (auto& t : threads) t.join();
  if (s.error) {
    api::multipart_abort(api, job.event_id, media_id, upload_id);
    std::rethrow_exception(s.error);
  }
  std::sort(parts.begin(), parts.end(),
            [](const api::FinishedPart& a, const api::FinishedPart& b) { return a.part_number < b.part_number; });
  return parts;
}

UploadResult complete_multipart(Journal& journal, api::ApiClient& api, const catalog::ClaimedJob& job,
                                std::int64_t media_id, const std::string& upload_id,
                                const std::vector<api::FinishedPart>& parts, std::uint64_t size) {
  journal.reached(Milestone::kCompleting);
  try {
    const auto done = api::multipart_complete(api, job.event_id, media_id, upload_id, parts, size, job.album_id);
    // The stored parts stay until the job is "done": were they cleared first, a crash before that
    // write would upload the file a second time instead of repeating this completion.
    return {size, done.is_duplicate};
  } catch (const AppError& e) {
    if (is_retryable(e)) throw;
    api::multipart_abort(api, job.event_id, media_id, upload_id);
    journal.parts_forgotten();
    throw;
  }
}

std::optional<UploadResult> do_multipart_upload(Journal& journal, api::ApiClient& api,
                                                const catalog::ClaimedJob& job, const std::string& media_type,
                                                std::uint64_t size, const Timings& timings) {
  if (job.parts_uploaded) {
    if (job.mp_upload_id && job.media_id && job.mp_parts)
      if (auto parts = parse_mp_parts(*job.mp_parts))
        return complete_multipart(journal, api, job, *job.media_id, *job.mp_upload_id, *parts, size);
    journal.parts_forgotten();
  }
  journal.reached(Milestone::kFreshStart);
  const auto created = api::multipart_create(api, job.event_id, media_type, job.ext, job.filename, size);
  if (!created) {
    log::get("upload")->info("multipart routes absent (404/405) \u2014 falling back to single-PUT for {}",
                             job.filename);
    return std::nullopt;
  }
  journal.granted(created->media_id);
  std::vector<PartSpan> spans;
  try {
    spans = plan_parts(size, created->part_size, created->part_count);
  } catch (const AppError&) {
    api::multipart_abort(api, job.event_id, created->media_id, created->upload_id);
    throw;
  }
  const auto parts = upload_parts(journal, api, job, created->media_id, created->upload_id, spans, timings);
  const auto now = file_length(job.abs_path);
  if (now != size) {
    api::multipart_abort(api, job.event_id, created->media_id, created->upload_id);
    throw AppError::transient(changed_text(size, now));
  }
  journal.parts_stored(created->upload_id, serialize_mp_parts(parts));
  return complete_multipart(journal, api, job, created->media_id, created->upload_id, parts, size);
}

std::string serialize_mp_parts(const std::vector<api::FinishedPart>& parts) {
  try {
    Json list = Json::array();
    for (const auto& p : parts) list.push_back(Json::array({p.part_number, p.etag}));
    return list.dump();
  } catch (...) {
    return "[]";
  }
}

std::optional<std::vector<api::FinishedPart>> parse_mp_parts(std::string_view text) {
  const Json v = types::parse_json_or_discarded(text);
  if (v.is_discarded() || !v.is_array()) return std::nullopt;
  std::vector<api::FinishedPart> parts;
  parts.reserve(v.size());
  for (const Json& el : v) {
    if (!el.is_array() || el.size() != 2 || !el[0].is_number_unsigned() || !el[1].is_string()) return std::nullopt;
    const auto n = el[0].get<std::uint64_t>();
    if (n > 0xFFFFFFFFull) return std::nullopt;
    parts.push_back({static_cast<std::uint32_t>(n), el[1].get<std::string>()});
  }
  return parts;
}

}  // namespace qv::upload
