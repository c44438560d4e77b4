#include "ingest/import.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "runtime/log.h"
#include "ports/services.h"
#include "catalog/db.h"
#include "config/config.h"
#include "error/app_error.h"
#include "ingest/scan.h"
#include "runtime/files.h"
#include "runtime/sha256.h"
#include "runtime/uuid.h"
#include "upload/hooks.h"

namespace qv::ingest {

namespace {

constexpr std::uint32_t kProgressEvery = 25;

void emit(ports::Emitter* emitter, const char* event, const OJson& payload) {
  if (!emitter) return;
  try {
    emitter->emit(event, payload);
  } catch (...) {
    // The page may be gone; the import goes on regardless.
  }
}

}  // namespace

std::optional<catalog::AssetRecord> asset_record(const std::string& path, const std::string& event_id,
                                                 const std::string& event_name, const std::string& batch_id,
                                                 std::optional<std::int64_t> album_id) {
  const std::string_view name = last_component(path);
  auto ext = importable_ext(name);
  if (!ext) return std::nullopt;
  if (!config::is_valid_utf8(path)) {
    // A mangled path would name no file at upload time.
    log::get("ingest")->warn("skipping {}: its name is not valid UTF-8", path_text(path));
    return std::nullopt;
  }
  // The job is this file: the upload sends it only while it is still the one read here. A link
  // is not followed (its target could be anything the user may read).
  runtime::FileIdentity file;
  if (const int err = runtime::identity_at(path, file); err != 0)
    throw err == ENODEV ? AppError::io("not a regular file") : AppError::io_errno(err);
  return catalog::AssetRecord{path, name.empty() ? std::string("photo") : std::string(name), *ext, file.size,
                              event_id, event_name, batch_id, album_id, file};
}

namespace {

// Bytes of this file already delivered to the event and album from another path or version (a
// touch, a move or rename within the watch, a copy of the same bytes over it): the metadata of a
// delivery decides where it can, else the digest of the file as it is now, read only when a
// delivery of its size kept one.
bool delivered_before(catalog::Db& db, const catalog::AssetRecord& r) {
  const auto deliveries = db.deliveries_like(r.event_id, r.album_id, r.abs_path, *r.file);
  bool worth_reading = false;
  for (const auto& d : deliveries) {
    if (d.file.same_version(*r.file)) return true;
    if (d.sha256 && d.file.size == r.file->size) worth_reading = true;
  }
  if (!worth_reading) return false;
  const auto f = runtime::ReadFile::open(r.abs_path, runtime::ReadFile::Links::Refuse);
  if (!f || f.identity() != *r.file) return false;  // changed meanwhile: its next report decides
  // Hashed in the form each delivery kept (whole, or part by part for a multipart upload), once
  // per form.
  std::vector<std::pair<std::string, std::optional<std::string>>> forms;
  for (const auto& d : deliveries) {
    if (!d.sha256 || d.file.size != r.file->size) continue;
    const auto colon = d.sha256->rfind(':');
    const std::string form = colon == std::string::npos ? std::string() : d.sha256->substr(0, colon + 1);
    auto it = std::find_if(forms.begin(), forms.end(), [&](const auto& f) { return f.first == form; });
    if (it == forms.end()) it = forms.insert(forms.end(), {form, runtime::sha256_of_fd(f.fd(), *d.sha256)});
    if (it->second == d.sha256) return true;
  }
  return false;
}

}  // namespace

bool ingest_file(catalog::Db& db, const std::string& path, const std::string& event_id,
                 const std::string& event_name, const std::string& batch_id, std::optional<std::int64_t> album_id) {
  const auto r = asset_record(path, event_id, event_name, batch_id, album_id);
  if (!r) return false;
  if (delivered_before(db, *r)) return false;
  return db.enqueue_asset(r->abs_path, r->filename, r->ext, r->size_bytes, r->event_id, r->event_name, r->batch_id,
                          r->album_id, r->file, true);
}

ImportOutcome scan_and_enqueue(upload::FileQueue& queue, ports::Emitter* emitter, const std::vector<std::string>& paths,
                               const std::string& event_id, const std::string& event_name,
                               std::optional<std::int64_t> album_id) {
  ImportOutcome out;
  out.batch_id = runtime::uuid_v4();
  auto failed = [&](const std::string& path, const AppError& e) {
    std::string text = path_text(path);
    log::get("ingest")->warn("ingest failed for {}: {}", text, e.display());
    ++out.failed;
    if (!out.first_failure) out.first_failure = e.display();
    out.failed_paths.push_back(std::move(text));
  };
  // Files go to the queue in one transaction per progress step, so "import://progress" counts
  // exactly what was queued before the file it names.
  std::vector<catalog::AssetRecord> batch;
  auto flush = [&](bool last) {
    if (batch.empty() && !last) return;
    try {
      const auto queued = queue.enqueue(batch);
      for (const bool q : queued) out.queued += q ? 1 : 0;
    } catch (const AppError& e) {
      // The transaction is rolled back: none of the batch is queued.
      for (const auto& r : batch) failed(r.abs_path, e);
    }
    batch.clear();
  };
  auto per_file = [&](const FoundFile& f) {
    ++out.scanned;
    if (out.scanned % kProgressEvery == 0) {
      flush(false);
      emit(emitter, "import://progress", types::ImportProgress{out.scanned, out.queued, path_text(f.path)}.to_json());
    }
    try {
      if (auto r = asset_record(f.path, event_id, event_name, out.batch_id, album_id)) batch.push_back(std::move(*r));
    } catch (const AppError& e) {
      failed(f.path, e);
    }
  };
  const WalkFailure unreadable = [&](const std::string& path, int err) { failed(path, AppError::io_errno(err)); };
  for (const auto& given : paths) walk_path(given, false, per_file, unreadable);
  flush(true);

  emit(emitter, "import://progress", types::ImportProgress{out.scanned, out.queued, ""}.to_json());
  emit(emitter, "import://done", types::ImportDone{out.scanned, out.queued, out.failed}.to_json());
  return out;
}

}  // namespace qv::ingest
