// The bulk trash commands cut their ids into requests of at most 100, sent one after the other.
#include "data/fixture.h"

namespace qv::test {
namespace {

// Both ends are included. With last below first the loop does not run, so ids_from(1, 0) is an
// empty array and not null.
nlohmann::json ids_from(int first, int last) {
  auto ids = nlohmann::json::array();
  for (int i = first; i <= last; ++i) ids.push_back(i);
  return ids;
}

class DataBatch : public DataFixture {};

TEST_F(DataBatch, ChunksOfAHundredInTheOrderGiven) {
  struct Case {
    const char* cmd;
    int ids;
    std::vector<std::pair<int, int>> chunks;  // id ranges, one per request
  };
  // The sizes sit around the limit: 100 ids still fit one request, and 101 need a second one that
  // carries a single id. No ids means no request, yet the command succeeds.
  const Case cases[] = {
      {"batch_delete", 0, {}},
      {"batch_restore", 0, {}},
      {"batch_delete", 100, {{1, 100}}},
      {"batch_delete", 101, {{1, 100}, {101, 101}}},
      {"batch_restore", 250, {{1, 100}, {101, 200}, {201, 250}}},
  };
  for (const auto& c : cases) {
    platform_.clear_log();
    const bool del = std::string(c.cmd) == "batch_delete";
    // Both commands are given cull, but the body expected below has it for the delete alone, so
    // the restore must leave it out.
    nlohmann::json args = {{"eventId", "ev-1"}, {"mediaIds", ids_from(1, c.ids)}, {"cull", true}};
    // One answer is scripted per expected chunk.
    platform_.script("POST", del ? "/events/{}/media/batch-delete" : "/events/{}/media/batch-restore",
                     std::vector<Answer>(c.chunks.size(), Answer::text(200, R"({"moved":1})")));
    const Reply got = call(c.cmd, args.dump());
    const auto n = std::to_string(c.ids);
    ASSERT_TRUE(got.ok) << c.cmd << " " << c.ids << ": " << got.text;
    // The counts come from the ids that were sent and not from the platform's "moved":1. For 101
    // ids the text is {"chunks":2,"processed":101,"requested":101}.
    EXPECT_EQ(got.text, R"({"chunks":)" + std::to_string(c.chunks.size()) + R"(,"processed":)" + n +
                            R"(,"requested":)" + n + "}");

    const auto log = platform_.requests();
    // Has to stop the test on a mismatch, because the loop below indexes the expected chunks by
    // the position in the log.
    ASSERT_EQ(log.size(), c.chunks.size()) << c.cmd << " " << c.ids;
    for (std::size_t i = 0; i < log.size(); ++i) {
      nlohmann::json want = {{"media_ids", ids_from(c.chunks[i].first, c.chunks[i].second)}};
      if (del) want["cull"] = true;
      EXPECT_EQ(log[i].target, target(del ? "/events/ev-1/media/batch-delete" : "/events/ev-1/media/batch-restore"));
      // dump() writes object keys in sorted order, so cull comes before media_ids whatever the
      // order of insertion, and the comparison is on exact bytes.
      EXPECT_EQ(log[i].body, want.dump()) << c.cmd << " chunk " << i;
    }
  }
}

TEST_F(DataBatch, StopsAtTheFirstFailedChunk) {
  struct Case {
    std::size_t failing;  // 0-based index of the chunk that fails
    const char* error;
  };
  // The first number in the text counts the ids of the chunks accepted before the failure: with
  // chunk 1 failing, chunk 0 has moved its 100 ids, hence 100/250.
  const Case cases[] = {
      {0, "backend 500: {\"detail\":\"down\"} (after 0/250 already batch-deleted \u2014 retry the rest)"},
      {1, "backend 500: {\"detail\":\"down\"} (after 100/250 already batch-deleted \u2014 retry the rest)"},
  };
  for (const auto& c : cases) {
    platform_.clear_log();
    // Each pass starts without the answers scripted for the pass before it.
    platform_.clear_scripts();
    // Builds as many successes as there are chunks before the failing one, then the 500. For index
    // 1 that is a 204 followed by the 500, although 250 ids would make three chunks.
    std::vector<Answer> answers(c.failing, Answer::empty(204));
    answers.push_back(Answer::text(500, R"({"detail":"down"})", "application/json"));
    platform_.script("POST", "/events/{}/media/batch-delete", answers);
    nlohmann::json args = {{"eventId", "ev-1"}, {"mediaIds", ids_from(1, 250)}};
    const Reply got = call("batch_delete", args.dump());
    EXPECT_EQ(got.error(), c.error);
    // The rest is never sent; what was accepted stays accepted.
    EXPECT_EQ(platform_.requests().size(), c.failing + 1);
  }
}

}  // namespace
}  // namespace qv::test
