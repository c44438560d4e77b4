#pragma once
#include <string>

namespace qv::runtime {
// A random version-4 UUID in lower-case hyphenated text.
std::string uuid_v4();
}  // namespace qv::runtime
