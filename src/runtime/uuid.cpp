#include "runtime/uuid.h"

#include <openssl/rand.h>
#include <uuid/uuid.h>

namespace qv::runtime {
std::string uuid_v4() {
  uuid_t id;
  // OpenSSL's generator draws from the OS once and then runs in user space; libuuid makes several
  // system calls per id, which shows when a large import records thousands of jobs.
  if (RAND_bytes(id, sizeof id) == 1) {
    id[6] = static_cast<unsigned char>((id[6] & 0x0F) | 0x40);  // version 4
    id[8] = static_cast<unsigned char>((id[8] & 0x3F) | 0x80);  // RFC 4122 variant
  } else {
    uuid_generate_random(id);
  }
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}
}  // namespace qv::runtime
