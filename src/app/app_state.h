#pragma once
// The one shared state object, built by set-up and kept for the life of the process. Fields are
// never replaced after set-up; each brings its own guard.
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ingest/watch_registry.h"
#include "ports/plugins.h"
#include "ports/services.h"

namespace qv::catalog { class Db; }
namespace qv::api { class ApiClient; }
namespace qv::upload { class Engine; }
namespace qv::runtime { class ThreadPool; }
namespace qv::app { class InstanceLock; }

namespace qv::app {

struct ContentInset {
  double left = 0;
  double top = 0;
  double bottom = 0;
};

struct AppState {
  std::shared_ptr<catalog::Db> db;
  std::shared_ptr<api::ApiClient> api;
  std::shared_ptr<upload::Engine> uploader;  // the upload engine
  ingest::WatchRegistry watches;  // entries are made and removed only by the watch commands
  std::shared_ptr<ports::ContentView> content_webview;  // null in the headless host
  std::shared_ptr<std::atomic<bool>> content_visible = std::make_shared<std::atomic<bool>>(false);
  std::mutex content_inset_mu;
  ContentInset content_inset;

  // Ours: what the shell stands for in the core.
  std::filesystem::path data_dir;
  std::shared_ptr<ports::Emitter> emitter;
  std::shared_ptr<ports::Opener> opener;
  // The plug-in operations' ports; a null one answers that the operation is not available here.
  std::shared_ptr<ports::Dialog> dialog;
  std::shared_ptr<ports::Drag> drag;
  std::shared_ptr<ports::Updates> updates;
  std::shared_ptr<ports::Process> process;
  std::shared_ptr<runtime::ThreadPool> pool;  // the asynchronous commands and blocking work
  std::shared_ptr<InstanceLock> instance_lock;  // held by the window's process for its whole life
};

}  // namespace qv::app
