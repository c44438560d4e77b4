/*
 * Forwards both calls to one Updater, whose remembered check() result the install uses.
 */
#include "update/updater_port.h"

namespace qv::update {

OJson UpdaterPort::check() {
  const auto found = updater_.check();
  // No offer becomes JSON null, not an empty object.
  if (!found) return nullptr;
  return found->info.to_json();
}

void UpdaterPort::download_and_install(const ports::Notify& progress) { updater_.download_and_install(progress); }

}  // namespace qv::update
