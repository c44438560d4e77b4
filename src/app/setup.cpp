#include "app/setup.h"

#include <system_error>

#include "api/api_client.h"
#include "app/instance_lock.h"
#include "runtime/log.h"
#include "catalog/db.h"
#include "config/config.h"
#include "error/app_error.h"
#include "runtime/files.h"
#include "runtime/thread_pool.h"
#include "upload/engine.h"

namespace qv::app {

std::filesystem::path default_data_dir() {
  auto folder = config::app_folder("XDG_DATA_HOME", ".local/share");
  if (!folder) throw AppError::msg("unknown path: no home directory");
  return *folder;
}

void log_starting() {
  auto lib = log::lib();
  if (lib->should_log(spdlog::level::info))
    lib->info("quorvane-desktop {} starting (google_desktop configured: {})", config::kVersion,
              config::google_desktop_client_id().has_value() ? "true" : "false");
}

DataFolder claim_data_folder(const std::filesystem::path& data_dir, bool single_instance,
                             std::chrono::milliseconds lock_wait) {
  try {
    runtime::make_private_folders(data_dir);
  } catch (const std::system_error& e) {
    throw AppError::io(e.code().message() + " (os error " + std::to_string(e.code().value()) + ")");
  }
  // The catalog and the web sessions live here: the user's alone, also when an earlier version
  // made the folder open to others.
  try {
    runtime::make_private_folder(data_dir);
  } catch (const std::exception& e) {
    log::lib()->warn("data folder kept its permissions: {}", e.what());
  }

  // Before the catalog is touched: a second process must not repair the first one's queue.
  DataFolder folder{data_dir, nullptr};
  if (single_instance) {
    folder.lock = InstanceLock::acquire(data_dir, lock_wait);
    if (!folder.lock) throw AppError::msg(kAlreadyRunning);
  }
  return folder;
}

std::shared_ptr<AppState> build_state(const std::filesystem::path& data_dir, ShellServices services) {
  const bool single_instance = services.single_instance;
  return build_state(claim_data_folder(data_dir, single_instance), std::move(services));
}

std::shared_ptr<AppState> build_state(DataFolder folder, ShellServices services) {
  const auto& data_dir = folder.path;
  auto db = catalog::Db::open(data_dir / catalog::kCatalogFileName);
  // Take up what the previous run left: interrupted uploads go back to the queue, finished ones
  // leave it. A failure here must not stop the start.
  try {
    db->requeue_stuck();
  } catch (const AppError&) {
  }
  try {
    db->archive_prior_done();
  } catch (const AppError&) {
  }

  auto state = std::make_shared<AppState>();
  state->db = std::move(db);
  state->instance_lock = std::move(folder.lock);
  state->data_dir = data_dir;
  state->emitter = std::move(services.emitter);
  state->opener = std::move(services.opener);
  state->content_webview = std::move(services.content_webview);
  state->dialog = std::move(services.dialog);
  state->drag = std::move(services.drag);
  state->updates = std::move(services.updates);
  state->process = std::move(services.process);
  state->pool = std::make_shared<runtime::ThreadPool>(8, 256);
  // The platform client reads the API base here, and the stored refresh token in the background.
  state->api = std::make_shared<api::ApiClient>();
  if (state->content_webview) state->api->set_content_webview(state->content_webview);
  state->uploader = std::make_shared<upload::Engine>(state->db, state->api, state->emitter);
  return state;
}

void start_background(const std::shared_ptr<AppState>& state) { state->uploader->start(); }

void stop_background(const std::shared_ptr<AppState>& state) {
  if (state && state->uploader) state->uploader->stop();
  // With the engine's threads gone the journal is folded into the catalog file, so that the file
  // alone holds the queue (a backup of it, or a cleaner deleting journals, loses nothing).
  if (state && state->db) state->db->close();
}

}  // namespace qv::app
