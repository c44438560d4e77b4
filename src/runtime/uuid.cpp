#include "runtime/uuid.h"

#include <uuid/uuid.h>

namespace qv::runtime {
std::string uuid_v4() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}
}  // namespace qv::runtime
