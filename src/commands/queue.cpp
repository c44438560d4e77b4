/*
 * Exposes the upload queue to the page. The two listing commands read from the catalog through one
 * shared helper, while the others hand a single call to the upload engine and answer null.
 */
#include "commands/queue.h"

#include "app/dispatcher.h"
#include "catalog/db.h"
#include "upload/engine.h"

namespace qv::commands {

namespace {

using app::Args;
using app::AppState;

// The queue can hold tens of thousands of jobs: the catalog writes the answer from its rows in
// place, on its read connection, into the reply itself.
app::ReplyValue jobs_answer(std::shared_ptr<catalog::Db> db, std::optional<std::string> event_id) {
  // The closure owns the catalog pointer and the event id, because the text may be written after
  // the handler has returned. An empty event id stands for the whole queue.
  return app::ReplyValue::written([db = std::move(db), event_id = std::move(event_id)](std::string& out) {
    db->write_jobs_json(out, event_id);
  });
}

}  // namespace

void register_queue_commands(app::Dispatcher& d) {
  d.add("upload_queue", [](const Args&, AppState& s) { return jobs_answer(s.db, std::nullopt); });

  d.add("upload_queue_event", [](const Args& a, AppState& s) {
    auto event_id = a.text("eventId");
    return jobs_answer(s.db, std::move(event_id));
  });

  // The explicit OJson return type matters: without it the lambda would return std::nullptr_t
  // rather than a JSON null.
  d.add("pause_uploads", [](const Args&, AppState& s) -> OJson {
    s.uploader->pause();
    return nullptr;
  });

  d.add("resume_uploads", [](const Args&, AppState& s) -> OJson {
    s.uploader->resume();
    return nullptr;
  });

  d.add("retry_failed", [](const Args&, AppState& s) -> OJson {
    s.uploader->retry_failed();
    return nullptr;
  });

  d.add("retry_job", [](const Args& a, AppState& s) -> OJson {
    const auto job_id = a.text("jobId");
    s.uploader->retry(job_id);
    return nullptr;
  });

  d.add("remove_job", [](const Args& a, AppState& s) -> OJson {
    const auto job_id = a.text("jobId");
    s.uploader->remove(job_id);
    return nullptr;
  });

  d.add("clear_completed", [](const Args& a, AppState& s) -> OJson {
    // The event is optional here, and its absence is passed on to the engine as an empty optional.
    const auto event_id = a.opt_text("eventId");
    s.uploader->clear_completed(event_id);
    return nullptr;
  });
}

}  // namespace qv::commands
