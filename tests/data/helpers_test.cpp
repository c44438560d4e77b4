/*
 * Checks the helpers that shape what the data commands send and receive. Optional text goes out
 * through one of two writers, for query strings or for JSON bodies, and both follow the same rule
 * on blanks. In the other direction a settings body is decoded into a record with its defaults
 * filled in, or refused with an AppError. The functions are called directly, with no platform or
 * dispatcher.
 */
#include <gtest/gtest.h>

#include "data/data.h"
#include "error/app_error.h"

namespace qv::data {
namespace {

TEST(DataHelpers, OptionalTextsAreTrimmedAndBlankOnesLeftOut) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> sent;
  };
  const Case cases[] = {
      {"  summer  ", "summer"},
      {"\t\u3000summer\u00A0\n", "summer"},  // Unicode white space, not only ASCII
      {"sum mer", "sum mer"},
      {"   ", std::nullopt},
      {"\u2003\u202F", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The entry already in the query shows that the helper appends and leaves earlier ones in
    // place.
    api::Query q{{"limit", "10"}};
    push_opt_q(q, "media_type", c.text);
    api::Query want{{"limit", "10"}};
    if (c.sent) want.emplace_back("media_type", *c.sent);
    EXPECT_EQ(q, want) << c.text.value_or("<none>");

    Json body = Json::object();
    put_opt_str(body, "description", c.text);
    EXPECT_EQ(body, (c.sent ? Json{{"description", *c.sent}} : Json::object())) << c.text.value_or("<none>");
  }
}

// "y" replaces "x", while a blank or absent text leaves "y" there rather than removing the key.
TEST(DataHelpers, PutOptStrReplacesOnlyWithANonBlankText) {
  Json body = Json::object();
  put_opt_str(body, "k", " x ");
  put_opt_str(body, "k", "y");
  EXPECT_EQ(body, (Json{{"k", "y"}}));
  put_opt_str(body, "k", "   ");
  put_opt_str(body, "k", std::nullopt);
  EXPECT_EQ(body, (Json{{"k", "y"}}));
  // Objects are written with sorted keys whatever the order of insertion.
  put_opt_str(body, "a", "first");
  EXPECT_EQ(body.dump(), R"({"a":"first","k":"y"})");
}

// Missing and null fields take defaults: null for the cover, 0.5 for the focal points, false for
// the switches. A blank cover URL becomes null too, but a real one keeps its outer spaces.
TEST(DataHelpers, SettingsEnvelope) {
  struct Case {
    const char* body;
    const char* page;  // the record as the page gets it, or the error text's start
  };
  const Case ok[] = {
      {"{}",
       R"({"default_event_cover_url":null,"default_event_cover_focal_x":0.5,"default_event_cover_focal_y":0.5,)"
       R"("gallery_zip_export_enabled":false,"browse_by_person_enabled":false,"plugin_tokens_enabled":false,)"
       R"("ai_cull_enabled":false,"cloud_sync_enabled":false,"team_chat_enabled":false})"},
      {R"({"team_chat_enabled":true,"default_event_cover_url":" https://x/c.jpg ","default_event_cover_focal_x":0,)"
       R"("default_event_cover_focal_y":null,"ai_cull_enabled":true,"browse_by_person_enabled":null,"other":[1]})",
       R"({"default_event_cover_url":" https://x/c.jpg ","default_event_cover_focal_x":0.0,)"
       R"("default_event_cover_focal_y":0.5,"gallery_zip_export_enabled":false,"browse_by_person_enabled":false,)"
       R"("plugin_tokens_enabled":false,"ai_cull_enabled":true,"cloud_sync_enabled":false,"team_chat_enabled":true})"},
      {R"({"default_event_cover_url":"  \t ","default_event_cover_focal_x":0.25,"cloud_sync_enabled":false,)"
       R"("other":1,"other":2})",
       R"({"default_event_cover_url":null,"default_event_cover_focal_x":0.25,"default_event_cover_focal_y":0.5,)"
       R"("gallery_zip_export_enabled":false,"browse_by_person_enabled":false,"plugin_tokens_enabled":false,)"
       R"("ai_cull_enabled":false,"cloud_sync_enabled":false,"team_chat_enabled":false})"},
  };
  // Comparing text rather than parsed JSON also pins the key order and the number form: a focal x
  // of 0 comes out as 0.0.
  for (const auto& c : ok) EXPECT_EQ(read_settings_envelope(c.body).to_json().dump(), c.page) << c.body;

  // A repeated known key is refused, although the repeated unknown "other" above was ignored.
  const char* bad[] = {
      R"({"ai_cull_enabled":"yes"})",
      R"({"plugin_tokens_enabled":true,"plugin_tokens_enabled":true})",
      R"({"default_event_cover_focal_x":"0.5"})",
      "[]",
      "",
      "   ",
  };
  for (const char* body : bad) {
    try {
      read_settings_envelope(body);
      // Reached only when nothing was thrown; being non-fatal, it lets the remaining bodies run.
      ADD_FAILURE() << "decoded: " << body;
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Http) << body;
      EXPECT_TRUE(e.display().starts_with("network error: ")) << e.display();
    }
  }
}

}  // namespace
}  // namespace qv::data
