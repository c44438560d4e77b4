#pragma once
// Recording files for upload: one file (ingest_file, shared by imports and watched folders) and
// the import scan (scan_and_enqueue). Blocking file-system and catalog work; call it off the
// page's thread. The import queues its files in small batches (one catalog transaction each), so
// imports, watches and the upload engine interleave batch by batch, and the catalog keeps one open
// job per file, event and album.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/db.h"

namespace qv::ports { class Emitter; }
namespace qv::upload { class FileQueue; }

namespace qv::ingest {

// The catalog record of one file, with its identity (a link not followed): none (quietly) when its
// extension is not importable or its name is not valid UTF-8; AppError::Io when its metadata
// cannot be read or it is not a regular file.
std::optional<catalog::AssetRecord> asset_record(const std::string& path, const std::string& event_id,
                                                 const std::string& event_name, const std::string& batch_id,
                                                 std::optional<std::int64_t> album_id);

// Queues one file for the event and album (a watched folder's files, one at a time). False
// (quietly) when its extension is not importable or its name is not valid UTF-8, when the file
// already has an open job there (or a job that follows it from where it was in the watch), or
// when its bytes were delivered there already: as it is, or, for a delivery that kept a digest,
// with the same bytes at this path, inode, or size and modification time (the file is then read
// once to hash it); AppError::Io when its metadata cannot be read; AppError::Db from the catalog.
bool ingest_file(catalog::Db& db, const std::string& path, const std::string& event_id,
                 const std::string& event_name, const std::string& batch_id, std::optional<std::int64_t> album_id);

struct ImportOutcome {
  std::string batch_id;
  std::uint32_t scanned = 0;
  std::uint32_t queued = 0;
  // What could not be queued: files whose metadata could not be read (gone, a card pulled) or
  // whose catalog write failed, given paths that do not exist, folders that could not be read.
  // Files that already had an open job are not failures.
  std::uint32_t failed = 0;
  std::optional<std::string> first_failure;  // the display text of the first failure
  std::vector<std::string> failed_paths;     // in the order met, as text
};

// Scans the paths and queues every importable file under a fresh batch id, sending
// "import://progress" every 25 files (before that file is recorded) and at the end, then
// "import://done". Files go to `queue` in one batch per 25 scanned files and a last one, sent even
// when empty, so the loop is woken and the page gets the queue once the scan is over. What fails
// is logged, counted and skipped; the scan goes on. `emitter` may be null.
ImportOutcome scan_and_enqueue(upload::FileQueue& queue, ports::Emitter* emitter, const std::vector<std::string>& paths,
                               const std::string& event_id, const std::string& event_name,
                               std::optional<std::int64_t> album_id);

}  // namespace qv::ingest
