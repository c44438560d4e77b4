/*
 * Fails an install at once with AppError, never calling the progress callback.
 */
#include "ports/plugins.h"

#include "error/app_error.h"

namespace qv::ports {

void NoUpdates::download_and_install(const Notify&) { throw AppError::msg("no update is available"); }

}  // namespace qv::ports
