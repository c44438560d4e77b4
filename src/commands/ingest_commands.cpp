#include "commands/ingest_commands.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "api/api_client.h"
#include "app/dispatcher.h"
#include "runtime/log.h"
#include "catalog/db.h"
#include "error/app_error.h"
#include "ingest/import.h"
#include "ingest/scan.h"
#include "types/records.h"
#include "upload/engine.h"

namespace qv::commands {

namespace {

using app::Args;
using app::AppState;

// Files queued by one import from which the journal is folded into the catalog file at its end.
constexpr std::uint32_t kCheckpointAfter = 100;

// Whatever is staged becomes servable to the page, so only what a scan produces is taken: an
// absolute path naming a regular file itself (not a link) with an importable extension.
std::optional<std::string> unstageable(const std::string& path) {
  if (path.empty() || path.front() != '/') return "not an absolute path";
  if (path.find('\0') != std::string::npos) return "not a file name";
  if (!ingest::importable_ext(ingest::last_component(path))) return "not an importable file type";
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::string(std::strerror(errno));
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  return std::nullopt;
}

// The scans run on the command's own worker (the pool is elastic), so a fault inside one is caught
// here and worded as the page expects.
template <typename Fn>
auto run_task(const char* failure, Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::exception& e) {
    throw AppError::msg(std::string(failure) + e.what());
  }
}

// A scan of a card can list a hundred thousand files: the walk writes the answer into the reply
// as it visits them.
app::ReplyValue stage_paths(const Args& a, AppState&) {
  auto paths = a.text_list("paths");
  return app::ReplyValue::written([paths = std::move(paths)](std::string& out) {
    run_task("stage scan failed: ", [&] {
      ingest::write_scan_json(paths, out);
      return 0;
    });
  });
}

OJson import_paths(const Args& a, AppState& s) {
  const auto paths = a.text_list("paths");
  const auto event_id = a.text("eventId");
  const auto event_name = a.text("eventName");
  const auto album_id = a.opt_i64("albumId");
  auto uploader = s.uploader;
  auto emitter = s.emitter;
  // The engine queues each batch, wakes its loop and sends the page the queue.
  const auto outcome = run_task("import task failed: ", [&] {
    return ingest::scan_and_enqueue(*uploader, emitter.get(), paths, event_id, event_name, album_id);
  });
  // A card's worth of jobs would otherwise live only in the journal until SQLite's own checkpoint
  // (a thousand pages): a backup of the catalog file, or a journal lost, would lose them.
  if (outcome.queued >= kCheckpointAfter) {
    try {
      s.db->checkpoint();
    } catch (const AppError& e) {
      log::get("commands")->warn("catalog checkpoint after an import failed: {}", e.display());
    }
  }
  return types::ImportResult{outcome.batch_id, outcome.queued, outcome.failed, outcome.first_failure,
                             outcome.failed_paths}
      .to_json();
}

app::ReplyValue staged_list(const Args& a, AppState& s) {
  const auto event_id = a.text("eventId");
  auto rows = s.db->stage_list(event_id);
  types::StagedRehydrate out;
  std::vector<std::int64_t> gone;
  run_task("staged rehydrate failed: ", [&] {
    for (auto& entry : rows) {
      struct stat st;
      if (::stat(entry.row.path.c_str(), &st) != 0) {
        gone.push_back(entry.row_id);
        continue;
      }
      out.album_id = entry.row.album_id;
      out.album_name = entry.row.album_name;
      out.files.push_back(std::move(entry.row));
    }
    return 0;
  });
  if (!gone.empty()) {
    try {
      s.db->stage_delete_ids(gone);
    } catch (const AppError&) {
      // The rows stay and are dropped again at the next listing.
    }
  }
  out.dropped = static_cast<std::uint32_t>(gone.size());
  return app::ReplyValue::written([out = std::move(out)](std::string& text) {
    types::JsonWriter w(text);
    out.write_json(w);
  });
}

OJson staged_add(const Args& a, AppState& s) {
  const auto event_id = a.text("eventId");
  const auto event_name = a.text("eventName");
  auto files = a.read<std::vector<types::StagedFile>>("files", types::read_staged_files);
  const auto album_id = a.opt_i64("albumId");
  const auto album_name = a.opt_text("albumName");
  std::erase_if(files, [](const types::StagedFile& f) {
    const auto refused = unstageable(f.path);
    if (refused) log::get("commands")->warn("not staging {}: {}", ingest::path_text(f.path), *refused);
    return refused.has_value();
  });
  s.db->stage_insert(event_id, event_name, album_id, album_name, files);
  return nullptr;
}

OJson staged_remove(const Args& a, AppState& s) {
  const auto event_id = a.text("eventId");
  const auto path = a.text("absPath");
  s.db->stage_remove(event_id, path);
  return nullptr;
}

OJson staged_clear(const Args& a, AppState& s) {
  const auto event_id = a.text("eventId");
  const auto only = a.opt_text_list("onlyPaths");
  s.db->stage_clear(event_id, only);
  return nullptr;
}

OJson staged_mark_duplicates(const Args& a, AppState& s) {
  const auto event_id = a.text("eventId");
  const auto paths = a.text_list("dupPaths");
  s.db->stage_mark_duplicates(event_id, paths);
  return nullptr;
}

std::vector<types::DupCheckFile> read_dup_check_files(const Json& v) {
  if (!v.is_array()) types::throw_invalid_type(v, "a sequence");
  std::vector<types::DupCheckFile> out;
  out.reserve(v.size());
  for (const auto& el : v) out.push_back(types::read_dup_check_file(el));
  return out;
}

OJson check_duplicates(const Args& a, AppState& s) {
  const auto event_id = a.text("eventId");
  const auto files = a.read<std::vector<types::DupCheckFile>>("files", read_dup_check_files);
  const auto asked_at = s.db->now();
  auto held = s.api->check_duplicates(event_id, files);
  // The answer holds only until a job of the event is delivered; the import needs to know when it
  // was asked. Not being able to note it must not cost the photographer the answer.
  try {
    s.db->stage_note_checked(event_id, files, asked_at);
  } catch (const AppError& e) {
    log::get("commands")->warn("duplicate check of {} not noted: {}", event_id, e.display());
  }
  return types::to_json_array(held);
}

OJson staged_set_album(const Args& a, AppState& s) {
  const auto event_id = a.text("eventId");
  const auto album_id = a.opt_i64("albumId");
  const auto album_name = a.opt_text("albumName");
  s.db->stage_set_album(event_id, album_id, album_name);
  return nullptr;
}

}  // namespace

void register_ingest_commands(app::Dispatcher& d) {
  d.add("stage_paths", stage_paths);
  d.add("import_paths", import_paths);
  d.add("staged_list", staged_list);
  d.add("staged_add", staged_add);
  d.add("staged_remove", staged_remove);
  d.add("staged_clear", staged_clear);
  d.add("staged_mark_duplicates", staged_mark_duplicates);
  d.add("staged_set_album", staged_set_album);
  d.add("check_duplicates", check_duplicates);
}

}  // namespace qv::commands
