// The studio road in the real application against the fake platform with the demo studio, as
// `make run` starts it: an event is made, a card's folder uploaded into it, its photos seen in
// the gallery, put into a new album, one deleted and restored, the whole gallery exported as a
// ZIP and saved, the gallery's design and the event's cover changed, and the event deleted —
// each step without an error. Deletions are confirmed in the application's own dialog, with
// Return; the folder and file dialogs are answered by typing a path into them. Screenshots of
// each step (some in the dark theme) go to <build>/artifacts.
#include <gtest/gtest.h>

#include <fstream>

#include "fake_platform/demo.h"
#include "fake_platform/fake_platform.h"
#include "fake_platform/routes_account.h"
#include "shell/app_dialogs.h"

namespace qv::test::desktop {
namespace {

constexpr int kPhotos = 6;
const std::string kEvent = "Garden party — road test";

// Clicks as a user does; while something lies over the element for a moment (a toast sliding
// in, the theme's transition), tries again, and says what was in the way when it stays.
void click(Session& app, const std::string& css) {
  for (int attempt = 0;; ++attempt) {
    try {
      app.click(css);
      return;
    } catch (const std::runtime_error& e) {
      if (std::string(e.what()).find("intercepted") == std::string::npos || attempt == 30) {
        const json over = app.run(R"(
const el = document.querySelector(args.css);
if (!el) return 'gone';
const r = el.getBoundingClientRect();
const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
return [el.outerHTML.slice(0, 120), top ? top.outerHTML.slice(0, 160) : null];)",
                                   {{"css", css}});
        throw std::runtime_error(std::string(e.what()) + " over " + css + ": " + over.dump());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
}

// Waits for an enabled button (or tab) inside `scope` whose text or accessible name is `label`
// (with `prefix`, whose text begins with it), and clicks it as a user does.
void press(Session& app, const std::string& scope, const std::string& label, bool prefix = false) {
  const std::string find = R"(
const hit = [...document.querySelectorAll(args.scope + ' button, ' + args.scope + ' [role=tab]')].find((b) => {
  const text = b.textContent.trim();
  return !b.disabled && (args.prefix ? text.startsWith(args.label) : text === args.label || b.getAttribute('aria-label') === args.label);
});
document.querySelectorAll('[data-road=press]').forEach((e) => e.removeAttribute('data-road'));
if (!hit) return false;
hit.setAttribute('data-road', 'press');
return true;)";
  const json args = {{"scope", scope}, {"label", label}, {"prefix", prefix}};
  bool found = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!(found = app.run(find, args) == json(true)) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(found) << "no button " << label << " in " << scope;
  click(app, "[data-road=press]");
}

// Types into whatever holds the keyboard focus.
void type_focused(Session& app, const std::string& text) {
  ASSERT_TRUE(app.wait_for("document.activeElement && document.activeElement.tagName === 'INPUT'"));
  app.run("document.querySelectorAll('[data-road=typing]').forEach((e) => e.removeAttribute('data-road'));"
          "document.activeElement.setAttribute('data-road', 'typing');");
  app.type("[data-road=typing]", text);
}

bool toast_seen(Session& app, const std::string& text) {
  return app.wait_for("window.__toasts.some((t) => t.text === " + json(text).dump() + ")", std::chrono::seconds(60));
}

class StudioRoadTest : public DesktopFixture {
 protected:
  // A screenshot in the light theme and one in the dark, then back to light.
  static void both_themes(Session& app, const std::string& name) {
    shot(app, name);
    click(app, ".sb-theme");
    app.run("await new Promise((r) => setTimeout(r, 300));");
    shot(app, name + "-dark");
    click(app, ".sb-theme");
  }
};

std::optional<json> event_named(FakePlatform& platform, const std::string& user, const std::string& name) {
  for (const auto& e : fake::listed_events(platform, user))
    if (e.value("name", "") == name) return e;
  return std::nullopt;
}

// The number of entries a ZIP archive says it holds (its end record).
int zip_entries(const std::string& zip) {
  const auto at = zip.rfind(std::string("PK\x05\x06", 4));
  if (at == std::string::npos || at + 12 > zip.size()) return -1;
  return static_cast<unsigned char>(zip[at + 10]) | static_cast<unsigned char>(zip[at + 11]) << 8;
}

TEST_F(StudioRoadTest, AnEventMadeFilledPutInAnAlbumExportedRedesignedAndDeleted) {
  FakePlatform platform;
  const auto demo = platform.add_account(fake::demo_account());
  fake::seed_demo(platform, demo);
  fake::seed_demo_library(platform, demo);
  const fs::path card = make_card(kPhotos);
  // Named in the dialogs, so lower case: the typist has no shift key.
  const fs::path out = fs::temp_directory_path() / ("qv-studio-" + std::to_string(::getpid()));
  fs::remove_all(out);
  fs::create_directories(out / "zip");
  write_file(out / "cover.jpg", make_jpeg(Pixels::quadrants(900, 600, {210, 120, 60}, {240, 200, 90}, {40, 90, 70}, {20, 40, 60}), 90));
  const std::string origin = platform.origin();

  // The file dialogs open in the working folder, not among the recent files, so that the typist
  // names a folder or file there: completing a whole path as it is typed, the dialog mangles it.
  fs::create_directories(root_ / "config" / "glib-2.0" / "settings");
  std::ofstream(root_ / "config" / "glib-2.0" / "settings" / "keyfile") << "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n";
  ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
  const fs::path here = fs::current_path();
  fs::current_path(out);
  Session app(*desktop_, origin, fresh_log("road-studio.log"), platform.base_url());
  fs::current_path(here);
  ::unsetenv("GSETTINGS_BACKEND");
  ASSERT_NO_FATAL_FAILURE(sign_in_demo(app));
  app.run(kRecordToasts);
  ASSERT_TRUE(app.wait_for("document.querySelectorAll('.evc').length >= 5", std::chrono::seconds(30)));
  both_themes(app, "road-studio-dashboard");

  // An event is made from the Events screen; its page opens.
  ASSERT_NO_FATAL_FAILURE(open_from_sidebar(app, "Events"));
  ASSERT_NO_FATAL_FAILURE(press(app, ".page", "Create event"));
  ASSERT_TRUE(app.wait_for("document.querySelector('.modal-title')?.textContent === 'Create event'"));
  ASSERT_NO_FATAL_FAILURE(type_focused(app, kEvent));
  ASSERT_NO_FATAL_FAILURE(press(app, ".modal-foot", "Create event"));
  ASSERT_TRUE(toast_seen(app, "Created “" + kEvent + "”."));
  ASSERT_TRUE(app.wait_for("document.querySelector('.ed-name')?.textContent === " + json(kEvent).dump(), std::chrono::seconds(30)));
  const auto made = event_named(platform, demo.user_id, kEvent);
  ASSERT_TRUE(made) << "the platform has no such event";
  const std::string event_id = made->at("event_id");
  ASSERT_TRUE(app.wait_for("document.querySelector('.emptystate-title')?.textContent === 'No photos yet'", std::chrono::seconds(30)));
  shot(app, "road-studio-event-made");

  // A card's folder, dropped on the Upload screen of this event and uploaded.
  ASSERT_NO_FATAL_FAILURE(press(app, ".ed-actions", "Upload"));
  ASSERT_TRUE(app.wait_for("document.querySelector('.up2-drop-title')?.textContent === " +
                               json("Drop a shoot onto “" + kEvent + "”").dump(),
                           std::chrono::seconds(30)));
  Child hand({hand_tool(), "1320", "20", "640", "420", card.string()}, desktop_->env(origin, platform.base_url()),
             root_ / "drag-source.log");
  ASSERT_EQ(hand.wait_exit(std::chrono::seconds(60)), 0) << read_bytes(root_ / "drag-source.log");
  ASSERT_NO_FATAL_FAILURE(press(app, ".stage-actions", "Upload " + std::to_string(kPhotos) + " files"));
  const std::string done =
      "[...document.querySelectorAll('.up3-stat')].find((s) => s.textContent.endsWith('Done'))?.querySelector('.up3-stat-value')?.textContent";
  ASSERT_TRUE(app.wait_for(done + " === '" + std::to_string(kPhotos) + "'", std::chrono::seconds(180)))
      << app.run("return " + done + ";").dump();
  shot(app, "road-studio-uploaded");

  // Its gallery shows the photos, each with its picture.
  ASSERT_NO_FATAL_FAILURE(open_from_sidebar(app, "Events"));
  ASSERT_TRUE(app.wait_for("[...document.querySelectorAll('.evc-name')].some((n) => n.textContent === " + json(kEvent).dump() + ")"));
  app.run("[...document.querySelectorAll('.evc')].find((c) => c.querySelector('.evc-name')?.textContent === args.name)"
          ".setAttribute('data-road', 'event');",
          {{"name", kEvent}});
  click(app, "[data-road=event]");
  const std::string pictures =
      "[...document.querySelectorAll('.mtile-img')].filter((i) => i.complete && i.naturalWidth > 0).length";
  ASSERT_TRUE(app.wait_for(pictures + " === " + std::to_string(kPhotos), std::chrono::seconds(60)))
      << app.run("return " + pictures + ";").dump();
  both_themes(app, "road-studio-gallery");

  // All of them into a new album.
  ASSERT_NO_FATAL_FAILURE(press(app, ".tabpane-bar", "Select all loaded (" + std::to_string(kPhotos) + ")"));
  ASSERT_NO_FATAL_FAILURE(press(app, ".selbar", "Add to album"));
  ASSERT_TRUE(app.wait_for("document.querySelector('.modal-title')?.textContent === 'Add 6 photos to album'"));
  ASSERT_NO_FATAL_FAILURE(press(app, ".modal", "New album"));
  ASSERT_NO_FATAL_FAILURE(type_focused(app, "Garden favourites"));
  ASSERT_NO_FATAL_FAILURE(press(app, ".modal", "Create & add"));
  ASSERT_TRUE(toast_seen(app, "Added 6 photos to the album."));
  shot(app, "road-studio-album");

  // One photo to the trash, and back from the Deleted tab.
  ASSERT_TRUE(app.wait_for("document.querySelector('.selbar') === null || document.querySelectorAll('.mtile-sel').length === 0"));
  click(app, ".mtile .mtile-check");
  ASSERT_NO_FATAL_FAILURE(press(app, ".selbar", "Delete"));
  // "Delete 1 photo? You can restore from the Deleted tab."
  ASSERT_NO_FATAL_FAILURE(confirm_app_dialog(desktop_->env(origin), root_));
  ASSERT_TRUE(toast_seen(app, "Deleted 1 — restore from the Deleted tab."));
  ASSERT_TRUE(app.wait_for("document.querySelectorAll('.mtile').length === " + std::to_string(kPhotos - 1)));
  ASSERT_NO_FATAL_FAILURE(press(app, ".ed-tabs", "Deleted"));
  ASSERT_TRUE(app.wait_for("document.querySelectorAll('.mtile').length === 1", std::chrono::seconds(30)));
  shot(app, "road-studio-trash");
  click(app, ".mtile .mtile-check");
  ASSERT_NO_FATAL_FAILURE(press(app, ".selbar", "Restore"));
  ASSERT_TRUE(toast_seen(app, "Restored 1 — back in the gallery."));
  ASSERT_NO_FATAL_FAILURE(press(app, ".ed-tabs", "Media", true));
  ASSERT_TRUE(app.wait_for(pictures + " === " + std::to_string(kPhotos), std::chrono::seconds(60)));

  // The whole gallery as a ZIP, saved into a folder.
  ASSERT_NO_FATAL_FAILURE(press(app, ".tabpane-bar", "Download all"));
  ASSERT_NO_FATAL_FAILURE(press(app, ".modal-foot", "Prepare download"));
  ASSERT_TRUE(app.wait_for("document.querySelector('.modal')?.textContent.includes('Your ZIP is ready')", std::chrono::seconds(60)));
  ASSERT_NO_FATAL_FAILURE(answer_file_dialog(desktop_->env(origin), root_, "zip", "road-studio-zip-dialog"));
  ASSERT_TRUE(toast_seen(app, "Gallery ZIP saved.")) << app.run("return [document.querySelector('.modal')?.textContent, window.__toasts];").dump();
  shot(app, "road-studio-zip");
  const std::string zip = read_bytes(out / "zip" / "Garden_party_road_test.zip");
  EXPECT_EQ(zip_entries(zip), kPhotos) << zip.size() << " bytes";
  ASSERT_NO_FATAL_FAILURE(press(app, ".modal-foot", "Done"));

  // The gallery's design: another typeface and palette, saved.
  ASSERT_NO_FATAL_FAILURE(press(app, ".ed-tabs", "Design"));
  ASSERT_NO_FATAL_FAILURE(press(app, ".gdesign", "Serif"));
  ASSERT_NO_FATAL_FAILURE(press(app, ".gdesign-pals", "Sand"));
  ASSERT_NO_FATAL_FAILURE(press(app, ".gdesign-actions", "Save design"));
  ASSERT_TRUE(toast_seen(app, "Gallery design saved."));
  ASSERT_TRUE(app.wait_for("[...document.querySelectorAll('.gdesign-actions button')].some((b) => b.textContent.trim() === 'Saved')"));
  both_themes(app, "road-studio-design");
  const auto designed = event_named(platform, demo.user_id, kEvent);
  ASSERT_TRUE(designed);
  EXPECT_EQ(designed->at("gallery_theme").value("font", ""), "serif");
  EXPECT_EQ(designed->at("gallery_theme").value("palette", ""), "sand");

  // The event's cover from a file, and its details changed.
  ASSERT_NO_FATAL_FAILURE(press(app, ".ed-actions", "Edit"));
  ASSERT_TRUE(app.wait_for("document.querySelector('.modal-title')?.textContent === 'Edit event'"));
  ASSERT_NO_FATAL_FAILURE(press(app, ".modal", "Upload cover"));
  ASSERT_NO_FATAL_FAILURE(answer_file_dialog(desktop_->env(origin), root_, "cover.jpg", "road-studio-cover-dialog"));
  ASSERT_TRUE(toast_seen(app, "Cover updated."));
  ASSERT_TRUE(app.wait_for("document.querySelector('.ed-cover img')?.src.startsWith('data:image/') && "
                           "document.querySelector('.ed-cover img').complete && document.querySelector('.ed-cover img').naturalWidth > 0",
                           std::chrono::seconds(30)));
  shot(app, "road-studio-cover");
  ASSERT_NO_FATAL_FAILURE(press(app, ".modal-foot", "Save changes"));
  ASSERT_TRUE(toast_seen(app, "Event updated."));

  // And deleted again: the Events screen no longer lists it, nor does the platform.
  ASSERT_NO_FATAL_FAILURE(press(app, ".ed-actions", "Edit"));
  ASSERT_NO_FATAL_FAILURE(press(app, ".modal", "Delete event"));
  // "Delete “…”? This removes the gallery, its photos, and all access. This can't be undone."
  ASSERT_NO_FATAL_FAILURE(confirm_app_dialog(desktop_->env(origin), root_));
  ASSERT_TRUE(toast_seen(app, "Event deleted."));
  ASSERT_TRUE(app.wait_for("document.querySelectorAll('.evc').length >= 5 && ![...document.querySelectorAll('.evc-name')].some((n) => n.textContent === " +
                               json(kEvent).dump() + ")",
                           std::chrono::seconds(30)));
  EXPECT_FALSE(event_named(platform, demo.user_id, kEvent));
  EXPECT_EQ(platform.count("DELETE", "/events/" + event_id), 1u);
  shot(app, "road-studio-deleted");

  // No step went wrong on the page's side.
  EXPECT_EQ(app.run("return window.__toasts.filter((t) => t.kind.includes('error'));"), json::array())
      << app.run("return window.__toasts;").dump();
  fs::remove_all(out);
}

}  // namespace
}  // namespace qv::test::desktop
