#pragma once
// The web contexts of the application's two views, each with its own web process.
#include <webkit2/webkit2.h>

namespace qv::shell {

// A web context on `data` (the caller keeps its own reference), whose web processes give their
// caches and freed memory back once they grow past a bound set for one page, not for the machine.
WebKitWebContext* new_web_context(WebKitWebsiteDataManager* data);

// Whether web processes would draw through a software GL driver: no GPU render node this user can
// open, or Mesa told to draw in software.
bool draws_in_software();

}  // namespace qv::shell
