#pragma once
// The fake platform's duplicate check: files it holds per event, by name and size.
#include <cstdint>
#include <string>

#include "fake_platform/fake_platform.h"

namespace qv::test::fake {

void hold_file(FakePlatform& platform, const std::string& event_id, const std::string& filename, std::int64_t size);

}  // namespace qv::test::fake
