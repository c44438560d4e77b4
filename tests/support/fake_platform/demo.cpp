// The demo studio of `make run`: enough on every screen to try the application by hand. The
// photos are drawn here (landscapes of their own colours), stored like uploads and listed with
// thumbnails; a third of the wedding's photos have a camera RAW paired, and two clips are videos.
#include "fake_platform/demo.h"

#include <fstream>
#include <iterator>

#include "fake_platform/library.h"
#include "fake_platform/pictures.h"
#include "fake_platform/routes_account.h"
#include "fake_platform/routes_files.h"

namespace qv::test::fake {

namespace {

constexpr std::uint32_t kWidth = 1200, kHeight = 800;
constexpr std::uint32_t kThumbEdge = 480;

std::string jpeg_url(const std::string& bytes) { return data_url("image/jpeg", bytes); }

// "2026-06-20T16:05:00Z": the event's day, a time of it.
std::string at(const std::string& day, int minute) {
  // Hours run from 14 to 22 and then start again: minute 125 gives 16:05, and minute 540 is back
  // at 14:00 on the same day. The text takes 20 characters, well within the buffer.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%sT%02d:%02d:00Z", day.c_str(), 14 + minute / 60 % 9, minute % 60);
  return buf;
}

// Shoots one event in order. Photos and clips draw on the same two counters, so file numbers go up
// by one and times by three minutes whichever kind comes next. The order of the calls therefore
// decides the names and times.
struct Shooter {
  FakePlatform& p;
  std::string event;
  std::string day;
  std::string prefix;  // "DSC_"
  int number = 0;
  int minute = 0;

  // The number is raised before it is used, so the first wedding photo is DSC_4101.JPG at 14:03
  // and the thirtieth DSC_4130.JPG at 15:30. A portrait swaps the sides to 800 by 1200. Without
  // `raw_ext` the photo has no RAW beside it; with ".ARW" the pair shares its base name. Returns
  // the media id, which the albums, people and rails refer to.
  std::int64_t photo(std::uint32_t seed, bool portrait = false, const char* raw_ext = nullptr) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%04d", prefix.c_str(), 4100 + ++number);
    const std::uint32_t w = portrait ? kHeight : kWidth, h = portrait ? kWidth : kHeight;
    FakeMedia m;
    m.event_id = event;
    m.filename = std::string(name) + ".JPG";
    m.media_type = "photo";
    m.created_at = at(day, minute += 3);
    m.width = w;
    m.height = h;
    const auto [bytes, thumbnail] = render_photo_and_thumbnail(seed, w, h, kThumbEdge);
    // The RAW's name has to be in the record before it is added. Its object comes afterwards,
    // because the storage key is made from the id that adding returns.
    if (raw_ext) {
      m.has_raw = true;
      m.raw_filename = std::string(name) + raw_ext;
    }
    const auto id = add_ready_media(p, m, bytes, jpeg_url(thumbnail));
    if (raw_ext) {
      // A camera's RAW file begins with its own header and carries a JPEG preview.
      const std::string key = "raw/" + std::to_string(id);
      // The length is given because the header ends in three zero bytes, at which a plain C string
      // would be cut: five letters and three zeros make 8. The photo's JPEG follows directly.
      p.store_object(key, std::string("QVRAW\0\0\0", 8) + bytes);
      set_raw_original(p, id, {{"download_url", p.object_url(key)}, {"filename", m.raw_filename}});
    }
    return id;
  }

  // Clips continue the photos' count with their own prefix and no offset: after thirty photos the
  // first is CLIP_0031.MP4. The size recorded is fixed at 1920 by 1080 and not read from `bytes`;
  // the drawn thumbnail has the same 16:9 shape.
  std::int64_t video(std::uint32_t seed, const std::string& bytes) {
    char name[32];
    std::snprintf(name, sizeof name, "CLIP_%04d.MP4", ++number);
    FakeMedia m;
    m.event_id = event;
    m.filename = name;
    m.media_type = "video";
    m.created_at = at(day, minute += 3);
    m.width = 1920;
    m.height = 1080;
    return add_ready_media(p, m, bytes, jpeg_url(render_photo(seed, 480, 270)));
  }
};

// A missing file reads as empty, and the demo then goes on with the first 12 bytes of an MP4
// header, so the clips still have content to store.
std::string sample_clip() {
  std::ifstream in(std::string(QV_SOURCE_DIR) + "/tests/fixtures/clip.mp4", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // The literal is split because the f of "ftyp" is a hex digit and would otherwise be read as
  // part of \x18. The length is needed since the text begins with zero bytes.
  return bytes.empty() ? std::string("\0\0\0\x18" "ftypmp42", 12) : bytes;
}

// A person without a name gets an explicit null as `display_name`, while a missing email or phone
// leaves its key out altogether. The id comes from the library's shared counter, so the caller
// must hold the platform's mutex.
Json member(Library& lib, const char* name, const char* email, const char* phone, const char* status) {
  Json m = {{"id", ++lib.next_id}, {"status", status}, {"invited_at", minutes_ago(60 * 24 * 12)}};
  m["display_name"] = name ? Json(name) : Json();
  if (email) m["email"] = email;
  if (phone) m["phone"] = phone;
  return m;
}

// Pairs ids and counts by position and stops at the shorter list: {w[12], w[4]} with {9, 7} says
// that w[12] has 9 and w[4] has 7.
Json rail(const std::vector<std::int64_t>& ids, std::vector<int> counts) {
  Json out = Json::array();
  for (std::size_t i = 0; i < ids.size() && i < counts.size(); ++i) out.push_back({{"media_id", ids[i]}, {"count", counts[i]}});
  return out;
}

// `downloads` counts repeats and `distinct` the different photos among them, so 14 and 12 mean
// that two downloads were repeats. A null `id` leaves `user_id` out, for a client known by name
// alone.
Json client(const char* id, const char* name, const char* role, int downloads, int distinct, int minutes) {
  Json row = {{"display_name", name}, {"user_role", role}, {"download_count", downloads},
              {"distinct_media_count", distinct}, {"last_download_at", minutes_ago(minutes)}};
  if (id) row["user_id"] = id;
  return row;
}

// Merges into the event's detail: keys given here replace those present and the others stay. The
// cover goes into the event's list item instead, and an empty one leaves that item as it was.
void describe(Library& lib, const std::string& id, const Json& detail, const std::string& cover) {
  auto& e = lib.events[id];
  for (auto& [k, v] : detail.items()) e.detail[k] = v;
  if (!cover.empty()) e.item["cover_image_url"] = cover;
}

}  // namespace

// The small demo: an account and three events without media, which is enough for a test that
// brings its own photos. The three differ in rights: the wedding is given `can_upload`, the gala
// `can_manage`, and the marathon neither.
void seed_demo(FakePlatform& platform, const FakeAccount& demo) {
  set_profile(platform, demo.user_id,
              {{"studio_name", "Demo Studio"}, {"promotion_tier", "pro"}});
  // Storage is given in bytes: 5368709120 is 5 GiB used out of 107374182400, which is 100 GiB. The
  // null stands where the larger demo has a number as its limit of active events.
  set_plans(platform, demo.user_id,
            {{"account_plan",
              {{"storage_used_bytes", 5368709120}, {"storage_budget_bytes", 107374182400}, {"label", "Pro"},
               {"tier", "pro"}, {"active_event_limit", nullptr}}}});
  set_pro_status(platform, demo.user_id, {{"active", true}, {"display_name", "Pro"}, {"package_key", "pro_monthly"}});
  add_event(platform, demo.user_id,
            {{"event_id", "ev-wedding"}, {"name", "Harbour wedding"}, {"event_date", "2026-06-20"}, {"can_upload", true}});
  add_event(platform, demo.user_id,
            {{"event_id", "ev-gala"}, {"name", "Winter gala"}, {"created_at", "2026-01-10T18:00:00Z"}, {"can_manage", true}});
  add_event(platform, demo.user_id, {{"event_id", "ev-shared"}, {"name", "Marathon (guest)"}});
  // The marathon is its organiser's; the studio was invited to it as a guest.
  std::lock_guard lock(platform.mutex());
  // The event was added under the demo user like the other two, and its owner is then changed in
  // place, which is why the mutex is held here.
  library(platform).events["ev-shared"].owner = "org-marathon";
}

// Fills the library on top of seed_demo, which has to run first: the wedding, gala and marathon
// used below are added there, and just the portraits and the brunch here. The work goes in two
// stages. Media are shot and pictures drawn first, then the records that refer to them by id are
// written under the platform's mutex.
void seed_demo_library(FakePlatform& p, const FakeAccount& demo) {
  const std::string& me = demo.user_id;
  add_event(p, me, {{"event_id", "ev-portraits"}, {"name", "Studio portraits — spring"}, {"event_date", "2026-04-12"},
                    {"can_upload", true}, {"can_manage", true}});
  add_event(p, me, {{"event_id", "ev-brunch"}, {"name", "Sunday brunch"}, {"event_date", "2026-07-12"},
                    {"can_upload", true}, {"can_manage", true}});

  // The wedding: the whole library, every tab filled.
  Shooter wedding{p, "ev-wedding", "2026-06-20", "DSC_"};
  // Ids in shooting order, so w[0] is DSC_4101 and w[12] is DSC_4113. The lists further down pick
  // photos by these positions, and changing the loop changes what they show.
  std::vector<std::int64_t> w;
  // Portraits fall on 2, 7, 12, 17, 22 and 27, and RAW files on the ten multiples of three, so 12
  // and 27 are both.
  for (std::uint32_t i = 0; i < 30; ++i)
    w.push_back(wedding.photo(100 + i, i % 5 == 2, i % 3 == 0 ? ".ARW" : nullptr));
  const std::string clip = sample_clip();
  const auto first_dance = wedding.video(180, clip);
  const auto toast = wedding.video(181, clip);
  // Shot after the clips and kept out of `w`, so that no album, person or selection below refers
  // to a photo in the trash.
  std::vector<std::int64_t> trashed;
  for (std::uint32_t i = 0; i < 3; ++i) trashed.push_back(wedding.photo(190 + i));

  // Portraits are g[1], g[5] and g[9]; the gala's album, its cover and its rails use landscape
  // photos.
  Shooter gala{p, "ev-gala", "2026-01-10", "IMG_"};
  std::vector<std::int64_t> g;
  for (std::uint32_t i = 0; i < 10; ++i) g.push_back(gala.photo(300 + i, i % 4 == 1));
  // The ids are dropped because nothing below refers to single marathon photos.
  Shooter marathon{p, "ev-shared", "2026-02-15", "RUN_"};
  for (std::uint32_t i = 0; i < 8; ++i) marathon.photo(400 + i);
  // Upright photos throughout, with a RAW beside the first, third and fifth.
  Shooter portraits{p, "ev-portraits", "2026-04-12", "POR_"};
  for (std::uint32_t i = 0; i < 6; ++i) portraits.photo(500 + i, true, i % 2 == 0 ? ".CR3" : nullptr);

  // Three covers reuse the seed of a photo in their event: 104 is that of w[4], 302 that of g[2]
  // and 401 that of the second marathon photo. The portraits' 610 belongs to no photo shot above.
  // The brunch has no entry and stays without a cover.
  std::map<std::string, std::string> covers;
  for (const auto& [event, seed] : std::vector<std::pair<std::string, std::uint32_t>>{
           {"ev-wedding", 104}, {"ev-gala", 302}, {"ev-shared", 401}, {"ev-portraits", 610}})
    covers[event] = jpeg_url(render_photo(seed, 640, 427));
  const std::string logo = jpeg_url(render_face(77, 160));
  const std::string studio_cover = jpeg_url(render_photo(108, 960, 400));
  // One face for each of the wedding's five people, matched by position below.
  std::vector<std::string> faces;
  for (std::uint32_t i = 0; i < 5; ++i) faces.push_back(jpeg_url(render_face(20 + i, 160)));

  // Held until the function returns, as everything from here on edits the library in place,
  // including the id counter that the helpers advance.
  std::lock_guard lock(p.mutex());
  auto& lib = library(p);

  describe(lib, "ev-wedding",
           {{"event_category", "wedding"}, {"access_type", "private"}, {"gallery_mode", "full"},
            {"location_name", "Old Harbour Pavilion, Kochi"},
            {"description", "Anika & Dev — the ceremony at four, the reception by the water."},
            {"join_code", "HW7Q2M"}, {"timezone", "Asia/Kolkata"}, {"searches", 58},
            {"gallery_theme", {{"palette", "warm"}, {"font", "serif"}, {"coverLayout", "center"}}}},
           covers["ev-wedding"]);
  describe(lib, "ev-gala",
           {{"event_category", "corporate"}, {"access_type", "public"}, {"gallery_mode", "full"},
            {"location_name", "Grand Hall, Bengaluru"}, {"description", "The annual awards night."}, {"join_code", "WG4K9P"}},
           covers["ev-gala"]);
  describe(lib, "ev-shared",
           {{"event_category", "sports"}, {"access_type", "public"}, {"gallery_mode", "personal_only"},
            {"location_name", "Marine Drive, Kochi"}, {"join_code", "RUN26K"}},
           covers["ev-shared"]);
  describe(lib, "ev-portraits",
           {{"event_category", "other"}, {"access_type", "private"}, {"gallery_mode", "full"},
            {"location_name", "Demo Studio, Fort Kochi"}, {"join_code", "SP3RNG"}},
           covers["ev-portraits"]);
  // The brunch stays empty, with neither media nor cover, so the screens also have a bare event to
  // show.
  describe(lib, "ev-brunch", {{"event_category", "party"}, {"access_type", "private"}, {"join_code", "BRN7CH"}}, "");

  auto& st = lib.per_event["ev-wedding"];
  // Takes the ids by value so that they can be moved into the album. An album given no cover keeps
  // that field empty.
  auto album = [&](EventState& s, const char* name, std::vector<std::int64_t> ids, std::optional<std::int64_t> cover) {
    Album a;
    a.id = ++lib.next_id;
    a.name = name;
    a.media = std::move(ids);
    a.cover_media_id = cover;
    a.created_at = minutes_ago(60 * 24 * 3);
    s.albums.push_back(a);
  };
  // The braces hold two iterators, so this is the range w[0] to w[9], with the end left out.
  album(st, "Ceremony", {w.begin(), w.begin() + 10}, std::nullopt);
  album(st, "Portraits", {w[10], w[12], w[14], w[16], w[18], w[20], w[22], w[24]}, w[12]);
  // Albums may overlap and mix kinds: w[20] is also among the portraits, and the first dance is a
  // clip. The photos w[11], w[13], w[15], w[17] and w[19] are in no album.
  album(st, "Reception", {w[20], w[21], w[23], w[25], w[26], w[27], w[28], w[29], first_dance}, std::nullopt);
  // The photos were added as ordinary media; this entry under their id is what marks them as
  // trashed. The five hours agree with the deletion in the activity feed.
  for (auto id : trashed) st.trash[id] = minutes_ago(60 * 5);
  // Photos may show several people: w[0] and w[3] are listed for both 301 and 302. These ids are
  // written by hand and do not come from the library's counter.
  st.people = {{301, {w[0], w[3], w[7], w[10], w[12], w[15], w[21], w[27]}, faces[0]},
               {302, {w[0], w[3], w[8], w[11], w[14], w[22]}, faces[1]},
               {303, {w[5], w[9], w[16], w[24], w[26]}, faces[2]},
               {304, {w[2], w[6], w[18], w[28]}, faces[3]},
               {305, {w[13], w[19], w[29]}, faces[4]}};
  st.cluster_status = "ready";
  st.editors = {member(lib, "Arjun Mehta", "arjun@lumen-weddings.test", nullptr, "active"),
                member(lib, nullptr, "second.shooter@quorvane.test", nullptr, "invited")};
  // Covers the mixes a guest list has to show: both contacts, email alone, phone alone, and an
  // invited guest with no name yet. Meera Nair's open request is also an entry in the feed.
  st.participants = {member(lib, "Ananya Rao", "ananya@example.com", "+919812345670", "joined"),
                     member(lib, "Rohan Iyer", "rohan@example.com", nullptr, "joined"),
                     member(lib, "Meera Nair", nullptr, "+919845012345", "requested"),
                     member(lib, nullptr, nullptr, "+919900112233", "invited")};
  // Six and four picks; the total of 10 selections below and the feed's "6 picks" repeat these
  // figures.
  st.selections = {{"att-ananya", "Ananya Rao", {w[1], w[4], w[10], w[12], w[17], w[23]}},
                   {"att-rohan", "Rohan & family", {w[3], w[8], w[25], w[29]}}};
  // The figures are written out, not computed, so a change to the lists has to be carried over by
  // hand. The favourites, for example, add up as 8 + 6 + 4 + 2 + 2 = 22.
  st.engagement = {{"totals", {{"engaged_photos", 18}, {"downloads", 37}, {"favorites", 22}, {"selections", 10}}},
                   {"top_downloaded", rail({w[12], w[4], w[0], w[23], w[17], w[9]}, {9, 7, 6, 5, 5, 3})},
                   {"top_favorited", rail({w[4], w[12], w[10], w[1], w[27]}, {8, 6, 4, 2, 2})},
                   {"top_selected", rail({w[12], w[10], w[23], w[3]}, {2, 2, 2, 1})}};
  st.download_clients = {client("u-ananya", "Ananya Rao", "attendee", 14, 12, 95),
                         client("u-rohan", "Rohan Iyer", "attendee", 9, 9, 60 * 26),
                         client("u-kavya", "Kavya Menon", "attendee", 6, 5, 60 * 50),
                         client("u-arjun", "Arjun Mehta", "editor", 8, 8, 60 * 3),
                         client(nullptr, "Priya S.", "attendee", 3, 3, 60 * 24 * 4)};
  // One import of each outcome. The finished one adds up, 42 imported and 1 failed of 43 expected;
  // the failed one has an error message and no expected total.
  st.imports = {{{"id", ++lib.next_id}, {"provider", "google_drive_link"}, {"status", "complete"},
                 {"source_url", "https://drive.google.com/drive/folders/anika-dev-haldi"}, {"total_imported", 42},
                 {"total_failed", 1}, {"total_expected", 43}, {"keep_synced", true}, {"created_at", minutes_ago(60 * 30)}},
                {{"id", ++lib.next_id}, {"provider", "dropbox_link"}, {"status", "failed"},
                 {"source_url", "https://www.dropbox.com/sh/second-shooter"}, {"total_imported", 0}, {"total_failed", 0},
                 {"error_message", "The shared folder is no longer available."}, {"created_at", minutes_ago(60 * 28)}}};
  (void)toast;

  auto& gs = lib.per_event["ev-gala"];
  album(gs, "Awards", {g[0], g[2], g[3], g[6]}, g[2]);
  gs.participants = {member(lib, "Sana Qureshi", "sana@example.com", nullptr, "joined"),
                     member(lib, "Vikram Rao", nullptr, "+919876501234", "joined")};
  gs.editors = {member(lib, "Arjun Mehta", "arjun@lumen-weddings.test", nullptr, "active")};
  // A quieter event: the downloads 4 + 2 match the single client's 6, and with no selections the
  // last rail is an explicit empty array, so it is still a list.
  gs.engagement = {{"totals", {{"engaged_photos", 4}, {"downloads", 6}, {"favorites", 3}, {"selections", 0}}},
                   {"top_downloaded", rail({g[2], g[0]}, {4, 2})}, {"top_favorited", rail({g[3]}, {3})},
                   {"top_selected", Json::array()}};
  gs.download_clients = {client("u-sana", "Sana Qureshi", "attendee", 6, 4, 60 * 24 * 20)};

  // Assigned whole, so a profile already stored for this user is replaced and not merged as in
  // `describe`.
  lib.profiles[me] = {{"studio_name", "Demo Studio"}, {"promotion_tier", "pro"}, {"is_promoted", true},
                      {"logo_url", logo}, {"cover_photo_url", studio_cover}, {"approval_status", "approved"},
                      {"kyc_status", "verified"}, {"city", "Kochi"}, {"experience_years", 8},
                      {"created_at", "2019-03-02T09:30:00Z"},
                      {"bio", "Weddings, portraits and the odd marathon, along the Malabar coast. This studio is the "
                              "stand-in platform's demo: everything here is made up."},
                      {"specializations", {"Weddings", "Portraits", "Corporate events"}},
                      {"website", "https://demo-studio.example"}, {"instagram", "https://instagram.example/demo.studio"},
                      {"total_bookings_completed", 37},
                      {"total_reviews", 29}};
  // About 18.4 GiB of 100 GiB used. The limit of 25 repeats the first perk of the pro package
  // below.
  lib.plans[me] = {{"account_plan",
                    {{"storage_used_bytes", 19756849561}, {"storage_budget_bytes", 107374182400}, {"label", "Pro"},
                     {"tier", "pro"}, {"active_event_limit", 25}}}};
  // A negative age is a time ahead, so the plan runs out 23 days from now. `package_key` has to
  // equal the key of a package listed below.
  lib.pro[me] = {{"active", true}, {"display_name", "Pro — monthly"}, {"package_key", "pro_monthly"},
                 {"expires_at", minutes_ago(-60 * 24 * 23)}};
  // The current plan is found among these by its key, pro_monthly. `badge` is optional: the
  // starter package has none.
  lib.packages = Json::array(
      {{{"key", "starter_monthly"}, {"display_name", "Starter"}, {"tagline", "For a first season of weddings."},
        {"price_rupees", 499}, {"duration_days", 30}, {"sort_order", 1},
        {"perks", {"10 active events", "Face search for guests", "Web-size downloads"}}},
       {{"key", "pro_monthly"}, {"display_name", "Pro"}, {"badge", "most_popular"},
        {"tagline", "Higher limits and white-label delivery."}, {"price_rupees", 999}, {"duration_days", 30},
        {"sort_order", 2}, {"perks", {"25 active events", "White-label galleries", "Original downloads", "Priority face search"}}},
       {{"key", "studio_yearly"}, {"display_name", "Studio"}, {"badge", "premium"}, {"tagline", "For teams with crew."},
        {"price_rupees", 9999}, {"duration_days", 365}, {"sort_order", 3},
        {"perks", {"Unlimited events", "Crew seats", "Custom domain", "Lightroom plug-in"}}},
       {{"key", "event_pass"}, {"display_name", "Event pass"}, {"badge", "instant"}, {"tagline", "One big event, no plan."},
        {"price_rupees", 299}, {"duration_days", 7}, {"sort_order", 4}, {"perks", {"1 event", "Original downloads"}}}});
  // This photographer id is also the key under which the page's own plug-in tokens are stored
  // below.
  lib.managed_pages[me] = {{{"photographer_id", "ph-lumen"}, {"studio_name", "Lumen Weddings"}, {"owner_name", "Kavya Iyer"}}};
  // Three states of a token: used about two hours ago, idle for nine days, and revoked without
  // ever having been used, which is the null.
  lib.plugin_tokens[me] = {{{"id", ++lib.next_id}, {"label", "Studio iMac"}, {"created_at", minutes_ago(60 * 24 * 40)},
                            {"last_used_at", minutes_ago(130)}, {"revoked", false}},
                           {{"id", ++lib.next_id}, {"label", "Travel laptop"}, {"created_at", minutes_ago(60 * 24 * 75)},
                            {"last_used_at", minutes_ago(60 * 24 * 9)}, {"revoked", false}},
                           {{"id", ++lib.next_id}, {"label", "Old desktop"}, {"created_at", minutes_ago(60 * 24 * 300)},
                            {"last_used_at", nullptr}, {"revoked", true}}};
  lib.plugin_tokens["ph-lumen"] = {{{"id", ++lib.next_id}, {"label", "Lumen edit bay"},
                                    {"created_at", minutes_ago(60 * 24 * 20)}, {"last_used_at", minutes_ago(60 * 5)},
                                    {"revoked", false}}};
  struct Entry {
    const char* type;
    const char* message;
    const char* role;
    int minutes;
  };
  // Written by topic, not by time. Several entries repeat facts set above and should change with
  // them: 35 is the wedding's 30 photos, 2 clips and 3 trashed photos, and the finished import is
  // reported an hour after it was created.
  const Entry feed[] = {
      {"media.uploaded", "35 photos uploaded to Harbour wedding", "owner", 120},
      {"selection.submitted", "Ananya Rao sent 6 picks from Harbour wedding", "guest", 150},
      {"download.completed", "Rohan Iyer downloaded 9 photos from Harbour wedding", "guest", 60 * 26},
      {"guest_joined", "Meera Nair asked to join Harbour wedding", "guest", 60 * 27},
      {"import.completed", "42 photos imported from Google Drive into Harbour wedding", "owner", 60 * 29},
      {"import.failed", "A Dropbox import into Harbour wedding failed", "owner", 60 * 28},
      {"album.created", "Album “Reception” created in Harbour wedding", "owner", 60 * 72},
      {"editor_invited", "second.shooter@quorvane.test invited to Harbour wedding", "owner", 60 * 80},
      {"search.performed", "Guests of Winter gala searched 12 times", "guest", 60 * 24 * 6},
      {"event.created", "Studio portraits — spring created", "owner", 60 * 24 * 40},
      {"plugin_token.revoked", "Lightroom token “Old desktop” revoked", "owner", 60 * 24 * 41},
      {"media.deleted", "3 photos moved to the trash of Harbour wedding", "owner", 60 * 5},
  };
  auto& activity = lib.activity[me];
  // Ids follow the order of the table, not that of the times, because they are given before the
  // sort.
  for (const auto& e : feed)
    activity.push_back({{"id", ++lib.next_id}, {"type", e.type}, {"message", e.message}, {"created_at", minutes_ago(e.minutes)},
                        {"actor_role", e.role}});
  // Newest first, so the deletion at the table's end moves up to third place, after the entries of
  // 120 and 150 minutes. The times are compared as text, which relies on `minutes_ago` writing
  // them in a form that sorts like the times themselves. Entries with equal times keep the table's
  // order.
  std::stable_sort(activity.begin(), activity.end(),
                   [](const Json& a, const Json& b) { return a["created_at"].get<std::string>() > b["created_at"].get<std::string>(); });
}

}  // namespace qv::test::fake
