#pragma once
// The commands of the offload's front half: scanning picked paths (stage_paths, import_paths), the
// staged review batch (staged_*) and the platform's duplicate check (check_duplicates). All are
// asynchronous.

namespace qv::app { class Dispatcher; }

namespace qv::commands {

void register_ingest_commands(app::Dispatcher& dispatcher);

}  // namespace qv::commands
