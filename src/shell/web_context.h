#pragma once
// The web contexts of the application's two views, each with its own web process.
#include <webkit2/webkit2.h>

namespace qv::shell {

// A web context on `data` (the caller keeps its own reference), whose web processes give their
// caches and freed memory back once they grow past a bound set for one page, not for the machine.
WebKitWebContext* new_web_context(WebKitWebsiteDataManager* data);

// The script engine's option the web processes inherit from the environment: their top compiler
// tier stays off. Set by `keep_top_jit_tier_off`, before any thread starts; programs the
// application opens are launched without it.
inline constexpr const char* kTopJitTierVariable = "JSC_useFTLJIT";
// Sets it unless the environment already says; true when it was set here.
bool keep_top_jit_tier_off();

// Whether web processes would draw through a software GL driver: no GPU render node this user can
// open, or Mesa told to draw in software.
bool draws_in_software();

}  // namespace qv::shell
