#include "upload/engine.h"

#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include "app/log.h"
#include "config/config.h"
#include "error/app_error.h"
#include "upload/retry.h"

namespace qv::upload {

namespace {

// Decrements the running count however the task ends.
struct InFlight {
  explicit InFlight(Uploader& u) : up(u) { up.in_flight.fetch_add(1, std::memory_order_acq_rel); }
  ~InFlight() { up.in_flight.fetch_sub(1, std::memory_order_acq_rel); }
  Uploader& up;
};

void write_outcome(catalog::Db& db, Uploader& up, const catalog::ClaimedJob& job, const AppError& e) {
  try {
    if (e.kind() == AppError::Kind::AuthExpired) {
      db.set_job_state(job.id, catalog::state::kPending, 0, std::nullopt);
      up.signed_in.store(false, std::memory_order_release);
      up.emit_auth_stale();
    } else if (is_retryable(e) && job.retry_count <= 5) {
      const auto delay = std::min(retry_delay_secs(e, job.retry_count), up.timings().max_retry_delay_secs);
      log::get("upload")->info("transient upload fault on {} (attempt {}): {} \u2014 retrying in {}s", job.filename,
                               job.retry_count + 1, e.display(), delay);
      db.park_job_for_retry(job.id, static_cast<std::int64_t>(delay), e.display());
      up.wake();
    } else {
      db.set_job_state(job.id, catalog::state::kFailed, 0, e.display());
    }
  } catch (...) {
    // The job keeps what the transfer left; the start-up repair of the next run takes it up.
  }
}

}  // namespace

UploadResult do_upload(catalog::Db& db, api::ApiClient& api, const catalog::ClaimedJob& job, const Timings& timings) {
  const std::string media_type = config::media_type_for_ext(job.ext);
  struct stat st {};
  if (::stat(job.abs_path.c_str(), &st) != 0) throw AppError::io_errno(errno);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > timings.single_put_limit || job.parts_uploaded) {
    if (auto r = do_multipart_upload(db, api, job, media_type, size, timings)) return *r;
  }
  return do_single_put_upload(db, api, job, media_type, size);
}

void process_job(std::shared_ptr<catalog::Db> db, std::shared_ptr<api::ApiClient> api,
                 std::shared_ptr<Uploader> uploader, catalog::ClaimedJob job, SlotPermit permit) {
  // The slot points into the engine: keep the engine alive until the slot is given back.
  const auto engine = uploader;
  SlotPermit slot(std::move(permit));
  {
    InFlight running(*uploader);
    uploader->emit_progress(false);
    const auto started = std::chrono::steady_clock::now();
    try {
      const auto result = do_upload(*db, *api, job, uploader->timings());
      uploader->record_upload(result.bytes, std::chrono::steady_clock::now() - started);
      try {
        if (result.duplicate) db->set_job_duplicate(job.id, true);
        db->set_job_state(job.id, catalog::state::kDone, 100, std::nullopt);
      } catch (...) {
      }
    } catch (const AppError& e) {
      write_outcome(*db, *uploader, job, e);
    } catch (const std::exception& e) {
      write_outcome(*db, *uploader, job, AppError::msg(e.what()));
    }
  }
  uploader->emit_progress(true);
}

void run_loop(std::shared_ptr<catalog::Db> db, std::shared_ptr<api::ApiClient> api,
              std::shared_ptr<Uploader> uploader, std::stop_token stop) {
  const auto& t = uploader->timings();
  while (!stop.stop_requested()) {
    if (uploader->paused() || !uploader->is_signed_in()) {
      uploader->wake_notifier().wait();
      continue;
    }
    SlotPermit permit(uploader->upload_slots());
    if (stop.stop_requested()) break;
    std::optional<catalog::ClaimedJob> job;
    try {
      job = db->claim_next_pending();
    } catch (const std::exception& e) {
      log::get("upload")->error("claim job failed: {}", e.what());
      { SlotPermit drop(std::move(permit)); }
      std::this_thread::sleep_for(t.claim_error_sleep);
      continue;
    }
    if (job) {
      std::thread([db, api, uploader, job = std::move(*job), permit = std::move(permit)]() mutable {
        process_job(std::move(db), std::move(api), std::move(uploader), std::move(job), std::move(permit));
      }).detach();
      continue;
    }
    { SlotPermit drop(std::move(permit)); }
    uploader->wake_notifier().wait_for(t.idle_wait);
  }
}

void spawn_loop(std::shared_ptr<catalog::Db> db, std::shared_ptr<api::ApiClient> api,
                std::shared_ptr<Uploader> uploader) {
  if (uploader->loop_started.exchange(true, std::memory_order_acq_rel)) return;
  std::thread([db = std::move(db), api = std::move(api), uploader = std::move(uploader)]() mutable {
    run_loop(std::move(db), std::move(api), std::move(uploader));
  }).detach();
}

}  // namespace qv::upload
