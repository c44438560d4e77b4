// The duplicate check: every offered file comes back with `duplicate` set when the event holds a
// file of that name and size: one it was told of (hold_file) or one in its gallery, uploaded or
// not, as long as it is not in the trash.
#include <set>

#include "fake_platform/routes_dupcheck.h"
#include "fake_platform/library.h"

namespace qv::test::fake {

namespace {
struct Holdings {
  std::set<std::tuple<std::string, std::string, std::int64_t>> files;  // event, name, size
};
}  // namespace

void hold_file(FakePlatform& platform, const std::string& event_id, const std::string& filename, std::int64_t size) {
  auto& h = platform.module_state<Holdings>("dupcheck");
  std::lock_guard lock(platform.mutex());
  h.files.emplace(event_id, filename, size);
}

void add_routes_dupcheck(FakePlatform& platform) {
  platform.route("POST", "/events/{}/media/check-duplicates", [](FakeCall& c) {
    if (!c.signed_in()) return;
    auto body = c.json();
    if (!body.is_object() || !body.contains("files") || !body["files"].is_array()) {
      c.reply(422, {{"detail", "files must be a list"}});
      return;
    }
    auto& h = c.platform.module_state<Holdings>("dupcheck");
    nlohmann::json results = nlohmann::json::array();
    std::lock_guard lock(c.platform.mutex());
    auto& lib = library(c.platform);
    std::set<std::pair<std::string, std::int64_t>> gallery;
    for (auto id : gallery_ids(lib, c.params[0])) {
      const auto& m = lib.media[id];
      gallery.emplace(m.filename, static_cast<std::int64_t>(m.size));
    }
    for (const auto& f : body["files"]) {
      if (!f.is_object()) continue;
      const std::string name = f.value("filename", "");
      const std::int64_t size = f.value("size", std::int64_t{0});
      const bool held = h.files.count({c.params[0], name, size}) > 0 || gallery.count({name, size}) > 0;
      results.push_back({{"filename", name}, {"size", size}, {"duplicate", held}});
    }
    c.reply(200, {{"results", results}});
  });
}

}  // namespace qv::test::fake
