// The sign-in road in the real application against the fake platform: the sign-in screen comes
// up, a wrong password is refused with its message, the demo account signs in to the frame, and
// signing out returns to the sign-in screen. Screenshots of each stop go to <build>/artifacts.
#include <gtest/gtest.h>

#include "fake_platform/fake_platform.h"
#include "shell/desktop_fixture.h"

namespace qv::test::desktop {
namespace {

using SignInRoadTest = DesktopFixture;

const char* kSignInScreen = "document.querySelector('.auth h1') !== null && "
                            "document.querySelector('.auth h1').textContent === 'Welcome back'";

TEST_F(SignInRoadTest, WrongPasswordThenTheDemoAccountThenSignOut) {
  FakePlatform platform;
  platform.add_account(fake::demo_account());
  Session app(*desktop_, platform.origin(), fresh_log("road-sign-in.log"), platform.base_url());
  ASSERT_TRUE(app.wait_for(kSignInScreen, std::chrono::seconds(60))) << "the sign-in screen did not show";
  shot(app, "road-sign-in");

  // The phone code comes first; the e-mail form is one click away.
  app.click(".auth-methods .seg:nth-child(2)");
  ASSERT_TRUE(app.wait_for("document.activeElement && document.activeElement.type === 'email'"));
  app.type("input[type=email]", "demo@quorvane.test");
  app.type("input[autocomplete=current-password]", "not-the-password");
  app.click("button[type=submit]");
  ASSERT_TRUE(app.wait_for("document.querySelector('.auth-alert') !== null", std::chrono::seconds(30)));
  EXPECT_EQ(app.run("return document.querySelector('.auth-alert').textContent;"), "Invalid email or password.");
  shot(app, "road-wrong-password");

  app.clear("input[autocomplete=current-password]");
  app.type("input[autocomplete=current-password]", "demo-password");
  EXPECT_EQ(app.run("return document.querySelector('input[autocomplete=current-password]').value;"), "demo-password");
  app.click("button[type=submit]");
  ASSERT_TRUE(app.wait_for(kSignedInFrame, std::chrono::seconds(30))) << "the signed-in frame did not show";
  // The shared loads have answered: the account button names the demo studio.
  ASSERT_TRUE(app.wait_for("document.querySelector('.tb-avatar').textContent !== 'QV'", std::chrono::seconds(30)));
  const json entries = app.run(
      "return [...document.querySelectorAll('nav[aria-label=Primary] .sb-label')].map((e) => e.textContent);");
  ASSERT_TRUE(entries.is_array()) << entries.dump();
  EXPECT_EQ(entries.front(), "Dashboard");
  EXPECT_NE(std::find(entries.begin(), entries.end(), "Pro Plans"), entries.end()) << entries.dump();
  shot(app, "road-signed-in");

  app.click(".tb-account-btn");
  ASSERT_TRUE(app.wait_for("document.querySelector('.tb-menu') !== null"));
  app.click(".tb-menu-item:last-child");
  ASSERT_TRUE(app.wait_for(kSignInScreen, std::chrono::seconds(30))) << "signing out did not return to the sign-in screen";
  shot(app, "road-signed-out");
  // The poll keeps asking and finds nobody: the screen stays.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  EXPECT_EQ(app.run(std::string("return ") + kSignInScreen + ";"), true);
}

}  // namespace
}  // namespace qv::test::desktop
