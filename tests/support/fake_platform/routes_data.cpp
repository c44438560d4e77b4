// The fake platform's management routes over an event's media and people: albums, client
// selections, participants and editors, the gallery, the trash, person clusters and engagement,
// camera-ingest sessions, and plugin tokens. State in the library, kept for the run.
#include <algorithm>
#include <set>

#include "fake_platform/fake_platform.h"
#include "fake_platform/library.h"
#include "fake_platform/pictures.h"

namespace qv::test::fake {

namespace {

// Serves the management side of an event from the in-memory library: handlers take the platform's
// lock, find the event's entry, and read or change its albums, people, trash, clusters and camera
// sessions. Media are described by media_items, which is called with the lock released, so reading
// handlers first collect ids under the lock, then build the items, and lock again if they need the
// library once more. Album contents go through album_media, which also brings in new uploads, so
// handlers call it before they change an album's list. Ids for new albums, people, sessions and
// tokens come from one counter.
std::string text_of(const Json& body, const char* key) {
  return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : "";
}

// Text made only of blanks becomes empty, which the callers treat as missing. For " ab " the first
// kept index is 1 and the last 2, so 2 - 1 + 1 = 2 characters are copied.
std::string trimmed(const std::string& s) {
  const auto a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// The pointer leads into the event's album vector, so it holds only until an album is added or
// removed. Use it under the same lock and look it up again after releasing that lock.
Album* find_album(Library& lib, const std::string& event_id, std::int64_t id) {
  for (auto& a : lib.per_event[event_id].albums)
    if (a.id == id) return &a;
  return nullptr;
}

// The album's media as the platform shows them: uploads that named it join it, the trash leaves.
std::vector<std::int64_t> album_media(Library& lib, const std::string& event_id, Album& a) {
  // The adopted set remembers each upload already taken in, so a photo later removed from the
  // album is not put back by the next call. The insert comes before the search in the list, so an
  // upload that was also added by hand is marked as adopted without being listed twice.
  for (const auto& [id, m] : lib.media)
    if (m.completed && m.event_id == event_id && m.album_id == a.id && a.adopted.insert(id).second &&
        std::find(a.media.begin(), a.media.end(), id) == a.media.end())
      a.media.push_back(id);
  // Trashed media are left out of the answer but stay in the album's own list, so a restored photo
  // returns to its old place.
  const auto& trash = lib.per_event[event_id].trash;
  std::vector<std::int64_t> out;
  for (auto id : a.media)
    if (!trash.count(id)) out.push_back(id);
  return out;
}

// The chosen cover counts only while it is shown in the album; otherwise the first shown photo
// stands in. With cover 7 in the trash and 3 and 9 shown, the answer is 3. An album that shows
// nothing has no cover.
std::optional<std::int64_t> cover_of(Library& lib, const std::string& event_id, Album& a) {
  const auto shown = album_media(lib, event_id, a);
  if (a.cover_media_id && std::find(shown.begin(), shown.end(), *a.cover_media_id) != shown.end()) return a.cover_media_id;
  if (shown.empty()) return std::nullopt;
  return shown.front();
}

// The reported cover_media_id is the saved choice, while cover_url follows cover_of, so the two
// can point to different photos. The URL stays null when the caller passes no picture for the
// cover, as the create and change routes do.
Json album_json(Library& lib, const std::string& event_id, Album& a, const std::map<std::int64_t, std::string>& pictures) {
  const auto shown = album_media(lib, event_id, a);
  Json out = {{"id", a.id}, {"name", a.name}, {"description", a.description}, {"media_count", shown.size()},
              {"created_at", a.created_at}, {"cover_media_id", a.cover_media_id ? Json(*a.cover_media_id) : Json()},
              {"cover_url", nullptr}};
  if (const auto cover = cover_of(lib, event_id, a)) {
    auto it = pictures.find(*cover);
    if (it != pictures.end() && !it->second.empty()) out["cover_url"] = it->second;
  }
  return out;
}

// The thumbnails of these media, made where missing.
std::map<std::int64_t, std::string> pictures_of(FakePlatform& p, const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, std::string> out;
  // An item without a thumbnail gets an empty string, which callers treat as no picture.
  for (const auto& item : media_items(p, ids)) out[item["media_id"].get<std::int64_t>()] = item.value("thumbnail", "");
  return out;
}

void add_album_routes(FakePlatform& p) {
  authed(p, "GET", "/events/{}/albums", [](FakeCall& c, const FakeAccount&) {
    std::vector<std::int64_t> covers;
    {
      // First pass: only the ids of the covers are gathered, so that their pictures can be made
      // without holding the lock.
      std::lock_guard lock(c.platform.mutex());
      auto& lib = library(c.platform);
      for (auto& a : lib.per_event[c.params[0]].albums)
        if (const auto cover = cover_of(lib, c.params[0], a)) covers.push_back(*cover);
    }
    const auto pictures = pictures_of(c.platform, covers);
    // Second pass: the albums are read afresh. If a cover changed in between, its picture may be
    // missing from the map, and that album then answers with a null cover_url.
    std::lock_guard lock(c.platform.mutex());
    auto& lib = library(c.platform);
    Json items = Json::array();
    for (auto& a : lib.per_event[c.params[0]].albums) items.push_back(album_json(lib, c.params[0], a, pictures));
    c.reply(200, {{"items", items}, {"total", items.size()}});
  });
  authed(p, "POST", "/events/{}/albums", [](FakeCall& c, const FakeAccount& acc) {
    Json body = c.json();
    const std::string name = trimmed(text_of(body, "name"));
    if (name.empty()) return c.reply(422, {{"detail", {{"code", "name_required"}, {"message", "An album needs a name."}}}});
    std::lock_guard lock(c.platform.mutex());
    auto& lib = library(c.platform);
    Album a;
    // The counter is raised before use, so an id is not given out again after its album is
    // deleted.
    a.id = ++lib.next_id;
    a.name = name;
    a.description = trimmed(text_of(body, "description"));
    a.created_at = now_text();
    lib.per_event[c.params[0]].albums.push_back(a);
    log_activity(lib, acc.user_id, "album.created", "Album “" + name + "” created");
    // The stored album is passed, not the local one, because album_json may adopt uploads into it
    // and that must last.
    c.reply(201, album_json(lib, c.params[0], lib.per_event[c.params[0]].albums.back(), {}));
  });
  authed(p, "GET", "/events/{}/albums/{}", [](FakeCall& c, const FakeAccount&) {
    std::vector<std::int64_t> ids;
    {
      std::lock_guard lock(c.platform.mutex());
      auto& lib = library(c.platform);
      Album* a = find_album(lib, c.params[0], to_id(c.params[1]));
      if (!a) return c.reply(404, {{"detail", "Album not found"}});
      ids = album_media(lib, c.params[0], *a);
    }
    std::vector<Json> all = media_items(c.platform, ids);
    std::map<std::int64_t, std::string> pictures;
    for (const auto& item : all) pictures[item["media_id"].get<std::int64_t>()] = item.value("thumbnail", "");
    std::lock_guard lock(c.platform.mutex());
    auto& lib = library(c.platform);
    // The album may have been deleted or moved in memory while the lock was released, so the
    // earlier pointer cannot be reused.
    Album* a = find_album(lib, c.params[0], to_id(c.params[1]));
    if (!a) return c.reply(404, {{"detail", "Album not found"}});
    Json out = album_json(lib, c.params[0], *a, pictures);
    // Only the requested page is sent, while the total counts the whole list gathered above.
    out["media"] = page_of(c.request, all);
    out["total"] = all.size();
    c.reply(200, out);
  });
  authed(p, "PATCH", "/events/{}/albums/{}", [](FakeCall& c, const FakeAccount&) {
    Json body = c.json();
    if (!body.is_object()) return c.reply(422, {{"detail", "The changes must be an object."}});
    std::lock_guard lock(c.platform.mutex());
    auto& lib = library(c.platform);
    Album* a = find_album(lib, c.params[0], to_id(c.params[1]));
    if (!a) return c.reply(404, {{"detail", "Album not found"}});
    // The name is checked before anything is changed, so a refused name leaves the description and
    // cover as they were too.
    if (body.contains("name")) {
      const std::string name = trimmed(text_of(body, "name"));
      if (name.empty()) return c.reply(422, {{"detail", {{"code", "name_required"}, {"message", "An album needs a name."}}}});
      a->name = name;
    }
    if (body.contains("description") && body["description"].is_string()) a->description = body["description"];
    // A whole number sets the cover, null clears it and other values are ignored. The id is not
    // compared with the album's media; cover_of passes over one that is not shown.
    if (body.contains("cover_media_id")) {
      if (body["cover_media_id"].is_number_integer()) a->cover_media_id = body["cover_media_id"].get<std::int64_t>();
      else if (body["cover_media_id"].is_null()) a->cover_media_id.reset();
    }
    c.reply(200, album_json(lib, c.params[0], *a, {}));
  });
  authed(p, "DELETE", "/events/{}/albums/{}", [](FakeCall& c, const FakeAccount&) {
    std::lock_guard lock(c.platform.mutex());
    auto& lib = library(c.platform);
    auto& st = lib.per_event[c.params[0]];
    const auto id = to_id(c.params[1]);
    Album* a = find_album(lib, c.params[0], id);
    if (!a) return c.reply(404, {{"detail", "Album not found"}});
    // With its media, the photos go to the trash; without, they stay in the gallery.
    if (c.request.query("delete_with_media") == "true")
      for (auto m : album_media(lib, c.params[0], *a)) st.trash.emplace(m, now_text());
    // This ends the album that the pointer leads to, so its media had to be read for the trash
    // before this step.
    std::erase_if(st.albums, [id](const Album& x) { return x.id == id; });
    c.reply_empty(204);
  });
  authed(p, "POST", "/events/{}/albums/{}/media", [](FakeCall& c, const FakeAccount&) {
    Json body = c.json();
    if (!body.is_object() || !body.contains("media_ids") || !body["media_ids"].is_array())
      return c.reply(422, {{"detail", "media_ids required"}});
    std::lock_guard lock(c.platform.mutex());
    auto& lib = library(c.platform);
    Album* a = find_album(lib, c.params[0], to_id(c.params[1]));
    if (!a) return c.reply(404, {{"detail", "Album not found"}});
    // Called for its effect: waiting uploads join the list first. If upload 12 named this album
    // but has not been listed yet, posting 12 then counts as a duplicate instead of being reported
    // as added.
    album_media(lib, c.params[0], *a);
    Json added = Json::array();
    for (const auto& m : body["media_ids"]) {
      if (!m.is_number_integer()) continue;
      const auto id = m.get<std::int64_t>();
      // Ids already in the album are skipped, also when one is repeated in the request: with 5
      // present, sending 5, 8, 8 adds only 8.
      if (std::find(a->media.begin(), a->media.end(), id) != a->media.end()) continue;
      a->media.push_back(id);
      added.push_back(id);
    }
    // The count is of shown media, so an added photo that lies in the trash appears in the added
    // list without raising it.
    c.reply(200, {{"added", added}, {"album_id", a->id}, {"media_count", album_media(lib, c.params[0], *a).size()}});
  });
  authed(p, "DELETE", "/events/{}/albums/{}/media/{}", [](FakeCall& c, const FakeAccount&) {
    std::lock_guard lock(c.platform.mutex());
    auto& lib = library(c.platform);
    if (Album* a = find_album(lib, c.params[0], to_id(c.params[1]))) {
      // Waiting uploads are adopted before the removal. Otherwise the photo would not be in the
      // list to erase, and the next reading of the album would bring it in.
      album_media(lib, c.params[0], *a);
      std::erase(a->media, to_id(c.params[2]));
    }
    // An unknown album or photo gets the same answer, so a removal can be repeated.
    c.reply_empty(204);
  });
  authed(p, "GET", "/events/{}/album-selection/received", [](FakeCall& c, const FakeAccount&) {
    std::vector<Selection> picked;
    {
      std::lock_guard lock(c.platform.mutex());
      // The selections are copied so that the lock is free while their items are built.
      picked = library(c.platform).per_event[c.params[0]].selections;
    }
    Json selections = Json::array();
    for (const auto& s : picked) {
      const auto shown = media_items(c.platform, s.media);
      selections.push_back({{"attendee_id", s.attendee_id}, {"name", s.name}, {"count", shown.size()}, {"items", shown}});
    }
    c.reply(200, {{"people", picked.size()}, {"selections", selections}});
  });
}

void add_people_routes(FakePlatform& p, const std::string& kind) {
  // The return type is spelled out because the lambda must hand back the stored list itself; a
  // deduced type would be a copy and the changes would be lost. A kind other than "editors" means
  // the participants.
  const auto list = [kind](Library& lib, const std::string& event_id) -> std::vector<Json>& {
    auto& st = lib.per_event[event_id];
    return kind == "editors" ? st.editors : st.participants;
  };
  authed(p, "GET", "/events/{}/" + kind, [list](FakeCall& c, const FakeAccount&) {
    std::lock_guard lock(c.platform.mutex());
    const auto& entries = list(library(c.platform), c.params[0]);
    c.reply(200, {{"items", entries}, {"total", entries.size()}});
  });
  authed(p, "POST", "/events/{}/" + kind, [list](FakeCall& c, const FakeAccount&) {
    Json body = c.json();
    const std::string email = trimmed(text_of(body, "email"));
    const std::string phone = trimmed(text_of(body, "phone"));
    if (email.empty() && phone.empty()) return c.reply(422, {{"detail", "email or phone required"}});
    std::lock_guard lock(c.platform.mutex());
    auto& lib = library(c.platform);
    auto& entries = list(lib, c.params[0]);
    // One matching address is enough for a conflict. Empty addresses are kept out of the
    // comparison, since an entry without an e-mail also reads as empty and two people invited by
    // phone would otherwise clash.
    for (const auto& e : entries)
      if ((!email.empty() && e.value("email", "") == email) || (!phone.empty() && e.value("phone", "") == phone))
        return c.reply(409, {{"detail", {{"code", "already_invited"}, {"message", "Already on this event."}}}});
    Json entry = {{"id", ++lib.next_id}, {"status", "invited"}, {"display_name", nullptr}, {"invited_at", now_text()}};
    if (!email.empty()) entry["email"] = email;
    if (!phone.empty()) entry["phone"] = phone;
    entries.push_back(entry);
    // With both addresses given, the invitation is reported as sent by e-mail; "sms" is only for a
    // phone alone.
    c.reply(201, {{"item", entry}, {"invite_delivery", email.empty() ? "sms" : "email"}});
  });
  authed(p, "DELETE", "/events/{}/" + kind + "/{}", [list](FakeCall& c, const FakeAccount&) {
    std::lock_guard lock(c.platform.mutex());
    const auto id = to_id(c.params[1]);
    std::erase_if(list(library(c.platform), c.params[0]), [id](const Json& e) { return e["id"] == id; });
    c.reply_empty(204);
  });
}

// Matches the word anywhere in the type, so both "video" and "video/mp4" count.
bool is_video(const FakeMedia& m) { return m.media_type.find("video") != std::string::npos; }

void add_gallery_routes(FakePlatform& p) {
  // What is in the event and not in its trash, a page at a time.
  authed(p, "GET", "/events/{}/gallery", [](FakeCall& c, const FakeAccount&) {
    const auto type = c.request.query("media_type");
    const auto from = c.request.query("date_from");
    const auto to = c.request.query("date_to");
    std::vector<std::int64_t> ids;
    {
      std::lock_guard lock(c.platform.mutex());
      auto& lib = library(c.platform);
      for (auto id : gallery_ids(lib, c.params[0])) {
        const auto& m = lib.media[id];
        // The filter accepts the general kind or the exact type: an item stored as "image/jpeg" is
        // found by "photo" and by "image/jpeg", but not by "video".
        if (type && *type != (is_video(m) ? "video" : "photo") && *type != m.media_type) continue;
        // The first ten characters are the day, as in "2024-05-01", and days in that form sort
        // correctly as text. Both ends are included, so equal from and to dates select one day.
        const std::string day = m.created_at.substr(0, 10);
        if ((from && day < *from) || (to && day > *to)) continue;
        ids.push_back(id);
      }
    }
    // Only the page asked for gets its pictures made.
    std::vector<Json> numbered;
    // page_of works on JSON values, so the ids are wrapped before paging and unwrapped after it.
    for (auto id : ids) numbered.push_back(id);
    std::vector<std::int64_t> shown;
    for (const auto& id : page_of(c.request, numbered)) shown.push_back(id.get<std::int64_t>());
    // The total counts all that passed the filters, so a client can work out how many pages there
    // are.
    c.reply(200, {{"items", media_items(c.platform, shown)}, {"total", ids.size()}});
  });
  authed(p, "GET", "/events/{}/media/deleted", [](FakeCall& c, const FakeAccount&) {
    std::vector<std::pair<std::int64_t, std::string>> trashed;
    {
      std::lock_guard lock(c.platform.mutex());
      for (const auto& [id, when] : library(c.platform).per_event[c.params[0]].trash) trashed.emplace_back(id, when);
    }
    std::vector<Json> numbered;
    for (const auto& [id, when] : trashed) numbered.push_back(id);
    std::vector<std::int64_t> shown;
    for (const auto& id : page_of(c.request, numbered)) shown.push_back(id.get<std::int64_t>());
    auto items = media_items(c.platform, shown);
    // The items do not carry their time of deletion, so it is matched back in by media id from the
    // copy taken under the lock.
    for (auto& item : items)
      for (const auto& [id, when] : trashed)
        if (item["media_id"] == id) item["deleted_at"] = when;
    c.reply(200, {{"items", items}, {"total", trashed.size()}});
  });
  // Both routes share one handler. Which of the two it serves is settled at registration, by
  // comparing the names as strings, and kept in the restore flag.
  for (const char* op : {"batch-delete", "batch-restore"}) {
    authed(p, "POST", std::string("/events/{}/media/") + op,
           [restore = op == std::string("batch-restore")](FakeCall& c, const FakeAccount&) {
             Json body = c.json();
             if (!body.is_object() || !body.contains("media_ids") || !body["media_ids"].is_array())
               return c.reply(422, {{"detail", "media_ids required"}});
             // The size is checked before the trash is touched: 100 ids pass, and 101 are refused
             // as a whole with nothing changed.
             if (body["media_ids"].size() > 100) return c.reply(422, {{"detail", "at most 100 media_ids"}});
             std::lock_guard lock(c.platform.mutex());
             auto& trash = library(c.platform).per_event[c.params[0]].trash;
             for (const auto& m : body["media_ids"]) {
               if (!m.is_number_integer()) continue;
               // Erasing an id that is not in the trash does nothing, and emplace keeps an
               // existing entry, so deleting a photo twice keeps its first deletion time.
               if (restore) trash.erase(m.get<std::int64_t>());
               else trash.emplace(m.get<std::int64_t>(), now_text());
             }
             // This is the number of entries sent, not of changes made: a list with the same id
             // twice answers 2.
             c.reply(200, {{"processed", body["media_ids"].size()}});
           });
  }
  authed(p, "POST", "/events/{}/media/{}/restore", [](FakeCall& c, const FakeAccount&) {
    std::lock_guard lock(c.platform.mutex());
    library(c.platform).per_event[c.params[0]].trash.erase(to_id(c.params[1]));
    // A photo that was not in the trash gets the same answer.
    c.reply_empty(204);
  });

  authed(p, "GET", "/events/{}/clusters", [](FakeCall& c, const FakeAccount&) {
    std::vector<Person> people;
    std::string status;
    {
      std::lock_guard lock(c.platform.mutex());
      auto& st = library(c.platform).per_event[c.params[0]];
      // A rebuild takes a few looks.
      if (st.cluster_status == "building" && --st.rebuild_looks <= 0) st.cluster_status = st.people.empty() ? "empty" : "ready";
      status = st.cluster_status;
      // Copied along with the status, so both belong to the same moment and the items can be built
      // without the lock.
      people = st.people;
    }
    Json out = Json::array();
    for (const auto& person : people) {
      const auto photos = media_items(c.platform, person.media);
      Json row = {{"person_id", person.id}, {"photo_count", photos.size()}};
      // The person's own crop comes first, then the thumbnail of their first photo. With neither,
      // the row has no crop_url at all.
      if (!person.crop.empty()) row["crop_url"] = person.crop;
      else if (!photos.empty() && photos[0].contains("thumbnail")) row["crop_url"] = photos[0]["thumbnail"];
      out.push_back(row);
    }
    c.reply(200, {{"status", status}, {"people", out}});
  });
  authed(p, "GET", "/events/{}/clusters/{}/photos", [](FakeCall& c, const FakeAccount&) {
    std::vector<std::int64_t> ids;
    {
      std::lock_guard lock(c.platform.mutex());
      auto& lib = library(c.platform);
      auto& st = lib.per_event[c.params[0]];
      // An unknown person matches nothing and gives an empty list with a total of 0, not an error.
      for (const auto& person : st.people)
        if (person.id == to_id(c.params[1]))
          for (auto id : person.media)
            if (!st.trash.count(id)) ids.push_back(id);
    }
    const auto all = media_items(c.platform, ids);
    c.reply(200, {{"items", page_of(c.request, all)}, {"total", all.size()}});
  });
  authed(p, "POST", "/events/{}/clusters/rebuild", [](FakeCall& c, const FakeAccount&) {
    std::lock_guard lock(c.platform.mutex());
    auto& st = library(c.platform).per_event[c.params[0]];
    st.cluster_status = "building";
    // The cluster list counts this down on each request while building: the first look lowers it
    // to 1 and still answers "building", the second reaches 0 and settles the status. Another
    // rebuild request starts the count again.
    st.rebuild_looks = 2;
    c.reply(202, {{"status", "building"}});
  });

  authed(p, "GET", "/events/{}/engagement", [](FakeCall& c, const FakeAccount&) {
    // Without the parameter the limit is 12; "0" is raised to 1 and "200" lowered to 50.
    const auto top = static_cast<std::size_t>(std::clamp<std::int64_t>(to_id(c.request.query("top").value_or("12")), 1, 50));
    Json seeded;
    {
      std::lock_guard lock(c.platform.mutex());
      seeded = library(c.platform).per_event[c.params[0]].engagement;
    }
    // An event without seeded engagement gets this answer of zeros and empty lists, so the fields
    // are the same in both cases.
    Json out = {{"totals", {{"engaged_photos", 0}, {"downloads", 0}, {"favorites", 0}, {"selections", 0}}},
                {"top_downloaded", Json::array()}, {"top_favorited", Json::array()}, {"top_selected", Json::array()}};
    if (seeded.is_object()) {
      // The totals are taken as seeded, not summed from the lists below.
      out["totals"] = seeded["totals"];
      for (const char* rail : {"top_downloaded", "top_favorited", "top_selected"}) {
        std::vector<std::int64_t> ids;
        for (const auto& e : seeded[rail]) ids.push_back(e["media_id"]);
        // The pictures for the whole list are made in one call before the rows are built,
        // including those for entries the limit then cuts off.
        const auto pictures = pictures_of(c.platform, ids);
        for (const auto& e : seeded[rail]) {
          if (out[rail].size() >= top) break;
          Json row = {{"media_id", e["media_id"]}, {"count", e["count"]}};
          // The at call throws for an id that pictures_of did not return, so seeded entries must
          // name media that media_items can describe.
          const auto& picture = pictures.at(e["media_id"].get<std::int64_t>());
          if (!picture.empty()) row["thumbnail_url"] = picture;
          out[rail].push_back(row);
        }
      }
    }
    c.reply(200, out);
  });
}

// The model a session was asked for decides its protocol, unless one is forced.
const Json kCameraModels = Json::array({
    {{"model_key", "canon-r5"}, {"label", "EOS R5"}, {"make", "Canon"}, {"selected_protocol", "ftps"}, {"needs_accessory", false}},
    {{"model_key", "canon-r6m2"}, {"label", "EOS R6 Mark II"}, {"make", "Canon"}, {"selected_protocol", "ftps"}, {"needs_accessory", false}},
    {{"model_key", "nikon-z9"}, {"label", "Z 9"}, {"make", "Nikon"}, {"selected_protocol", "ftps"}, {"needs_accessory", false},
     {"note", "Set “FTP server” to FTPS with the root certificate installed."}},
    {{"model_key", "nikon-d850"}, {"label", "D850"}, {"make", "Nikon"}, {"selected_protocol", "ftps"}, {"needs_accessory", true},
     {"note", "Needs the WT-7 wireless transmitter."}},
    {{"model_key", "sony-a1"}, {"label", "Alpha 1"}, {"make", "Sony"}, {"selected_protocol", "sftp"}, {"needs_accessory", false}},
    {{"model_key", "sony-a7iv"}, {"label", "Alpha 7 IV"}, {"make", "Sony"}, {"selected_protocol", "auto"}, {"needs_accessory", false}},
    {{"model_key", "fujifilm-xh2s"}, {"label", "X-H2S"}, {"make", "Fujifilm"}, {"selected_protocol", "c2c"}, {"needs_accessory", true},
     {"note", "Sends through the maker's cloud service with the FT-XH grip."}},
    {{"model_key", "generic-ftps"}, {"label", "Any FTPS camera"}, {"make", "Other"}, {"selected_protocol", "ftps"},
     {"needs_accessory", false}},
});

// The limit for one session, which delivers CAM_0001.JPG to CAM_0024.JPG.
constexpr int kCameraShots = 24;

void add_camera_routes(FakePlatform& p) {
  authed(p, "GET", "/camera-ingest/access", [](FakeCall& c, const FakeAccount& a) {
    c.reply(200, {{"enabled", a.role == "photographer" || a.role == "admin"}});
  });
  authed(p, "GET", "/camera-models", [](FakeCall& c, const FakeAccount&) { c.reply(200, {{"models", kCameraModels}}); });
  authed(p, "POST", "/events/{}/camera-sessions", [](FakeCall& c, const FakeAccount&) {
    Json body = c.json();
    std::string protocol = "ftps";
    // Only a model listed with "sftp" moves the session away from the default. Models listed as
    // "auto" or "c2c", and unknown ones, get "ftps".
    for (const auto& m : kCameraModels)
      if (m["model_key"] == text_of(body, "model_key") && m["selected_protocol"] == "sftp") protocol = "sftp";
    // A valid preference wins over the model: "sony-a1" alone gives "sftp", and with a preference
    // of "ftps" it gives "ftps". Other values are ignored.
    if (text_of(body, "protocol_pref") == "sftp" || text_of(body, "protocol_pref") == "ftps") protocol = text_of(body, "protocol_pref");
    std::lock_guard lock(c.platform.mutex());
    auto& lib = library(c.platform);
    const std::string id = "cs-" + std::to_string(++lib.next_id);
    // The session id doubles as the user name, and the password is derived from it. The negative
    // argument to minutes_ago puts the expiry 12 hours ahead. The looks counter is internal and
    // drives the pretended uploads.
    Json session = {{"session_id", id},
                    {"event_id", c.params[0]},
                    {"protocol", protocol},
                    {"host", "127.0.0.1"},
                    {"port", protocol == "sftp" ? 2222 : 2121},
                    {"username", id},
                    {"password", "pw-" + FakePlatform::sha256_hex(id).substr(0, 12)},
                    {"expires_at", minutes_ago(-12 * 60)},
                    {"received_count", 0},
                    {"bytes_received", 0},
                    {"last_seen_at", nullptr},
                    {"looks", 0}};
    // The passive ports and the TLS fingerprint belong to FTPS, so an SFTP session is answered
    // without them.
    if (protocol == "ftps") {
      session["passive_port_range"] = "50000-50100";
      session["tls_fingerprint"] = "SHA256:" + FakePlatform::sha256_hex("quorvane-camera-ingest").substr(0, 43);
    }
    if (body.contains("target_album_id") && body["target_album_id"].is_number_integer())
      session["target_album_id"] = body["target_album_id"];
    if (body.contains("model_key") && body["model_key"].is_string()) session["model_key"] = body["model_key"];
    // Stored before looks is erased: the library keeps the counter, and only the answer loses it.
    lib.camera_sessions[id] = session;
    session.erase("looks");
    c.reply(201, session);
  });
  // While a session is open the camera "sends" a photo now and then: each look after the first
  // two brings one more into the event (and its album), up to two dozen.
  authed(p, "GET", "/events/{}/camera-sessions/{}", [](FakeCall& c, const FakeAccount&) {
    Json session;
    {
      std::lock_guard lock(c.platform.mutex());
      auto& sessions = library(c.platform).camera_sessions;
      auto it = sessions.find(c.params[1]);
      // A session asked for under another event counts as not found.
      if (it == sessions.end() || it->second["event_id"] != c.params[0]) return c.reply(404, {{"detail", "Session not found"}});
      // The count is raised in the stored session before the copy is taken, so the copy already
      // includes this look.
      it->second["looks"] = it->second["looks"].get<int>() + 1;
      session = it->second;
    }
    const int received = session["received_count"].get<int>();
    // The third look brings the first photo and, when looks come one after another, the 26th
    // brings the last. Later looks change only the counter.
    if (session["looks"].get<int>() > 2 && received < kCameraShots) {
      char name[32];
      std::snprintf(name, sizeof name, "CAM_%04d.JPG", received + 1);
      // The seed adds the number already received to a hash of the session id, so successive shots
      // in a session are drawn from different seeds.
      const auto [bytes, thumbnail] =
          render_photo_and_thumbnail(static_cast<std::uint32_t>(std::hash<std::string>{}(c.params[1]) + received), 1200, 800, 480);
      FakeMedia m;
      m.event_id = c.params[0];
      m.filename = name;
      m.media_type = "photo";
      // The album's list is not touched here; album_media takes the photo in when the album is
      // next read.
      if (session.contains("target_album_id")) m.album_id = session["target_album_id"].get<std::int64_t>();
      add_ready_media(c.platform, m, bytes, data_url("image/jpeg", thumbnail));
      // Drawing and storing the photo is done without the lock, so the session must be found
      // again. If it was closed meanwhile, the photo stays in the event and this answer keeps the
      // old counts.
      std::lock_guard lock(c.platform.mutex());
      auto& sessions = library(c.platform).camera_sessions;
      auto it = sessions.find(c.params[1]);
      if (it != sessions.end()) {
        it->second["received_count"] = received + 1;
        it->second["bytes_received"] = it->second["bytes_received"].get<std::uint64_t>() + bytes.size();
        it->second["last_seen_at"] = now_text();
        session = it->second;
      }
    }
    // Only the progress is reported; host, user name and password are given once, when the session
    // is opened. Until the first photo arrives, last_seen_at is null.
    Json status = {{"session_id", session["session_id"]},
                   {"status", "active"},
                   {"received_count", session["received_count"]},
                   {"bytes_received", session["bytes_received"]},
                   {"last_seen_at", session["last_seen_at"]},
                   {"expires_at", session["expires_at"]}};
    c.reply(200, status);
  });
  authed(p, "DELETE", "/events/{}/camera-sessions/{}", [](FakeCall& c, const FakeAccount&) {
    std::lock_guard lock(c.platform.mutex());
    // Photos already delivered stay in the event. The next look at this session finds nothing and
    // gets a 404.
    library(c.platform).camera_sessions.erase(c.params[1]);
    c.reply_empty(204);
  });
}

void add_token_routes(FakePlatform& p) {
  // The acting photographer (when sent) owns the tokens.
  auto owner = [](const FakeCall& c, const FakeAccount& a) {
    // Without the header the tokens belong to the signed-in account. All three routes use this
    // rule, so a token must be listed and revoked under the same owner it was created for.
    return trimmed(c.request.header("X-Acting-Photographer-Id").value_or(a.user_id));
  };
  authed(p, "GET", "/photographer/plugin-tokens", [owner](FakeCall& c, const FakeAccount& a) {
    std::lock_guard lock(c.platform.mutex());
    c.reply(200, Json(library(c.platform).plugin_tokens[owner(c, a)]));
  });
  authed(p, "POST", "/photographer/plugin-tokens", [owner](FakeCall& c, const FakeAccount& a) {
    const std::string label = trimmed(text_of(c.json(), "label"));
    if (label.empty()) return c.reply(422, {{"detail", {{"code", "label_required"}, {"message", "Name the token."}}}});
    std::lock_guard lock(c.platform.mutex());
    auto& lib = library(c.platform);
    const auto id = ++lib.next_id;
    // The id makes each token distinct, and the rest is derived from that id. The prefix kept
    // below is the first 8 characters: for id 12, "qvp_12_" and one hash digit.
    const std::string secret = "qvp_" + std::to_string(id) + "_" + FakePlatform::sha256_hex(std::to_string(id)).substr(0, 24);
    Json listed = {{"id", id}, {"label", label}, {"created_at", now_text()}, {"last_used_at", nullptr},
                   {"revoked", false}, {"token_prefix", secret.substr(0, 8)}};
    lib.plugin_tokens[owner(c, a)].push_back(listed);
    // The activity is logged for the signed-in account, even when the token belongs to the acting
    // photographer.
    log_activity(lib, a.user_id, "plugin_token.created", "Lightroom token “" + label + "” created");
    // The token itself is shown once, at creation.
    Json created = listed;
    created["token"] = secret;
    c.reply(201, created);
  });
  authed(p, "DELETE", "/photographer/plugin-tokens/{}", [owner](FakeCall& c, const FakeAccount& a) {
    std::lock_guard lock(c.platform.mutex());
    auto& lib = library(c.platform);
    // Only the owner's list is searched, so an id from someone else's list changes nothing and
    // still gets a 204.
    for (auto& t : lib.plugin_tokens[owner(c, a)])
      if (t["id"] == to_id(c.params[0]) && !t["revoked"].get<bool>()) {
        // A revoked token stays in the list, marked as such. The test above skips it from then on,
        // so revoking again neither moves its time nor logs a second entry.
        t["revoked"] = true;
        t["revoked_at"] = now_text();
        log_activity(lib, a.user_id, "plugin_token.revoked", "Lightroom token “" + t["label"].get<std::string>() + "” revoked");
      }
    c.reply_empty(204);
  });
}

}  // namespace

void add_routes_data(FakePlatform& p) {
  add_album_routes(p);
  // The same code serves both groups; the kind is used as the path segment and also picks the list
  // behind it.
  add_people_routes(p, "participants");
  add_people_routes(p, "editors");
  add_gallery_routes(p);
  add_camera_routes(p);
  add_token_routes(p);
}

}  // namespace qv::test::fake
