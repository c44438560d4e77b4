#pragma once
// The composition root shared by the window and the headless host: creates the data folder, opens
// the catalog and repairs the queue, creates the platform client and the upload engine, and
// starts and stops the upload loop. The shell adds the web views around it.
#include <chrono>
#include <filesystem>
#include <memory>

#include "app/app_state.h"

namespace qv::app {

struct ShellServices {
  std::shared_ptr<ports::Emitter> emitter;
  std::shared_ptr<ports::Opener> opener;               // may be null (headless)
  std::shared_ptr<ports::ContentView> content_webview;  // may be null (headless)
  std::shared_ptr<ports::Dialog> dialog;
  std::shared_ptr<ports::Drag> drag;
  std::shared_ptr<ports::Updates> updates;
  std::shared_ptr<ports::Process> process;
  // Take the data folder's instance lock before the catalog is opened (the window and the headless
  // host do; tests of the core that build a state in-process need not).
  bool single_instance = false;
};

inline constexpr const char* kAlreadyRunning = "Quorvane is already running with this data folder.";

// $XDG_DATA_HOME (or ~/.local/share) joined with the application identifier. Throws AppError.
std::filesystem::path default_data_dir();

// The data folder, created and made the user's alone; with `single_instance` this process holds
// its lock (the catalog is not touched yet).
struct DataFolder {
  std::filesystem::path path;
  std::shared_ptr<InstanceLock> lock;
};
// Throws AppError; with `single_instance`, kAlreadyRunning when another process holds the folder
// (after waiting up to `lock_wait` for it to let go).
DataFolder claim_data_folder(const std::filesystem::path& data_dir, bool single_instance,
                             std::chrono::milliseconds lock_wait = {});

// Steps of set-up that need no window. Throws AppError (for example "database error: ...");
// with `single_instance`, kAlreadyRunning when another process holds the data folder.
std::shared_ptr<AppState> build_state(const std::filesystem::path& data_dir, ShellServices services);
// The same in a folder already claimed (`services.single_instance` is not looked at).
std::shared_ptr<AppState> build_state(DataFolder folder, ShellServices services);

// Starts the background work (the upload loop) once the state is published.
void start_background(const std::shared_ptr<AppState>& state);
// Stops it at exit: running uploads are abandoned (the next start takes them up again), the
// engine's threads are joined and the catalog is closed (every later catalog use fails). Watched
// folders are not stopped here.
void stop_background(const std::shared_ptr<AppState>& state);

// The start-up INFO line.
void log_starting();

}  // namespace qv::app
