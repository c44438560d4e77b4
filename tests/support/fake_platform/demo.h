#pragma once
// The demo studio of `make run` (and of the window tests that need a full library).
#include "fake_platform/fake_platform.h"

namespace qv::test::fake {

// The demo account's studio: a profile, a plan and three events ("Harbour wedding" first, the
// one offered for a quick upload), their galleries empty.
void seed_demo(FakePlatform& platform, const FakeAccount& demo);
// Everything else the demo shows on every screen (after seed_demo): photos, videos and RAW pairs
// in the events' galleries, albums, a trash, people, crew and guests, client selections,
// engagement and downloads, cloud imports, tokens, activity, a studio it works for, packages,
// and two more events, one of them empty. Its pictures are made here, so it takes a moment.
void seed_demo_library(FakePlatform& platform, const FakeAccount& demo);

}  // namespace qv::test::fake
