#include "types/json_writer.h"

#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "types/records.h"

namespace qv::types {
namespace {

// What a reply held before the one-pass writer: the library's tree, dumped.
std::string library(const OJson& v) { return app::to_text(v); }

template <typename T>
std::string written(const T& record) {
  std::string out;
  JsonWriter w(out);
  record.write_json(w);
  return out;
}

std::string all_controls() {
  std::string s;
  for (int c = 0; c < 0x20; ++c) s.push_back(static_cast<char>(c));
  return s + "\x7f";
}

// Texts that each escape, keep or replace differently. The last ones are not UTF-8 and are
// replaced (the library's rules: a broken sequence, a lone continuation byte, an overlong form,
// a surrogate, a byte that never starts a sequence, a sequence cut off at the end).
const std::vector<std::string> kTexts = {
    "",
    "plain",
    "say \"cheese\"",
    "C:\\photos\\new",
    "/p/a/b.jpg",
    "<script>&amp;</script>",
    all_controls(),
    "line\nbreak\ttab\rret\bback\fform",
    "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\xb7 \xe2\x80\xae",  // é, 日本, 📷, U+202E
    "\xef\xbf\xbd already replaced",
    std::string("nul\0inside", 10),
    "bad \xc3 sequence",
    "lone \x80 continuation",
    "overlong \xc0\xaf",
    "surrogate \xed\xa0\x80",
    "never \xff\xfe",
    "cut off \xe6\x97",
    "above U+10FFFF \xf4\x90\x80\x80",
};

TEST(JsonWriter, RecordsMatchTheLibraryByteForByte) {
  for (const auto& t : kTexts) {
    SCOPED_TRACE(testing::PrintToString(t));
    const JobDto jobs[] = {
        {t, t, t, t, t, 0, std::nullopt, t, t, 0, false},
        {"id", "ev", "", t, "failed", 100, t, t, "jpg", std::numeric_limits<std::uint64_t>::max(), true},
        {"id", "ev", "Ev", "a", "uploading", 255, std::string(), "", "", 1, false},
    };
    for (const auto& job : jobs) EXPECT_EQ(written(job), library(job.to_json()));

    const StagedFile file{t, t, t, 123456789012ull, "raw"};
    EXPECT_EQ(written(file), library(file.to_json()));
    const StagedRow rows[] = {
        {t, t, "jpg", 0, "photo", false, std::nullopt, std::nullopt},
        {t, "n", "cr3", 7, "raw", true, -42, t},
        {"/a", t, "mov", 9, "video", false, std::numeric_limits<std::int64_t>::min(), std::nullopt},
        {"/a", "a", "jpg", 9, "photo", false, std::nullopt, std::string()},
    };
    for (const auto& row : rows) EXPECT_EQ(written(row), library(row.to_json()));
    const StagedRehydrate batches[] = {
        {},
        {{rows[0], rows[1]}, 3, 5, t},
        {{rows[2]}, 0, std::nullopt, t},
        {{rows[3]}, 4294967295u, std::numeric_limits<std::int64_t>::max(), std::nullopt},
    };
    for (const auto& b : batches) EXPECT_EQ(written(b), library(b.to_json()));

    const EventProgress event{t, t, 1, 2, 4294967295u};
    EXPECT_EQ(written(event), library(event.to_json()));
  }
}

TEST(JsonWriter, ProgressNumbersMatchTheLibrary) {
  const double speeds[] = {0.0,
                           -0.0,
                           2.0,
                           0.25,
                           1.0 / 3.0,
                           1e-7,
                           123456789.125,
                           1e20,
                           1e300,
                           std::numeric_limits<double>::min(),
                           std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::nan("")};
  UploadProgress p;
  p.events = {{"e1", "One", 1, 0, 2}, {"e2", "", 0, 1, 1}};
  p.jobs = {{"j1", "e1", "One", "a.jpg", "done", 100, std::nullopt, "/a.jpg", "jpg", 10, false},
            {"j2", "e2", "e2", "b \"x\".jpg", "failed", 0, "backend 500: {\"detail\":\"x\"}", "/b", "jpg", 0, true}};
  for (double s : speeds) {
    SCOPED_TRACE(s);
    p.in_flight = 16;
    p.speed_mbps = s;
    EXPECT_EQ(written(p), library(p.to_json()));
    // The same payload around jobs written beforehand (the engine writes them from the rows).
    std::string jobs, around;
    JsonWriter jw(jobs);
    write_json_array(jw, p.jobs);
    JsonWriter aw(around);
    write_upload_progress(aw, p.events, jobs, p.in_flight, p.speed_mbps);
    EXPECT_EQ(around, library(p.to_json()));
  }
  EXPECT_EQ(written(UploadProgress{}), library(UploadProgress{}.to_json()));
}

// Random byte strings from pieces that each take a different road through the escaper: plain
// runs, controls, quotes and backslashes, valid sequences of every length, and stray high bytes.
TEST(JsonWriter, RandomTextsMatchTheLibrary) {
  const std::vector<std::string> pieces = {"abc", "/", " ", "\"", "\\", "\n", "\x01", "\x1f", "\x7f", "\xc3\xa9",
                                           "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xed\x9f\xbf", "\xee\x80\x80",
                                           "\xf4\x8f\xbf\xbf", "\x80", "\xc3", "\xe2\x82", "\xf0\x9f\x98", "\xc1\xbf",
                                           "\xe0\x80\x80", "\xf8", std::string(1, '\0')};
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    const int n = static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) s += pieces[rng() % pieces.size()];
    std::string out;
    JsonWriter(out).string(s);
    ASSERT_EQ(out, library(OJson(s))) << testing::PrintToString(s);
  }
}

TEST(JsonWriter, AppendsWithoutTouchingWhatIsThere) {
  std::string out = "{\"ok\":true,\"value\":";
  const OJson tree = {{"b", 1}, {"a", {nullptr, "x\ty", 2.5}}};
  append_json(out, tree);
  out += "}";
  EXPECT_EQ(out, "{\"ok\":true,\"value\":" + library(tree) + "}");
  std::string arr;
  JsonWriter w(arr);
  write_json_array(w, std::vector<StagedFile>{{"/a", "a", "jpg", 1, "photo"}, {"/b", "b", "nef", 2, "raw"}});
  EXPECT_EQ(arr, library(to_json_array(std::vector<StagedFile>{{"/a", "a", "jpg", 1, "photo"},
                                                                {"/b", "b", "nef", 2, "raw"}})));
}

}  // namespace
}  // namespace qv::types
