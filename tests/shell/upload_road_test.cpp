// The upload road in the real application against the fake platform: sign in, a card's folder
// dragged onto the window from another program, the review with local previews, the start, the
// queue during the upload and after it; every photo ends stored once at the platform with the
// bytes of its file. Screenshots go to <build>/artifacts.
#include <gtest/gtest.h>

#include <map>

#include "fake_platform/demo.h"
#include "fake_platform/fake_platform.h"
#include "fake_platform/routes_upload.h"
#include "shell/desktop_fixture.h"

namespace qv::test::desktop {
namespace {

constexpr int kPhotos = 36;

using UploadRoadTest = DesktopFixture;

TEST_F(UploadRoadTest, DropAFolderReviewStartAndEveryPhotoIsStoredOnce) {
  FakePlatform platform;
  const auto demo = platform.add_account(fake::demo_account());
  fake::seed_demo(platform, demo);
  // The first transfers take a while, so the queue is seen while it uploads.
  platform.script_storage("PUT", "/objects/*",
                          std::vector<Answer>(8, Answer::delayed(std::chrono::milliseconds(8000))));
  const fs::path card = make_card(kPhotos);

  Session app(*desktop_, platform.origin(), fresh_log("road-upload.log"), platform.base_url());
  ASSERT_NO_FATAL_FAILURE(sign_in_demo(app));

  // To the Upload screen, which preselects the first event the user may upload into.
  ASSERT_NO_FATAL_FAILURE(open_from_sidebar(app, "Upload"));
  ASSERT_TRUE(app.wait_for("document.querySelector('.up2-drop-title')?.textContent === 'Drop a shoot onto “Harbour wedding”'",
                           std::chrono::seconds(30)))
      << app.run("return document.querySelector('.up2')?.textContent;").dump();

  // Another program drags the folder onto the window.
  Child hand({hand_tool(), "1320", "20", "640", "420", card.string()},
             desktop_->env(platform.origin(), platform.base_url()), root_ / "drag-source.log");
  ASSERT_EQ(hand.wait_exit(std::chrono::seconds(60)), 0) << read_bytes(root_ / "drag-source.log");
  const std::string rows = "document.querySelectorAll('.stage-row').length";
  ASSERT_TRUE(app.wait_for(rows + " === " + std::to_string(kPhotos), std::chrono::seconds(60)))
      << app.run("return " + rows + ";").dump();
  // Every row's preview made by the native side from the file on disk.
  ASSERT_TRUE(app.wait_for("[...document.querySelectorAll('.stage-row img')].filter((i) => i.complete && i.naturalWidth > 0).length === " +
                               std::to_string(kPhotos),
                           std::chrono::seconds(90)))
      << app.run("return document.querySelectorAll('.stage-row img').length;").dump();
  EXPECT_EQ(app.run("return document.querySelector('.stage-actions .btn-accent').textContent;"),
            "Upload " + std::to_string(kPhotos) + " files");
  // The duplicate check reached the platform with every file's name and size.
  ASSERT_TRUE(platform.wait_for([](const std::vector<LoggedRequest>& log) {
    for (const auto& r : log)
      if (r.path.find("/media/check-duplicates") != std::string::npos) return true;
    return false;
  }, std::chrono::seconds(30)));
  shot(app, "road-upload-review");

  app.click(".stage-actions .btn-accent");
  ASSERT_TRUE(app.wait_for("document.querySelectorAll('.up3-row').length === " + std::to_string(kPhotos),
                           std::chrono::seconds(60)));
  ASSERT_TRUE(app.wait_for("document.querySelector('.up3-row[data-state=uploading]') !== null", std::chrono::seconds(60)));
  shot(app, "road-upload-queue");

  const std::string done =
      "[...document.querySelectorAll('.up3-stat')].find((s) => s.textContent.endsWith('Done'))?.querySelector('.up3-stat-value')?.textContent";
  ASSERT_TRUE(app.wait_for(done + " === '" + std::to_string(kPhotos) + "'", std::chrono::seconds(180)))
      << app.run("return " + done + ";").dump();
  // The rows are the event's own listing, read again after each progress event: they may trail the
  // counts, which come with the event itself.
  const std::string done_rows = "document.querySelectorAll('.up3-row[data-state=done]').length";
  EXPECT_TRUE(app.wait_for(done_rows + " === " + std::to_string(kPhotos), std::chrono::seconds(30)))
      << app.run("return " + done_rows + ";").dump();
  shot(app, "road-upload-done");

  ASSERT_NO_FATAL_FAILURE(expect_card_stored_once(platform, card, "ev-wedding"));

  ASSERT_NO_FATAL_FAILURE(open_from_sidebar(app, "Dashboard"));
  ASSERT_TRUE(app.wait_for("document.querySelector('.dash .page-title')?.textContent.startsWith('Welcome back, ')",
                           std::chrono::seconds(30)));
  ASSERT_TRUE(app.wait_for("document.querySelector('.evc-meta.is-done') !== null", std::chrono::seconds(30)));
  shot(app, "road-dashboard");
}

}  // namespace
}  // namespace qv::test::desktop
