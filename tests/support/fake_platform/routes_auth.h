#pragma once
// Test handles on the fake platform's sign-in routes: the one-time codes it "sent", and Google
// authorization codes it will accept in the desktop exchange.
#include <functional>
#include <optional>
#include <string>

#include "fake_platform/fake_platform.h"

namespace qv::test::fake {

// The code last sent to a phone (request-otp) or an e-mail address (request-password-reset).
std::optional<std::string> sent_code(FakePlatform& platform, const std::string& phone_or_email);
// Called with the phone or e-mail address and the code each time one is "sent" (the program
// prints them, so that a phone or reset code can be typed in by hand).
void announce_codes(FakePlatform& platform, std::function<void(const std::string& to, const std::string& code)> announce);
// Every code sent so far stops working.
void expire_codes(FakePlatform& platform);
// A code that the Google desktop exchange turns into a session of `account`.
std::string google_code_for(FakePlatform& platform, const FakeAccount& account);

}  // namespace qv::test::fake
