#include "ingest/import.h"

#include <sys/stat.h>

#include <cerrno>

#include "app/log.h"
#include "app/services.h"
#include "catalog/db.h"
#include "config/config.h"
#include "error/app_error.h"
#include "ingest/scan.h"
#include "runtime/uuid.h"
#include "upload/hooks.h"

namespace qv::ingest {

namespace {

constexpr std::uint32_t kProgressEvery = 25;
constexpr std::uint32_t kEmitEvery = 4;

void emit(app::Emitter* emitter, const char* event, const OJson& payload) {
  if (!emitter) return;
  try {
    emitter->emit(event, payload);
  } catch (...) {
    // The page may be gone; the import goes on regardless.
  }
}

}  // namespace

bool ingest_file(catalog::Db& db, const std::string& path, const std::string& event_id,
                 const std::string& event_name, const std::string& batch_id, std::optional<std::int64_t> album_id) {
  const std::string_view name = last_component(path);
  auto ext = importable_ext(name);
  if (!ext) return false;
  if (!config::is_valid_utf8(path)) {
    // A mangled path would name no file at upload time.
    log::get("ingest")->warn("skipping {}: its name is not valid UTF-8", path_text(path));
    return false;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw AppError::io_errno(errno);
  return db.enqueue_asset(path, name.empty() ? std::string_view("photo") : name, *ext,
                          static_cast<std::uint64_t>(st.st_size), event_id, event_name, batch_id, album_id);
}

ImportOutcome scan_and_enqueue(catalog::Db& db, app::Emitter* emitter, upload::Waker* waker,
                               const std::vector<std::string>& paths, const std::string& event_id,
                               const std::string& event_name, std::optional<std::int64_t> album_id) {
  ImportOutcome out;
  out.batch_id = runtime::uuid_v4();
  std::uint32_t since_emit = 0;
  auto per_file = [&](const FoundFile& f) {
    ++out.scanned;
    if (out.scanned % kProgressEvery == 0)
      emit(emitter, "import://progress", types::ImportProgress{out.scanned, out.queued, path_text(f.path)}.to_json());
    try {
      if (ingest_file(db, f.path, event_id, event_name, out.batch_id, album_id)) {
        ++out.queued;
        if (waker) waker->wake();
        if (++since_emit == kEmitEvery) {
          since_emit = 0;
          if (waker) waker->emit_progress(false);
        }
      }
    } catch (const AppError& e) {
      log::get("ingest")->warn("ingest failed for {}: {}", path_text(f.path), e.display());
    }
  };
  for (const auto& given : paths) walk_path(given, false, per_file);

  emit(emitter, "import://progress", types::ImportProgress{out.scanned, out.queued, ""}.to_json());
  emit(emitter, "import://done", types::ImportDone{out.scanned, out.queued}.to_json());
  if (waker) {
    waker->wake();
    waker->emit_progress(true);
  }
  return out;
}

}  // namespace qv::ingest
