#pragma once
// The shell's operations the page is granted, as commands over the state's ports:
// plugin:opener|open_url, plugin:dialog|open, plugin:drag|start_drag, plugin:updater|check,
// plugin:updater|download_and_install and plugin:process|restart. Arguments are decoded and
// checked here, once for every host; a host without a port answers that the operation is not
// available.
namespace qv::app { class Dispatcher; }

namespace qv::commands {

void register_plugin_commands(app::Dispatcher& dispatcher);

}  // namespace qv::commands
