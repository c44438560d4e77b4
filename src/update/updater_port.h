#pragma once
// The updater plug-in's operations over the Updater, for the shell and the headless host: the
// page's check, and the download and install of what it found, whose progress goes to the
// call's channel.
#include "ports/plugins.h"
#include "update/updater.h"

namespace qv::update {

class UpdaterPort : public ports::Updates {
 public:
  explicit UpdaterPort(UpdateSettings settings) : updater_(std::move(settings)) {}
  OJson check() override;
  void download_and_install(const ports::Notify& progress) override;

 private:
  Updater updater_;
};

}  // namespace qv::update
