#pragma once
// The shell's own operations that the page reaches through the plug-in commands: the open
// dialog, drags out of the window, updates and the restart. The shell implements them over GTK;
// the headless host and the tests give stand-ins.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "types/json.h"

namespace qv::ports {

// One message to the page's handler of the call in progress (its progress channel).
using Notify = std::function<void(const OJson& message)>;

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // "jpg", ".JPG"; "*" for every file
};

struct DialogOptions {
  bool directory = false;
  bool multiple = false;
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::vector<DialogFilter> filters;  // file choices only
};

class Dialog {
 public:
  virtual ~Dialog() = default;
  // The chosen paths, none when cancelled. Blocks until the dialog closes: never on the main thread.
  virtual std::vector<std::string> open(const DialogOptions& options) = 0;
};

class Drag {
 public:
  virtual ~Drag() = default;
  // Starts dragging the files (absolute paths of regular files) out of the window, showing
  // `image` (a path; empty for the application's icon). Throws AppError. On the main thread.
  virtual void start(const std::vector<std::string>& paths, const std::string& image) = 0;
};

class Updates {
 public:
  virtual ~Updates() = default;
  // {version, currentVersion, notes, date} of a newer version, or null. Throws AppError. Blocks.
  virtual OJson check() = 0;
  // Downloads, verifies and installs the update the last check found, telling `progress` how far
  // it got. Throws AppError. Blocks.
  virtual void download_and_install(const Notify& progress) = 0;
};

class Process {
 public:
  virtual ~Process() = default;
  // Replaces this process with the installed program, once the current reply has been sent.
  virtual void restart() = 0;
};

// No update channel: checks find nothing and installing is refused.
class NoUpdates : public Updates {
 public:
  OJson check() override { return nullptr; }
  void download_and_install(const Notify&) override;
};

}  // namespace qv::ports
