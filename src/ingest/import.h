#pragma once
// Recording files for upload: one file (ingest_file, shared by imports and watched folders) and
// the import scan (scan_and_enqueue). Blocking file-system and catalog work; call it off the
// page's thread. Each file takes the catalog's lock on its own, so imports, watches and the upload
// engine interleave file by file, and the catalog keeps one open job per file, event and album.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::app { class Emitter; }
namespace qv::catalog { class Db; }
namespace qv::upload { class Waker; }

namespace qv::ingest {

// Queues one file for the event and album. False (quietly) when its extension is not importable
// or its name is not valid UTF-8; AppError::Io when its metadata cannot be read; AppError::Db from
// the catalog.
bool ingest_file(catalog::Db& db, const std::string& path, const std::string& event_id,
                 const std::string& event_name, const std::string& batch_id, std::optional<std::int64_t> album_id);

struct ImportOutcome {
  std::string batch_id;
  std::uint32_t scanned = 0;
  std::uint32_t queued = 0;
};

// Scans the paths and queues every importable file under a fresh batch id, sending
// "import://progress" every 25 files and at the end, then "import://done". Files that fail are
// logged and skipped. `emitter` and `waker` may be null.
ImportOutcome scan_and_enqueue(catalog::Db& db, app::Emitter* emitter, upload::Waker* waker,
                               const std::vector<std::string>& paths, const std::string& event_id,
                               const std::string& event_name, std::optional<std::int64_t> album_id);

}  // namespace qv::ingest
