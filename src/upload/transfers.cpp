#include "upload/transfers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#include "runtime/sha256.h"
#include "runtime/threads.h"
#include "types/json.h"
#include "upload/retry.h"

namespace qv::upload {

namespace {

AppError open_error(const runtime::ReadFile& failed) {
  return failed.error_code() == ENODEV ? AppError::io(failed.error()) : AppError::io_errno(failed.error_code());
}

std::string changed_text(std::uint64_t before, std::uint64_t now) {
  return "source file changed during upload (" + std::to_string(before) + " \u2192 " + std::to_string(now) +
         " bytes) \u2014 it was still being written; will re-upload";
}

AppError changed_error(const FileIdentity& before, const FileIdentity& now) {
  if (now.size != before.size) return AppError::transient(changed_text(before.size, now.size));
  return AppError::transient("source file changed during upload (rewritten at " + std::to_string(now.size) +
                             " bytes) \u2014 it was saved again while it was sent; will re-upload");
}

// The identity every transfer starts from: the size the attempt was planned for must still hold.
FileIdentity starting_identity(const std::string& path, std::uint64_t size) {
  const FileIdentity id = file_identity(path);
  if (id.size != size) throw AppError::transient(changed_text(size, id.size));
  return id;
}

// Bytes read from two versions of a file must never be stored as one.
void ensure_unchanged(const std::string& path, const FileIdentity& before) {
  const FileIdentity now = file_identity(path);
  if (now != before) throw changed_error(before, now);
}

// Whether the engine is stopping: what fails now fails because of the stop, and says nothing of
// the upload.
bool stopping_now() {
  const std::atomic<bool>* stop = api::CancelScope::current();
  return stop && stop->load(std::memory_order_acquire);
}

// Gives the platform's upload up. Sent even as the engine stops: the stop's cancellation would drop
// the request before it left and leave the upload open on the platform.
void abort_upload(api::ApiClient& api, const catalog::ClaimedJob& job, std::int64_t media_id,
                  const std::string& upload_id) {
  api::CancelScope uncancelled(nullptr);
  api::multipart_abort(api, job.event_id, media_id, upload_id);
}

// The part's bytes must be readable before its URL is asked for: an unreadable or shortened file
// is a local error, not a network one.
void check_range(const std::string& path, std::uint64_t offset, std::uint64_t length) {
  const auto file = runtime::ReadFile::open(path, runtime::ReadFile::Links::Refuse);
  if (!file) throw open_error(file);
  if (file.size() < offset + length) throw AppError::io("failed to fill whole buffer");
}

}  // namespace

FileIdentity file_identity(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) throw AppError::io_errno(errno);
  return runtime::identity_of(st);
}

UploadResult do_single_put_upload(Journal& journal, api::ApiClient& api, const catalog::ClaimedJob& job,
                                  const std::string& media_type, std::uint64_t size,
                                  const std::vector<std::uint64_t>& prefix_marks) {
  UploadResult result{size, false, std::nullopt, std::nullopt, {}};
  // The completion is the one check of what storage holds: a 2xx to the PUT may have come from a
  // portal, and a PUT whose answer was lost may well have stored the bytes.
  // False when the platform holds no object for the media.
  const auto complete = [&](std::int64_t media_id) {
    try {
      const auto done = api::complete(api, job.event_id, media_id, size, job.album_id);
      result.duplicate = done.is_duplicate;
      return true;
    } catch (const AppError& e) {
      if (!api::object_missing(e)) throw;
      journal.bytes_missing();
      return false;
    }
  };
  const auto not_held = [] {
    return AppError::transient("the platform holds none of the file's bytes (object not uploaded) \u2014 they are "
                               "sent again");
  };
  // Sent whole before, its answer lost: sent again only when the platform does not hold it.
  if (job.put_unanswered && job.media_id && !job.s3_uploaded) {
    log::get("upload")->info("asking whether the platform holds {} (media_id={}) \u2014 the answer to its upload "
                             "was lost", job.filename, *job.media_id);
    journal.reached(Milestone::kResuming);
    if (complete(*job.media_id)) return result;
  }
  std::int64_t media_id = 0;
  if (job.s3_uploaded && job.media_id) {
    media_id = *job.media_id;
    log::get("upload")->info("resuming {} at complete (media_id={}) \u2014 bytes already in S3", job.filename,
                             media_id);
    journal.reached(Milestone::kResuming);
  } else {
    // The job's media record and upload URL serve every attempt until the URL expires (with a
    // minute to spare for the request to start), so that retries leave no records behind.
    api::PresignResponse slot;
    if (job.media_id && job.upload_url &&
        !api::url_expired(*job.upload_url, api.platform_clock().now() + std::chrono::minutes(1))) {
      slot.media_id = *job.media_id;
      slot.upload_url = *job.upload_url;
    } else {
      slot = api::presign(api, job.event_id, media_type, job.ext, job.filename);
      journal.slot_granted(slot.media_id, slot.upload_url);
    }
    media_id = slot.media_id;
    if (const auto file = runtime::ReadFile::open(job.abs_path, runtime::ReadFile::Links::Refuse); !file)
      throw open_error(file);
    const FileIdentity before = starting_identity(job.abs_path, size);
    const std::string content_type = config::content_type_for_ext(job.ext);
    journal.reached(Milestone::kSending);
    std::vector<std::uint64_t> marks;
    for (const auto m : prefix_marks)
      if (m < size) marks.push_back(m);
    auto digest = std::make_shared<api::BodyDigest>(std::move(marks));
    api::PutReport report;
    try {
      api::put_s3(api, slot.upload_url, job.abs_path, size, content_type, before, digest, &report);
    } catch (const AppError& e) {
      // A read that failed or ended early while the file was being replaced is that change,
      // retried from the new version, rather than a fault of the card or disk.
      if (e.kind() == AppError::Kind::Io) ensure_unchanged(job.abs_path, before);
      // Refused: the next attempt asks for another URL. Sent whole with no answer: storage may
      // hold it, which the next attempt's completion tells.
      if (report.answered) journal.url_refused();
      if (report.sent_whole) {
        ensure_unchanged(job.abs_path, before);
        journal.put_unanswered();
      }
      throw;
    }
    ensure_unchanged(job.abs_path, before);
    journal.bytes_stored();
    result.sent = before;
    if (digest->fed == size) {
      result.sha256 = digest->hash.hex();
      result.prefix_sha256 = digest->at_marks;
    }
  }
  if (complete(media_id)) return result;
  throw not_held();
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

PartsOutcome upload_parts(Journal& journal, api::ApiClient& api, const catalog::ClaimedJob& job,
                          std::int64_t media_id, const std::string& upload_id, const std::vector<PartSpan>& spans,
                          std::size_t stored_before, std::size_t part_count, const Timings& timings,
                          const PartsLanded& landed) {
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
  const auto stopping = [&] {
    return s.cancel.load(std::memory_order_acquire) || (stop && stop->load(std::memory_order_acquire));
  };
  // A failed part waits before it goes again, ending the wait early when the attempt ends.
  const auto back_off = [&](std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    std::unique_lock lock(s.mu);
    while (!stopping() && std::chrono::steady_clock::now() < until)
      s.cv.wait_until(lock, std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
  };
  const auto send_part = [&](const PartSpan& p) {
    for (std::uint32_t tries = 0;; ++tries) {
      try {
        check_range(job.abs_path, p.offset, p.length);
        // A fresh URL each time: the last one may be what expired.
        const auto url = api::multipart_part_url(api, job.event_id, media_id, upload_id, p.number);
        auto digest = std::make_shared<api::BodyDigest>();
        auto etag = api::put_s3_part(api, url.url, job.abs_path, p.offset, p.length, timings.part_put_timeout,
                                     &s.cancel, digest);
        return api::FinishedPart{p.number, std::move(etag), digest->fed == p.length ? digest->hash.hex() : ""};
      } catch (const AppError& e) {
        if (tries >= timings.part_retries || !is_retryable(e) || stopping()) throw;
        log::get("upload")->info("part {} of {} failed: {} \u2014 sending it again", p.number, job.filename, e.display());
        back_off(timings.part_retry_backoff * (1u << std::min<std::uint32_t>(tries, 10)));
        if (stopping()) throw;
      }
    }
  };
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
      try {
        auto part = send_part(spans[i]);
        std::lock_guard lock(s.mu);
        s.finished.push_back(std::move(part));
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

  PartsOutcome out;
  out.finished.reserve(spans.size());
  {
    std::unique_lock lock(s.mu);
    for (;;) {
      s.cv.wait(lock, [&] { return !s.finished.empty() || s.workers_left == 0; });
      auto batch = std::move(s.finished);
      s.finished.clear();
      const bool failed = static_cast<bool>(s.error);
      const bool over = s.workers_left == 0;
      lock.unlock();
      // Parts that end after a failure are stored all the same: the next attempt keeps them.
      if (!batch.empty() && landed) landed(batch);
      for (auto& part : batch) out.finished.push_back(std::move(part));
      if (!batch.empty() && !failed) journal.part_finished(stored_before + out.finished.size(), part_count);
      lock.lock();
      if (over) break;
    }
  }
  for (auto& t : threads) t.join();
  out.error = s.error;
  std::sort(out.finished.begin(), out.finished.end(),
            [](const api::FinishedPart& a, const api::FinishedPart& b) { return a.part_number < b.part_number; });
  return out;
}

UploadResult complete_multipart(Journal& journal, api::ApiClient& api, const catalog::ClaimedJob& job,
                                std::int64_t media_id, const std::string& upload_id,
                                const std::vector<api::FinishedPart>& parts, std::uint64_t size) {
  journal.reached(Milestone::kCompleting);
  try {
    const auto done = api::multipart_complete(api, job.event_id, media_id, upload_id, parts, size, job.album_id);
    // The stored parts stay until the job is "done": were they cleared first, a crash before that
    // write would upload the file a second time instead of repeating this completion.
    return {size, done.is_duplicate, std::nullopt, std::nullopt, {}};
  } catch (const AppError& e) {
    // A stop keeps the parts too: the next start repeats only this call.
    if (is_retryable(e) || stopping_now()) throw;
    abort_upload(api, job, media_id, upload_id);
    journal.parts_forgotten();
    throw;
  }
}

namespace {

// A platform multipart upload this attempt sends parts to: made now, or kept from an earlier
// attempt together with the parts it stored.
struct OpenUpload {
  std::int64_t media_id = 0;
  std::string upload_id;
  std::uint64_t part_size = 0;
  std::uint32_t part_count = 0;
  std::vector<api::FinishedPart> stored;
};

// The record an unfinished upload leaves for the next attempt: the geometry, the identity of the
// file its parts were read from, and those parts.
std::string serialize_progress(const OpenUpload& up, const FileIdentity& id) {
  Json parts = Json::array();
  for (const auto& p : up.stored) parts.push_back(Json::array({p.part_number, p.etag}));
  return Json{{"part_size", up.part_size},
              {"part_count", up.part_count},
              {"file", Json::array({id.size, id.mtime_ns, id.ctime_ns, id.inode, id.device})},
              {"parts", std::move(parts)}}
      .dump();
}

std::optional<OpenUpload> parse_progress(const catalog::ClaimedJob& job, FileIdentity* id) {
  if (!job.mp_upload_id || !job.media_id || !job.mp_parts) return std::nullopt;
  try {
    const Json v = types::parse_json_or_discarded(*job.mp_parts);
    if (!v.is_object()) return std::nullopt;
    OpenUpload up;
    up.media_id = *job.media_id;
    up.upload_id = *job.mp_upload_id;
    up.part_size = v.at("part_size").get<std::uint64_t>();
    up.part_count = v.at("part_count").get<std::uint32_t>();
    const Json& f = v.at("file");
    id->size = f.at(0).get<std::uint64_t>();
    id->mtime_ns = f.at(1).get<std::int64_t>();
    id->ctime_ns = f.at(2).get<std::int64_t>();
    id->inode = f.at(3).get<std::uint64_t>();
    id->device = f.at(4).get<std::uint64_t>();
    // The parts list has the stored form.
    const auto parts = parse_mp_parts(v.at("parts").dump());
    if (!parts) return std::nullopt;
    up.stored = *parts;
    return up;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool is_refusal(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const AppError& e) {
    return e.kind() == AppError::Kind::Backend && e.status() >= 400 && e.status() < 500 && e.status() != 429;
  } catch (...) {
    return false;
  }
}

}  // namespace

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
  const FileIdentity before = starting_identity(job.abs_path, size);

  // An earlier attempt's upload is taken up where it stopped, but only for the very file its
  // parts were read from.
  std::optional<OpenUpload> up;
  if (!job.parts_uploaded && job.mp_upload_id) {
    FileIdentity stored_from;
    up = parse_progress(job, &stored_from);
    if (up && stored_from != before) {
      abort_upload(api, job, up->media_id, up->upload_id);
      up.reset();
    }
    if (!up) journal.parts_forgotten();
  }

  for (;;) {
    const bool resumed = up.has_value();
    if (!up) {
      const auto created = api::multipart_create(api, job.event_id, media_type, job.ext, job.filename, size);
      if (!created) {
        log::get("upload")->info("multipart routes absent (404/405) \u2014 falling back to single-PUT for {}",
                                 job.filename);
        return std::nullopt;
      }
      journal.granted(created->media_id);
      up = OpenUpload{created->media_id, created->upload_id, created->part_size, created->part_count, {}};
    }
    const auto give_up = [&] {
      abort_upload(api, job, up->media_id, up->upload_id);
      journal.parts_forgotten();
    };
    // A hostile or broken answer must not plan millions of parts.
    if (up->part_count > kMaxParts || (up->part_count > 1 && up->part_size < timings.min_part_size)) {
      give_up();
      throw AppError::http("malformed answer: " + std::to_string(up->part_count) + " parts of " +
                           std::to_string(up->part_size) + " bytes are outside what object storage takes (at most " +
                           std::to_string(kMaxParts) + " parts, each but the last of at least " +
                           std::to_string(timings.min_part_size) + " bytes)");
    }
    std::vector<PartSpan> spans;
    try {
      spans = plan_parts(size, up->part_size, up->part_count);
    } catch (const AppError&) {
      give_up();
      throw;
    }
    std::vector<PartSpan> missing;
    for (const auto& span : spans) {
      const bool have = std::any_of(up->stored.begin(), up->stored.end(),
                                    [&](const api::FinishedPart& p) { return p.part_number == span.number; });
      if (!have) missing.push_back(span);
    }
    if (resumed) {
      log::get("upload")->info("resuming multipart upload of {}: {} of {} parts already stored", job.filename,
                               spans.size() - missing.size(), spans.size());
      journal.part_finished(spans.size() - missing.size(), spans.size());
    }
    // Each part is recorded as it lands, so that a quit or a crash in the middle keeps it for the
    // next start.
    OpenUpload recorded = *up;
    const auto landed = [&](const std::vector<api::FinishedPart>& batch) {
      recorded.stored.insert(recorded.stored.end(), batch.begin(), batch.end());
      (void)journal.parts_pending(recorded.upload_id, serialize_progress(recorded, before));
    };
    auto outcome = upload_parts(journal, api, job, up->media_id, up->upload_id, missing, spans.size() - missing.size(),
                                spans.size(), timings, landed);
    for (auto& p : outcome.finished) up->stored.push_back(std::move(p));
    std::sort(up->stored.begin(), up->stored.end(),
              [](const api::FinishedPart& a, const api::FinishedPart& b) { return a.part_number < b.part_number; });

    // Parts of two versions are never completed into one object: the upload is given up and the
    // next attempt makes a new one from the file as it is then.
    FileIdentity now;
    try {
      now = file_identity(job.abs_path);
    } catch (const AppError&) {
      give_up();
      throw;
    }
    if (now != before) {
      give_up();
      throw changed_error(before, now);
    }
    if (outcome.error) {
      // An upload kept from an earlier attempt that the platform no longer takes: a new one.
      if (resumed && is_refusal(outcome.error)) {
        log::get("upload")->info("the earlier multipart upload of {} is refused \u2014 starting it afresh", job.filename);
        give_up();
        up.reset();
        continue;
      }
      // A stop keeps them whatever it made the parts fail with.
      bool keep = stopping_now();
      try {
        std::rethrow_exception(outcome.error);
      } catch (const AppError& e) {
        keep = keep || is_retryable(e) || e.kind() == AppError::Kind::AuthExpired;
      } catch (...) {
      }
      // What is stored stays for the next attempt, which sends only the rest.
      if (!(keep && journal.parts_pending(up->upload_id, serialize_progress(*up, before)))) give_up();
      std::rethrow_exception(outcome.error);
    }
    journal.parts_stored(up->upload_id, serialize_mp_parts(up->stored));
    auto result = complete_multipart(journal, api, job, up->media_id, up->upload_id, up->stored, size);
    result.sent = before;
    // Known only when this attempt sent every part.
    std::vector<std::string> part_hex;
    for (const auto& p : up->stored) part_hex.push_back(p.sha256);
    if (std::none_of(part_hex.begin(), part_hex.end(), [](const std::string& h) { return h.empty(); }))
      result.sha256 = runtime::parts_digest(up->part_size == 0 ? 1 : up->part_size, part_hex);
    return result;
  }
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
