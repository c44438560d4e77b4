#include "upload/engine.h"

#include <cerrno>
#include <algorithm>

#include "api/api_client.h"
#include "api/transport.h"
#include "runtime/log.h"
#include "ports/services.h"
#include "config/config.h"
#include "error/app_error.h"
#include "data/data.h"
#include "runtime/files.h"
#include "runtime/text_buffers.h"
#include "runtime/threads.h"
#include "upload/retry.h"

namespace qv::upload {

bool Slots::acquire() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return closed_ || free_ > 0; });
  if (closed_) return false;
  --free_;
  return true;
}

void Slots::release() {
  {
    std::lock_guard lock(mu_);
    ++free_;
  }
  cv_.notify_one();
}

std::uint32_t Slots::available() {
  std::lock_guard lock(mu_);
  return free_;
}

void Slots::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

UploadResult do_upload(Journal& journal, api::ApiClient& api, const catalog::ClaimedJob& job, const Timings& timings,
                       const std::vector<std::uint64_t>& prefix_marks) {
  const std::string media_type = config::media_type_for_ext(job.ext);
  // A job is the file that was queued. Whatever now stands at its path (a second card with the
  // same names, a link to some other file) is not it: nothing of that is read.
  runtime::FileIdentity now;
  const int err = runtime::identity_at(job.abs_path, now);
  if (err == ELOOP || (err == 0 && job.file && !job.file->same_file(now))) throw AppError::msg(kDifferentFileText);
  // Replaced by a FIFO or device since it was queued: opening it would block the job for ever.
  if (err == ENODEV) throw AppError::io("not a regular file");
  if (err == EISDIR) throw AppError::io("Is a directory");
  if (err != 0) throw AppError::io_errno(err);
  const auto size = now.size;
  if (size > timings.single_put_limit || job.parts_uploaded) {
    if (auto r = do_multipart_upload(journal, api, job, media_type, size, timings)) return *r;
  }
  return do_single_put_upload(journal, api, job, media_type, size, prefix_marks);
}

Engine::Engine(std::shared_ptr<catalog::Db> db, std::shared_ptr<api::ApiClient> api,
               std::shared_ptr<ports::Emitter> emitter, Timings timings, std::optional<std::uint32_t> slots,
               std::shared_ptr<runtime::Clock> clock)
    : db_(std::move(db)),
      api_(std::move(api)),
      emitter_(std::move(emitter)),
      timings_(timings),
      clock_(std::move(clock)),
      slots_(slots.value_or(config::upload_concurrency())),
      speed_(timings.speed_hold, clock_),
      progress_(emitter_, [this] { return payload(); }, timings.progress_min_window, timings.progress_bytes_per_sec,
                clock_) {}

Engine::~Engine() { stop(); }

void Engine::start() {
  std::lock_guard lock(loop_mu_);
  if (started_ || stopping_.load()) return;
  loop_ = runtime::start_thread("upload-loop", [this] { run_loop(); });
  started_ = true;
}

void Engine::stop() {
  stopping_.store(true, std::memory_order_release);
  slots_.close();
  wake_.notify();
  std::thread loop;
  {
    std::lock_guard lock(loop_mu_);
    loop = std::move(loop_);
  }
  loop_cv_.notify_all();
  if (loop.joinable()) loop.join();
  // The loop is gone, so nothing is handed over after this; running jobs end cancelled.
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(jobs_mu_);
    workers_stop_ = true;
    workers = std::move(workers_);
    workers_.clear();
  }
  jobs_cv_.notify_all();
  for (auto& t : workers) t.join();
  // What the catalog took meanwhile is written now; the rest is the next start's repair.
  (void)write_unwritten();
  std::thread probe;
  {
    std::lock_guard lock(net_mu_);
    probe = std::move(probe_);
  }
  net_cv_.notify_all();
  if (probe.joinable()) probe.join();
  progress_.stop();
}

// ---- queue operations ---------------------------------------------------------------------------

void Engine::changed(bool wake_loop) {
  if (wake_loop) wake();
  progress_.request(true);
}

std::vector<bool> Engine::enqueue(const std::vector<catalog::AssetRecord>& files) {
  auto queued = files.empty() ? std::vector<bool>{} : db_->enqueue_assets(files);
  changed(true);
  return queued;
}

void Engine::pause() {
  db_->pause_pending();
  changed(false);
}

void Engine::resume() {
  db_->resume_paused();
  changed(true);
}

void Engine::retry_failed() {
  db_->retry_failed();
  changed(true);
}

void Engine::retry(std::string_view job_id) {
  db_->retry_job(job_id);
  changed(true);
}

void Engine::remove(std::string_view job_id) {
  if (db_->remove_job(job_id) > 0) {
    // A job removed while parked on the network is no longer waited for.
    std::lock_guard lock(net_mu_);
    unreached_.erase(std::string(job_id));
    network_wait_.erase(std::string(job_id));
  }
  changed(false);
}

void Engine::clear_completed(const std::optional<std::string>& event_id) {
  db_->clear_completed(event_id);
  changed(false);
}

void Engine::set_signed_in(bool value) {
  signed_in_.store(value, std::memory_order_release);
  if (value) wake();
}

std::string Engine::payload() {
  auto snap = db_->snapshot_text();
  std::string text = runtime::take_text_buffer();
  text.reserve(snap.jobs_json.size() + 128 * (snap.events.size() + 1));
  types::JsonWriter w(text);
  NetworkWait reason;
  {
    std::lock_guard lock(net_mu_);
    reason = network_reason_;
  }
  std::optional<std::string> network_wait;
  if (reason == NetworkWait::SignIn) network_wait = "sign_in";
  if (reason == NetworkWait::Unreachable) network_wait = "unreachable";
  types::write_upload_progress(w, snap.events, snap.jobs_json, in_flight(), speed_mbps(), network_wait);
  runtime::give_back_text_buffer(std::move(snap.jobs_json));
  return text;
}

// ---- the loop -----------------------------------------------------------------------------------

void Engine::note_idle() {
  {
    std::lock_guard lock(loop_mu_);
    ++idle_cycles_;
  }
  loop_cv_.notify_all();
}

std::uint64_t Engine::idle_cycles() {
  std::lock_guard lock(loop_mu_);
  return idle_cycles_;
}

bool Engine::wait_idle_cycle(std::uint64_t seen, std::chrono::milliseconds timeout) {
  std::unique_lock lock(loop_mu_);
  return loop_cv_.wait_for(lock, timeout, [&] { return idle_cycles_ > seen; });
}

std::size_t Engine::jobs_waiting_on_network() {
  std::lock_guard lock(net_mu_);
  std::unordered_set<std::string> jobs(network_wait_);
  for (const auto& [id, misses] : unreached_) jobs.insert(id);
  return jobs.size();
}

std::size_t Engine::job_threads() {
  std::lock_guard lock(jobs_mu_);
  return workers_.size();
}

void Engine::hand_over(catalog::ClaimedJob job) {
  std::optional<AppError> refused;
  {
    std::lock_guard lock(jobs_mu_);
    handed_.push_back(std::move(job));
    // One worker per running job at most: workers never outnumber the slots.
    if (idle_workers_ < handed_.size()) {
      try {
        workers_.reserve(workers_.size() + 1);  // a started thread is never dropped unjoined
        workers_.push_back(runtime::start_thread("upload-job", [this] { work(); }));
        ++idle_workers_;
      } catch (const AppError& e) {
        // No worker takes it: the lock has been held since it was handed over.
        job = std::move(handed_.back());
        handed_.pop_back();
        refused = e;
      }
    }
  }
  if (!refused) {
    jobs_cv_.notify_one();
    return;
  }
  // A shortage of threads passes: the attempt ends as a transient fault, parked for a retry.
  log::get("upload")->error("upload of {} not started: {}", job.filename, refused->display());
  write_outcome(job, AppError::transient(refused->detail()));
  slots_.release();
  progress_.request(true);
}

void Engine::work() {
  std::unique_lock lock(jobs_mu_);
  for (;;) {
    jobs_cv_.wait(lock, [this] { return workers_stop_ || !handed_.empty(); });
    // A job handed over as the engine stops stays "uploading" for the next start's repair.
    if (workers_stop_) return;
    auto job = std::move(handed_.back());
    handed_.pop_back();
    --idle_workers_;
    lock.unlock();
    run_job(std::move(job));
    lock.lock();
    ++idle_workers_;
  }
}

void Engine::run_loop() {
  auto stopped = [this] { return stopping_.load(std::memory_order_acquire); };
  auto gated = [this] { return paused() || !is_signed_in(); };
  auto pause_after_error = [&] {
    std::unique_lock lock(loop_mu_);
    loop_cv_.wait_for(lock, timings_.claim_error_sleep, stopped);
  };
  while (!stopped()) {
    // Outcomes the catalog refused go first: until they are written no job is claimed.
    if (!write_unwritten()) {
      note_idle();
      pause_after_error();
      continue;
    }
    if (gated()) {
      note_idle();
      wake_.wait();
      continue;
    }
    if (!slots_.acquire()) break;
    // A pause or sign-out while the loop waited for the slot holds too.
    if (stopped() || gated()) {
      slots_.release();
      continue;
    }
    std::optional<catalog::ClaimedJob> job;
    try {
      job = db_->claim_next_pending();
    } catch (const std::exception& e) {
      slots_.release();
      if (!halted()) log::get("upload")->error("claim job failed: {}", e.what());
      halt(e.what());
      note_idle();
      pause_after_error();
      continue;
    }
    resume_writes();
    if (job) {
      hand_over(std::move(*job));
      continue;
    }
    slots_.release();
    note_idle();
    wake_.wait_for(timings_.idle_wait);
  }
}

bool Engine::run_next() {
  if (!slots_.acquire()) return false;
  std::optional<catalog::ClaimedJob> job;
  try {
    job = db_->claim_next_pending();
  } catch (...) {
    slots_.release();
    throw;
  }
  if (!job) {
    slots_.release();
    return false;
  }
  run_job(std::move(*job));
  return true;
}

// ---- waiting on the network ---------------------------------------------------------------------

std::uint32_t Engine::note_network(const std::string& job_id, bool unreached, bool network_wait) {
  std::lock_guard lock(net_mu_);
  std::uint32_t before = 0;
  if (unreached) {
    before = unreached_[job_id]++;
  } else {
    unreached_.erase(job_id);
    released_at_first_look_.erase(job_id);
    // The last job held back by the network got through: the queue no longer waits on it.
    if (unreached_.empty()) network_reason_ = NetworkWait::None;
  }
  if (network_wait) {
    network_wait_.insert(job_id);
  } else {
    network_wait_.erase(job_id);
  }
  return before;
}

void Engine::want_probe(bool intercepted) {
  if (!api_) return;
  std::lock_guard lock(net_mu_);
  if (stopping_.load(std::memory_order_acquire)) return;
  probe_wanted_ = true;
  network_reason_ = intercepted ? NetworkWait::SignIn : NetworkWait::Unreachable;
  if (!probe_.joinable()) {
    try {
      probe_ = runtime::start_thread("upload-probe", [this] { probe_loop(); });
    } catch (const AppError& e) {
      // The parked jobs still come back at the end of their back-off.
      log::get("upload")->error("network probe not started: {}", e.display());
    }
  }
  net_cv_.notify_all();
}

bool Engine::platform_answers() {
  api::Request r;
  r.method = "GET";
  r.url = api_->base_url();
  r.timeout_ms = static_cast<long>(timings_.probe_timeout.count());
  try {
    // Any answer is not enough: a venue's login page answers too. The platform's own answers,
    // its refusals and its "not found" included, are JSON.
    const api::Response answer = api_->send_plain(r);
    if (api::foreign_answer(answer, api::parse_origin(api_->base_url()))) return false;
    const auto type = answer.header("content-type");
    if (!type || type->find("json") == std::string::npos) return false;
    const Json body = types::parse_json_or_discarded(answer.body);
    return body.is_object() || body.is_array();
  } catch (const std::exception&) {
    return false;
  }
}

void Engine::probe_loop() {
  // stop() cancels a probe under way.
  api::CancelScope cancel(&stopping_);
  auto stopped = [this] { return stopping_.load(std::memory_order_acquire); };
  std::unique_lock lock(net_mu_);
  for (;;) {
    net_cv_.wait(lock, [&] { return stopped() || probe_wanted_; });
    if (stopped()) return;
    bool missed = false;
    for (;;) {
      lock.unlock();
      const bool answered = platform_answers();
      lock.lock();
      if (stopped()) return;
      if (answered) break;
      missed = true;
      net_cv_.wait_for(lock, timings_.probe_interval, stopped);
      if (stopped()) return;
    }
    probe_wanted_ = false;
    // The platform answers as itself: what held the jobs back (no network, a login page, a token
    // refresh still backing off from the outage) is over, also when it answers at the first look.
    // A job released at a first look that comes straight back unreached failed on something the
    // probe cannot see (a storage host away): it keeps its back-off then, until a probe misses or
    // it gets through, rather than being sent again every few seconds.
    std::vector<std::string> waiting;
    for (auto it = network_wait_.begin(); it != network_wait_.end();) {
      const bool due = missed ? true : unreached_.count(*it) > 0 && released_at_first_look_.insert(*it).second;
      if (!due) {
        ++it;
        continue;
      }
      if (missed) released_at_first_look_.erase(*it);
      waiting.push_back(*it);
      it = network_wait_.erase(it);
    }
    bool still_waiting = false;
    for (const auto& id : network_wait_) still_waiting = still_waiting || unreached_.count(id) > 0;
    if (!still_waiting) network_reason_ = NetworkWait::None;
    lock.unlock();
    api_->end_refresh_backoff();
    log::get("upload")->info("the platform answers again: {} waiting uploads resume", waiting.size());
    try {
      if (db_) db_->release_parked(waiting);
    } catch (const std::exception& e) {
      log::get("upload")->error("waiting uploads not released: {}", e.what());
    }
    wake();
    progress_.request(true);
    lock.lock();
  }
}

// ---- catalog writes that fail ------------------------------------------------------------------

namespace {

bool disk_full(std::string_view error) { return error.find("database or disk is full") != std::string_view::npos; }

}  // namespace

void Engine::write_or_keep(std::function<void()> write) {
  try {
    write();
    return;
  } catch (const std::exception& e) {
    {
      std::lock_guard lock(unwritten_mu_);
      unwritten_.push_back(std::move(write));
    }
    halt(e.what());
  }
  wake();
}

bool Engine::write_unwritten() {
  // Called by the loop and, once it is gone, by stop(); never by two threads at once.
  std::vector<std::function<void()>> writes;
  {
    std::lock_guard lock(unwritten_mu_);
    if (unwritten_.empty()) return true;
    writes.swap(unwritten_);
  }
  std::size_t written = 0;
  std::string error;
  for (; written < writes.size(); ++written) {
    try {
      writes[written]();
    } catch (const std::exception& e) {
      error = e.what();
      break;
    }
  }
  const bool all = written == writes.size();
  if (!all) {
    {
      // In the order they came, ahead of any kept meanwhile.
      std::lock_guard lock(unwritten_mu_);
      unwritten_.insert(unwritten_.begin(),
                        std::make_move_iterator(writes.begin() + static_cast<std::ptrdiff_t>(written)),
                        std::make_move_iterator(writes.end()));
    }
    halt(error);
  }
  if (written > 0) {
    progress_.request(true);
    if (all) resume_writes();
  }
  return all;
}

void Engine::halt(const std::string& error) {
  if (!halted_.exchange(true, std::memory_order_acq_rel))
    log::get("upload")->error("uploads stopped: the catalog takes no writes ({})", error);
  // Said again at every failed try, so that a page that started meanwhile knows it too.
  const bool full = disk_full(error);
  try {
    if (emitter_)
      emitter_->emit("upload://halted", OJson{{"reason", full ? "disk_full" : "catalog_write"}, {"message", error}});
  } catch (...) {
  }
}

void Engine::resume_writes() {
  {
    std::lock_guard lock(unwritten_mu_);
    if (!unwritten_.empty()) return;
  }
  if (!halted_.exchange(false, std::memory_order_acq_rel)) return;
  log::get("upload")->info("the catalog takes writes again: uploads go on");
  try {
    if (emitter_) emitter_->emit("upload://halted", OJson(nullptr));
  } catch (...) {
  }
  wake();
}

void Engine::write_outcome(const catalog::ClaimedJob& job, const AppError& e) {
  // The catalog refused a write of the attempt: the upload did nothing wrong, so it goes again as
  // soon as the catalog takes writes, spending none of its attempts.
  if (e.kind() == AppError::Kind::Db) {
    note_network(job.id, false, false);
    write_or_keep([this, id = job.id, text = e.display()] { db_->park_job_for_retry(id, 0, text, false); });
    return;
  }
  const bool unreached = never_reached(e);
  const bool parks =
      e.kind() != AppError::Kind::AuthExpired && (unreached || (is_retryable(e) && job.retry_count <= 5));
  const auto before = note_network(job.id, unreached, parks && e.kind() != AppError::Kind::Backend);
  if (unreached) want_probe(e.http_failure() == AppError::HttpFailure::Intercepted);
  if (e.kind() == AppError::Kind::AuthExpired) {
    write_or_keep([this, id = job.id] { db_->set_job_state(id, catalog::state::kPending, 0, std::nullopt); });
    signed_in_.store(false, std::memory_order_release);
    try {
      if (emitter_) emitter_->emit("auth://stale", OJson::object());
    } catch (...) {
    }
  } else if (unreached) {
    const auto delay = std::min(retry_delay_secs(e, before), timings_.max_retry_delay_secs);
    log::get("upload")->info("upload of {} did not reach the platform: {} \u2014 trying again in {}s",
                             job.filename, e.display(), delay);
    write_or_keep([this, id = job.id, text = e.display(), delay] {
      db_->park_job_for_retry(id, static_cast<std::int64_t>(delay), text, false);
    });
    wake();
  } else if (is_retryable(e) && job.retry_count <= 5) {
    const auto delay = std::min(retry_delay_secs(e, job.retry_count), timings_.max_retry_delay_secs);
    log::get("upload")->info("transient upload fault on {} (attempt {}): {} \u2014 retrying in {}s", job.filename,
                             job.retry_count + 1, e.display(), delay);
    write_or_keep([this, id = job.id, text = e.display(), delay] {
      db_->park_job_for_retry(id, static_cast<std::int64_t>(delay), text);
    });
    wake();
  } else {
    write_or_keep([this, id = job.id, text = e.display()] {
      db_->set_job_state(id, catalog::state::kFailed, 0, text);
    });
  }
}

void Engine::withdraw_outgrown(const catalog::ClaimedJob& job, const std::vector<catalog::Delivery>& earlier,
                               const UploadResult& result) {
  // An object that held only the beginning of the version now stored (a copy taken while the file
  // was still being written) is withdrawn, so the event keeps the one whole photo.
  for (const auto& d : earlier) {
    if (!d.media_id || !d.sha256 || d.file.size >= result.bytes) continue;
    const bool prefix = std::any_of(result.prefix_sha256.begin(), result.prefix_sha256.end(),
                                    [&](const auto& p) { return p.first == d.file.size && p.second == *d.sha256; });
    if (!prefix) continue;
    try {
      (void)data::batch_media_op(*api_, job.event_id, "batch-delete", {*d.media_id}, false);
      db_->withdraw_job(d.job_id);
      log::get("upload")->info("{}: the earlier copy of {} bytes was its beginning only \u2014 withdrawn",
                               job.filename, d.file.size);
    } catch (const std::exception& e) {
      log::get("upload")->warn("{}: the earlier copy of {} bytes not withdrawn: {}", job.filename, d.file.size,
                               e.what());
    }
  }
}

void Engine::run_job(catalog::ClaimedJob job) {
  // stop() cancels every request of this attempt, on this thread and its part threads.
  api::CancelScope cancel(&stopping_);
  api::SentMeterScope metered(&speed_);
  in_flight_.fetch_add(1, std::memory_order_acq_rel);
  progress_.request(false);
  CatalogJournal journal(*db_, job.id);
  try {
    // Earlier deliveries of this path, which the new version may only have outgrown.
    std::vector<catalog::Delivery> earlier;
    try {
      earlier = db_->earlier_deliveries(job.id);
    } catch (const AppError& e) {
      log::get("upload")->warn("earlier deliveries of {} not read: {}", job.filename, e.display());
    }
    std::vector<std::uint64_t> marks;
    for (const auto& d : earlier) marks.push_back(d.file.size);
    const auto result = do_upload(journal, *api_, job, timings_, marks);
    note_network(job.id, false, false);
    write_or_keep([this, id = job.id, duplicate = result.duplicate, sent = result.sent,
                           sha256 = result.sha256] {
      if (duplicate) db_->set_job_duplicate(id, true);
      if (sent) db_->set_job_delivered(id, *sent, sha256);
      db_->set_job_state(id, catalog::state::kDone, 100, std::nullopt);
    });
    withdraw_outgrown(job, earlier, result);
  } catch (const AppError& e) {
    // An attempt cut short by stop() stays "uploading": the next start's repair takes it up.
    if (!stopping_.load(std::memory_order_acquire)) write_outcome(job, e);
  } catch (const std::exception& e) {
    if (!stopping_.load(std::memory_order_acquire)) write_outcome(job, AppError::msg(e.what()));
  }
  const bool last = in_flight_.fetch_sub(1, std::memory_order_acq_rel) == 1;
  slots_.release();
  // With nothing else running the queue has gone quiet: the page sees that at once rather than
  // at the end of the throttle window.
  if (last) {
    progress_.send_now();
    // Unless an upload starts meanwhile, the speed reads 0 once the hold is over, and the page
    // would keep the last figure: one more event then.
    if (const auto quiet = speed_.quiet_at()) progress_.request_at(*quiet);
  } else {
    progress_.request(true);
  }
}

}  // namespace qv::upload
