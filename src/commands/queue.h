#pragma once
// The upload queue commands: list the queue (all or one event), pause and resume uploading, retry
// failed jobs, remove a job and clear finished ones. Each does one catalog operation and, where
// the queue changed, flips the engine's pause flag, wakes its loop and forces a progress event.
namespace qv::app { class Dispatcher; }

namespace qv::commands {

void register_queue_commands(app::Dispatcher& dispatcher);

}  // namespace qv::commands
