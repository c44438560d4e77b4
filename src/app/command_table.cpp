/*
 * Fills the caller's dispatcher with the application's commands by handing it to each module's
 * registration function in turn; nothing is stored here.
 */
#include "app/dispatcher.h"
#include "commands/account_commands.h"
#include "commands/content_view.h"
#include "commands/drag_icon.h"
#include "commands/ingest_commands.h"
#include "commands/local_preview.h"
#include "commands/plugin_commands.h"
#include "commands/queue.h"
#include "commands/sign_in_commands.h"
#include "commands/watch_commands.h"
#include "data/data.h"

// Each module declares its registration beside its commands and is listed here once.
namespace qv::app {

// A new module needs its header included above and one call here. An exception from one call
// leaves the modules after it unregistered.
void register_all_commands(Dispatcher& dispatcher) {
  commands::register_ingest_commands(dispatcher);
  commands::register_watch_commands(dispatcher);
  commands::register_preview_commands(dispatcher);
  data::register_commands(dispatcher);
  commands::register_drag_icon_commands(dispatcher);
  commands::register_content_view_commands(dispatcher);
  commands::register_sign_in_commands(dispatcher);
  commands::register_account_commands(dispatcher);
  commands::register_queue_commands(dispatcher);
  commands::register_plugin_commands(dispatcher);
}

}  // namespace qv::app
