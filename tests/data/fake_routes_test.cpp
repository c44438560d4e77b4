// The fake platform's own management routes, as `make run` uses them: state kept across calls.
#include "data/fixture.h"

namespace qv::test {
namespace {

class DataFakeRoutes : public DataFixture {
 protected:
  // Parses a successful answer. A failed call records a non-fatal failure with the command's error
  // text and yields null JSON, so the test goes on past it.
  nlohmann::json ok(const std::string& cmd, const std::string& args) {
    const Reply r = call(cmd, args);
    EXPECT_TRUE(r.ok) << cmd << ": " << r.text;
    return r.ok ? nlohmann::json::parse(r.text) : nlohmann::json();
  }
};

TEST_F(DataFakeRoutes, AlbumsTokensAndTrashRoundTrip) {
  const auto album = ok("album_create", R"({"eventId":"ev-1","name":"Ceremony"})");
  ok("album_add_media", R"({"eventId":"ev-1","albumId":)" + album["id"].dump() + R"(,"mediaIds":[5,6]})");
  const auto albums = ok("albums_list", R"({"eventId":"ev-1"})");
  ASSERT_EQ(albums["items"].size(), 1u);
  EXPECT_EQ(albums["items"][0]["name"], "Ceremony");
  EXPECT_EQ(albums["items"][0]["media_count"], 2);

  const auto token = ok("plugin_token_create", R"({"label":"Laptop","actingPhotographerId":"ph-2"})");
  EXPECT_TRUE(token["token"].get<std::string>().starts_with("qvp_"));
  EXPECT_EQ(ok("plugin_tokens_list", R"({"actingPhotographerId":"ph-2"})").size(), 1u);
  // Tokens are listed per acting photographer: the one made for ph-2 doesn't show when the call
  // names nobody.
  EXPECT_EQ(ok("plugin_tokens_list", "{}").size(), 0u);

  nlohmann::json ids = nlohmann::json::array();
  for (int i = 1; i <= 150; ++i) ids.push_back(i);
  const nlohmann::json del = {{"eventId", "ev-1"}, {"mediaIds", ids}};
  // 150 ids are too many for one chunk, so the command splits them in two and answers with the
  // totals.
  EXPECT_EQ(ok("batch_delete", del.dump()), (nlohmann::json{{"chunks", 2}, {"processed", 150}, {"requested", 150}}));
  ok("batch_restore", R"({"eventId":"ev-1","mediaIds":[1,2]})");
  const auto deleted = ok("deleted_list", R"({"eventId":"ev-1","limit":60,"offset":120})");
  // 150 deleted less 2 restored gives 148; skipping the first 120 leaves 28, fewer than the limit
  // of 60.
  EXPECT_EQ(deleted["total"], 148);
  EXPECT_EQ(deleted["items"].size(), 28u) << "a page at a time";

  EXPECT_EQ(ok("system_settings", "{}")["plugin_tokens_enabled"], true);
}

}  // namespace
}  // namespace qv::test
