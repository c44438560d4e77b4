#include "commands/queue.h"

#include "app/dispatcher.h"
#include "catalog/db.h"
#include "upload/uploader.h"

namespace qv::commands {

namespace {

using app::Args;
using app::AppState;

OJson jobs_json(const std::vector<types::JobDto>& jobs) { return types::to_json_array(jobs); }

}  // namespace

void register_queue_commands(app::Dispatcher& d) {
  d.add("upload_queue", [](const Args&, AppState& s) -> OJson { return jobs_json(s.db->list_jobs()); });

  d.add("upload_queue_event", [](const Args& a, AppState& s) -> OJson {
    const auto event_id = a.text("eventId");
    return jobs_json(s.db->list_jobs_for_event(event_id));
  });

  d.add("pause_uploads", [](const Args&, AppState& s) -> OJson {
    // The flag goes first, so that the loop stops claiming before the pending jobs are marked.
    s.uploader->set_paused(true);
    s.db->pause_pending();
    s.uploader->emit_progress(true);
    return nullptr;
  });

  d.add("resume_uploads", [](const Args&, AppState& s) -> OJson {
    s.db->resume_paused();
    s.uploader->set_paused(false);
    s.uploader->wake();
    s.uploader->emit_progress(true);
    return nullptr;
  });

  d.add("retry_failed", [](const Args&, AppState& s) -> OJson {
    s.db->retry_failed();
    s.uploader->wake();
    s.uploader->emit_progress(true);
    return nullptr;
  });

  d.add("retry_job", [](const Args& a, AppState& s) -> OJson {
    const auto job_id = a.text("jobId");
    s.db->retry_job(job_id);
    s.uploader->wake();
    s.uploader->emit_progress(true);
    return nullptr;
  });

  d.add("remove_job", [](const Args& a, AppState& s) -> OJson {
    const auto job_id = a.text("jobId");
    s.db->remove_job(job_id);
    s.uploader->emit_progress(true);
    return nullptr;
  });

  d.add("clear_completed", [](const Args& a, AppState& s) -> OJson {
    const auto event_id = a.opt_text("eventId");
    s.db->clear_completed(event_id);
    s.uploader->emit_progress(true);
    return nullptr;
  });
}

}  // namespace qv::commands
