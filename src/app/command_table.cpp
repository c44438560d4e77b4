#include "app/dispatcher.h"

// Each module declares its registration beside its commands and is listed here once.
namespace qv::app {

void register_all_commands(Dispatcher& dispatcher) {
  (void)dispatcher;
}

}  // namespace qv::app
