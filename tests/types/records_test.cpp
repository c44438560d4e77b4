#include "types/records.h"

#include <gtest/gtest.h>

#include "api/records.h"
#include "app/dispatcher.h"
#include "error/app_error.h"

namespace qv::types {
namespace {

std::string text(const OJson& v) { return app::to_text(v); }

TEST(Records, JsonForms) {
  EXPECT_EQ(text(EventLite{"e1", "Wedding", std::nullopt, std::nullopt, true}.to_json()),
            R"({"id":"e1","name":"Wedding","is_uploadable":true})");
  EXPECT_EQ(text(EventLite{"e1", "W", "2026-05-01", "https://c/x.jpg", false}.to_json()),
            R"({"id":"e1","name":"W","date":"2026-05-01","cover_url":"https://c/x.jpg","is_uploadable":false})");
  JobDto job{"j", "e", "E", "a.jpg", "pending", 0, std::nullopt, "/p/a.jpg", "jpg", 12, false};
  EXPECT_EQ(text(job.to_json()),
            R"({"id":"j","event_id":"e","event_name":"E","filename":"a.jpg","state":"pending","pct":0,"error":null,"abs_path":"/p/a.jpg","ext":"jpg","size_bytes":12,"duplicate":false})");
  EXPECT_EQ(text(StorageUsage{1, 2, 3, 4, std::nullopt, std::nullopt}.to_json()),
            R"({"photos":1,"media":2,"videos":3,"events":4,"used_bytes":null,"total_bytes":null})");
  EXPECT_EQ(text(StagedRehydrate{}.to_json()), R"({"files":[],"dropped":0})");
  StagedRehydrate with_album{{StagedRow{"/a", "a", "jpg", 1, "photo", true, 7, "Ceremony"}}, 2, 7, "Ceremony"};
  EXPECT_EQ(text(with_album.to_json()),
            R"({"files":[{"path":"/a","name":"a","ext":"jpg","size_bytes":1,"media_type":"photo","is_duplicate":true,"album_id":7,"album_name":"Ceremony"}],"dropped":2,"album_id":7,"album_name":"Ceremony"})");
  UploadProgress p;
  p.speed_mbps = 2;
  EXPECT_EQ(text(p.to_json()), R"({"events":[],"jobs":[],"in_flight":0,"speed_mbps":2.0})");
  p.speed_mbps = 0.25;
  EXPECT_EQ(text(p.to_json()), R"({"events":[],"jobs":[],"in_flight":0,"speed_mbps":0.25})");
  p.speed_mbps = std::numeric_limits<double>::infinity();
  EXPECT_EQ(text(p.to_json()), R"({"events":[],"jobs":[],"in_flight":0,"speed_mbps":null})");
  EXPECT_EQ(text(SystemSettingsDto{}.to_json()),
            R"({"default_event_cover_url":null,"default_event_cover_focal_x":0.0,"default_event_cover_focal_y":0.0,"gallery_zip_export_enabled":false,"browse_by_person_enabled":false,"plugin_tokens_enabled":false,"ai_cull_enabled":false,"cloud_sync_enabled":false,"team_chat_enabled":false})");
  EXPECT_EQ(text(WatchDto{"/w", "/w", "e", "E", std::nullopt, std::nullopt, 3, 1}.to_json()),
            R"({"path":"/w","canonical":"/w","event_id":"e","event_name":"E","picked_up":3,"skipped":1,)"
            R"("failed":0,"state":"watching","reason":null,"method":"events"})");
  EXPECT_EQ(text(WatchDto{"/w", "/w", "e", "E", std::nullopt, std::nullopt, 0, 0, 2, "waiting", "it was deleted",
                          "events and scans"}.to_json()),
            R"({"path":"/w","canonical":"/w","event_id":"e","event_name":"E","picked_up":0,"skipped":0,)"
            R"("failed":2,"state":"waiting","reason":"it was deleted","method":"events and scans"})");
  EXPECT_EQ(text(SessionInfo{"photographer", "u1"}.to_json()), R"({"role":"photographer","user_id":"u1"})");
  EXPECT_EQ(text(ImportProgress{1, 2, "/x \"q\""}.to_json()), R"({"scanned":1,"queued":2,"current":"/x \"q\""})");
}

TEST(Records, StagedFileReader) {
  struct Case {
    const char* input;
    const char* error;  // nullptr: reads
  };
  const Case cases[] = {
      {R"([{"path":"/a","name":"a","ext":"jpg","size_bytes":1,"media_type":"photo","extra":[1]}])", nullptr},
      {R"([["/a","a","jpg",1,"photo"]])", nullptr},
      {R"([{"path":"/a","name":"a","ext":"jpg","size_bytes":1}])", "missing field `media_type`"},
      {R"([{"path":"/a","name":"a","ext":"jpg","size_bytes":-1,"media_type":"photo"}])", "invalid value: integer `-1`, expected u64"},
      {R"([{"path":"/a","path":"/b","name":"a","ext":"jpg","size_bytes":1,"media_type":"photo"}])", "duplicate field `path`"},
      {R"([["/a","a","jpg",1]])", "invalid length 4, expected struct StagedFile with 5 elements"},
      {R"(["x"])", "invalid type: string \"x\", expected struct StagedFile"},
      {R"({"path":"/a"})", "invalid type: map, expected a sequence"},
      {R"([{"path":1,"name":"a","ext":"jpg","size_bytes":1,"media_type":"photo"}])", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const Json v = parse_strict(c.input);
    if (c.error) {
      try {
        read_staged_files(v);
        ADD_FAILURE() << "expected an error";
      } catch (const JsonReadError& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
    } else {
      auto files = read_staged_files(v);
      ASSERT_EQ(files.size(), 1u);
      EXPECT_EQ(files[0], (StagedFile{"/a", "a", "jpg", 1, "photo"}));
    }
  }
}

TEST(Records, OtpChallengeReader) {
  auto c = read_otp_challenge("{}");
  EXPECT_EQ(c.expires_in, 0u);
  EXPECT_EQ(c.resend_available_in, 0u);
  c = read_otp_challenge(R"({"expires_in":300,"other":true})");
  EXPECT_EQ(c.expires_in, 300u);
  EXPECT_EQ(c.resend_available_in, 0u);
  c = read_otp_challenge("[60, 30]");
  EXPECT_EQ(c.resend_available_in, 30u);
  EXPECT_THROW(read_otp_challenge(R"({"expires_in":1,"expires_in":1})"), JsonReadError);
  EXPECT_THROW(read_otp_challenge("\"x\""), JsonReadError);
  EXPECT_THROW(read_otp_challenge(""), JsonReadError);
}

TEST(StrictJson, WholeBodyOnly) {
  EXPECT_NO_THROW(parse_strict(" \n{\"a\":1}\r\n\t"));
  EXPECT_THROW(parse_strict("{\"a\":1} x"), JsonReadError);
  EXPECT_THROW(parse_strict("{\"a\":1}{}"), JsonReadError);
  EXPECT_THROW(parse_strict(""), JsonReadError);
  // An unlisted repeated key is skipped like any unlisted key.
  const Json v = parse_strict(R"({"x":1,"x":2,"url":"u"})");
  ObjectReader r(v, "PartUrlResponse");
  EXPECT_EQ(r.req_text("url"), "u");
  const Json dup = parse_strict(R"({"url":"u","url":"u"})");
  EXPECT_THROW(ObjectReader(dup, "PartUrlResponse").req_text("url"), JsonReadError);
}

TEST(StrictJson, NoKeyOfATextCollidesWithTheRepeatedKeyBookkeeping) {
  // Keys a hostile answer may spell, beside the record's own: each is an unlisted key like any
  // other, and a repeated listed key is still refused. No library fault ever leaves decode().
  struct Case {
    const char* body;
    const char* url;  // nullptr: refused as a repeated `url`
  };
  const Case cases[] = {
      {R"({"\u0001dup":5,"url":"u"})", "u"},
      {R"({"\u0001dup":["url"],"url":"u"})", "u"},
      {R"({"\u0001dup":{"url":1},"x":1,"x":2,"url":"u"})", "u"},
      {R"({"\u0000dup":"url","dup":["url"],"url":"u"})", "u"},
      {R"({"\u0001dup":5,"url":"u","url":"v"})", nullptr},
      {R"({"url":"u","\u0001dup":null,"url":"u"})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    if (c.url) {
      EXPECT_EQ(api::read_record<api::PartUrlResponse>(c.body).url, c.url);
      EXPECT_EQ(api::decode<api::PartUrlResponse>(c.body).url, c.url);
      continue;
    }
    try {
      api::read_record<api::PartUrlResponse>(c.body);
      ADD_FAILURE() << "expected a refusal";
    } catch (const JsonReadError& e) {
      EXPECT_STREQ(e.what(), "duplicate field `url`");
    }
    try {
      api::decode<api::PartUrlResponse>(c.body);
      ADD_FAILURE() << "expected a refusal";
    } catch (const AppError& e) {
      EXPECT_EQ(e.display(), "network error: error decoding response body");
    }
  }
  // Ill-formed UTF-8 in a key, raw or escaped, is no JSON text at all.
  for (const std::string& bad : {std::string("{\"\xFF" "dup\":[\"url\"],\"url\":\"u\"}"),
                                std::string(R"({"\udcffdup":1})")})
    EXPECT_THROW(parse_strict(bad), JsonReadError) << bad;
}

std::string nest(std::size_t depth, const std::string& inner = "0") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(BoundedJson, NestingIsLimitedForEveryReader) {
  // At the bound the value is read and can be written back; one level more is refused by every
  // reader, well before a value deep enough to exhaust the stack when written.
  const std::string at_bound = nest(kMaxJsonDepth);
  EXPECT_EQ(parse_strict(at_bound).dump(), at_bound);
  EXPECT_EQ(parse_json(at_bound).dump(), at_bound);
  EXPECT_FALSE(parse_json_or_discarded(at_bound).is_discarded());
  for (const std::string& deep : {nest(kMaxJsonDepth + 1), nest(100000), std::string(100000, '{'),
                                  "{\"a\":" + nest(kMaxJsonDepth) + "}", std::string(300, '[')}) {
    SCOPED_TRACE(deep.substr(0, 20));
    EXPECT_THROW(parse_strict(deep), JsonDepthError);
    EXPECT_THROW(parse_json(deep), JsonDepthError);
    EXPECT_TRUE(parse_json_or_discarded(deep).is_discarded());
  }
  try {
    parse_json(nest(100000));
  } catch (const JsonDepthError& e) {
    EXPECT_STREQ(e.what(), "JSON nested deeper than 256 levels");
  }
  // Brackets inside strings, escaped quotes included, are text.
  const std::string in_string = "[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]";
  EXPECT_EQ(parse_json(in_string).at(0).get<std::string>().size(), 2001u);
  // Other failures keep their own messages.
  EXPECT_THROW(parse_json("[1,"), JsonReadError);
  EXPECT_TRUE(parse_json_or_discarded("[1,").is_discarded());
}

TEST(StrictJson, FieldKinds) {
  const Json v = parse_strict(R"({"n":null,"f":12.0,"big":4294967296,"neg":-1,"ok":7,"flag":true})");
  ObjectReader r(v, "Rec");
  EXPECT_FALSE(r.opt_u32("n").has_value());
  EXPECT_FALSE(r.opt_u32("absent").has_value());
  EXPECT_EQ(r.def_u32("absent"), 0u);
  EXPECT_THROW(r.def_u32("n"), JsonReadError);
  EXPECT_THROW(r.opt_u32("f"), JsonReadError);
  EXPECT_THROW(r.opt_u32("big"), JsonReadError);
  EXPECT_THROW(r.opt_u32("neg"), JsonReadError);
  EXPECT_EQ(r.opt_u32("ok"), 7u);
  EXPECT_TRUE(r.def_bool("flag"));
  EXPECT_FALSE(r.def_bool("absent"));
  EXPECT_THROW(r.req_text("absent"), JsonReadError);
  EXPECT_THROW(ObjectReader(parse_strict("[1]"), "EventItem"), JsonReadError);
}

}  // namespace
}  // namespace qv::types
