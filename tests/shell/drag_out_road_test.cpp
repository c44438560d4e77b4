// The drag-out road in the real application against the fake platform: photos uploaded from this
// computer come back in the event's gallery as local originals (one whose file was deleted since
// does not), the gallery gives its drag hint, and a tile pressed and carried out of the window
// onto another program's window hands that program the original file, which it copies.
// Screenshots go to <build>/artifacts.
#include <unistd.h>

#include <gtest/gtest.h>

#include "fake_platform/demo.h"
#include "fake_platform/fake_platform.h"
#include "fake_platform/routes_upload.h"
#include "shell/desktop_fixture.h"

namespace qv::test::desktop {
namespace {

using DragOutRoadTest = DesktopFixture;

constexpr const char* kHint = "Tip: drag a photo straight into the file manager or Lightroom to save the original.";
constexpr const char* kTileTip = "Drag into the file manager or Lightroom · right-click to download";

TEST_F(DragOutRoadTest, ALocalOriginalDraggedOutOfTheGalleryArrivesInAnotherProgram) {
  FakePlatform platform;
  const auto demo = platform.add_account(fake::demo_account());
  fake::seed_demo(platform, demo);
  const fs::path card = make_card(3);
  const auto env = desktop_->env(platform.origin(), platform.base_url());

  Session app(*desktop_, platform.origin(), fresh_log("road-drag-out.log"), platform.base_url());
  ASSERT_NO_FATAL_FAILURE(sign_in_demo(app));

  // Uploaded from this computer first: the card dropped on the Upload screen and started.
  ASSERT_NO_FATAL_FAILURE(open_from_sidebar(app, "Upload"));
  ASSERT_TRUE(app.wait_for("document.querySelector('.up2-drop-title')?.textContent === 'Drop a shoot onto “Harbour wedding”'",
                           std::chrono::seconds(30)));
  Child source({hand_tool(), "1320", "20", "640", "420", card.string()}, env, root_ / "drag-source.log");
  ASSERT_EQ(source.wait_exit(std::chrono::seconds(60)), 0) << read_bytes(root_ / "drag-source.log");
  ASSERT_TRUE(platform.wait_for([](const std::vector<LoggedRequest>& log) {
    for (const auto& r : log)
      if (r.path.find("/media/check-duplicates") != std::string::npos) return true;
    return false;
  }, std::chrono::seconds(60)));
  const std::string start = "document.querySelector('.stage-actions .btn-accent')";
  ASSERT_TRUE(app.wait_for(start + "?.textContent === 'Upload 3 files' && !" + start + ".disabled", std::chrono::seconds(60)))
      << app.run("return document.querySelector('.up2')?.textContent;").dump();
  app.run(kRecordToasts);
  app.click(".stage-actions .btn-accent");
  const std::string done =
      "[...document.querySelectorAll('.up3-stat')].find((s) => s.textContent.endsWith('Done'))?.querySelector('.up3-stat-value')?.textContent";
  ASSERT_TRUE(app.wait_for(done + " === '3'", std::chrono::seconds(180))) << app.run("return " + done + ";").dump();
  for (const char* name : {"IMG_4101.JPG", "IMG_4102.JPG", "IMG_4103.JPG"})
    ASSERT_EQ(fake::completed_media(platform, name).size(), 1u) << name;
  // The start's one toast comes once the batch is read again, which may be after the uploads: it
  // is in before the gallery's toasts are counted.
  ASSERT_TRUE(app.wait_for("window.__toasts.some((t) => t.text?.startsWith('Uploading 3 files'))",
                           std::chrono::seconds(60)))
      << app.run("return window.__toasts;").dump();
  app.run("window.__toasts = [];");
  // One original is no longer on this computer.
  fs::remove(card / "IMG_4103.JPG");

  // The event's gallery: its media from the platform, the local originals from the catalog.
  ASSERT_NO_FATAL_FAILURE(open_event(app, "Harbour wedding"));
  const std::string tiles = "[...document.querySelectorAll('.mtile')]";
  // A tile is the draggable box; the button that fills it carries the file's name.
  const std::string tile_name = "t.querySelector('.mtile-open')?.getAttribute('aria-label')";
  ASSERT_TRUE(app.wait_for(tiles + ".length === 3 && " + tiles + ".filter((t) => t.draggable).length === 2 && " +
                               "[...document.querySelectorAll('.mtile-img')].filter((i) => i.complete && i.naturalWidth > 0).length === 3 && " +
                               "window.__toasts.length > 0",
                           std::chrono::seconds(60)))
      << app.run("return [" + tiles + ".map((t) => [" + tile_name + ", t.draggable]), window.__toasts];").dump();
  shot(app, "road-drag-gallery");
  const json shown = app.run("return " + tiles +
                             ".map((t) => [" + tile_name + ", t.draggable, t.title]).sort((a, b) => a[0] < b[0] ? -1 : 1);");
  EXPECT_EQ(shown, json::array({json::array({"IMG_4101.JPG", true, kTileTip}), json::array({"IMG_4102.JPG", true, kTileTip}),
                                json::array({"IMG_4103.JPG", false, ""})}));
  EXPECT_EQ(app.run("return window.__toasts;"), json::array({{{"kind", "toast toast-info"}, {"text", kHint}}}));

  // Pressed on a tile, carried out of the window (which sits at the screen's origin) onto another
  // program's window, and let go there.
  const json at = app.run(R"(
const tile = [...document.querySelectorAll('.mtile')]
  .find((t) => t.querySelector('.mtile-open')?.getAttribute('aria-label') === 'IMG_4101.JPG');
const r = tile.getBoundingClientRect();
return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];)");
  ASSERT_TRUE(at.is_array() && at.size() == 2) << at.dump();
  const fs::path dropped = root_ / "dropped";
  fs::create_directories(dropped);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  Child target({hand_tool(), "--drag-out", "1320", "20", std::to_string(at[0].get<int>()), std::to_string(at[1].get<int>()),
                dropped.string(), (artifacts_dir() / "road-drag-out.png").string()},
               env, root_ / "drag-target.log", out[1]);
  ::close(out[1]);
  const std::string uri = read_line(out[0], std::chrono::seconds(150));
  ::close(out[0]);
  ASSERT_EQ(target.wait_exit(std::chrono::seconds(30)), 0) << read_bytes(root_ / "drag-target.log");
  EXPECT_EQ(uri, "file://" + (card / "IMG_4101.JPG").string());
  const std::string original = read_bytes(card / "IMG_4101.JPG");
  ASSERT_FALSE(original.empty());
  EXPECT_EQ(read_bytes(dropped / "IMG_4101.JPG"), original) << "the copy at the drop target is the original file";
  EXPECT_EQ(std::distance(fs::directory_iterator(dropped), fs::directory_iterator()), 1);
  // Nothing went wrong on the page's side: no toast beyond the hint.
  EXPECT_EQ(app.run("return window.__toasts.length;"), 1) << app.run("return window.__toasts;").dump();
}

}  // namespace
}  // namespace qv::test::desktop
