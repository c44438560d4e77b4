/*
 * Queues closures from any thread onto GLib's main loop, and remembers which thread was marked as
 * main.
 */
#include "shell/main_thread.h"

#include <glib.h>

#include <thread>

namespace qv::shell {

namespace {
std::thread::id g_main_id;

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

// GLib calls this when the source is destroyed, so the closure is freed even if it throws away its
// turn unrun.
void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void mark_main_thread() { g_main_id = std::this_thread::get_id(); }
bool on_main_thread() { return std::this_thread::get_id() == g_main_id; }

void post_main(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), free_posted);
}

}  // namespace qv::shell
