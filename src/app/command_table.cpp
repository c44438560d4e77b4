#include "app/dispatcher.h"
#include "commands/ingest_commands.h"

// Each module declares its registration beside its commands and is listed here once.
namespace qv::app {

void register_all_commands(Dispatcher& dispatcher) {
  commands::register_ingest_commands(dispatcher);
}

}  // namespace qv::app
