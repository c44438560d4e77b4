// Serving local media: the table of answers over the pure serving function, and the loopback
// route that carries the same answers to media elements.
#include "media/local_media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "media/media_http.h"
#include "support/host_process.h"
#include "support/loopback_http.h"

namespace qv::media {
namespace {

namespace fs = std::filesystem;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Matches the exact string, so another spelling of a listed path, such as one with "..", is
// unknown to it.
class FakeCatalog : public MediaCatalog {
 public:
  bool is_path_servable(const std::string& path) override { return paths.count(path) != 0; }
  std::set<std::string> paths;
};

// The page's encoding: the whole absolute path as one component.
std::string encode(const std::string& path) { return "/" + test::http::percent_encode(path); }

// Byte i is the letter at i modulo 26, so the expected body of any range can be worked out from
// its offsets.
void write_bytes(const fs::path& p, std::size_t size) {
  std::ofstream out(p, std::ios::binary);
  for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>('a' + i % 26));
}

// A large file without writing its bytes: the serving code only sees its length and offsets.
void sparse_file(const fs::path& p, std::size_t size) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // A fatal check returns from this helper only; the caller carries on after the failure is
  // recorded.
  ASSERT_GE(fd, 0);
  // Growing the file this way leaves a hole that reads as zeros, so its content cannot be used to
  // check offsets.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

// Provides three listed files, one for each size class: small, empty and larger than a single
// ranged answer. serve() calls the serving function directly, with no server in between.
class LocalMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The spaces, the "#" and the accented letter in these names only survive if the path is
    // encoded and decoded properly.
    dir_ = tmp_.path() / "Card 1" / "DCIM #1";
    fs::create_directories(dir_);
    small_ = (dir_ / "clip é.MP4").string();
    write_bytes(small_, 1000);
    empty_ = (dir_ / "empty.jpg").string();
    write_bytes(empty_, 0);
    big_ = (dir_ / "long.mov").string();
    // More than twice the 8388608 bytes one answer carries, so a range from the middle is cut
    // short as well.
    sparse_file(big_, 20'000'000);
    catalog_.paths = {small_, empty_, big_};
  }

  MediaResponse serve(const std::string& target, std::optional<std::string> range = std::nullopt,
                      const std::string& label = "main") {
    return serve_local_media(&catalog_, MediaRequest{label, target, std::move(range)});
  }

  test::TempDir tmp_;
  fs::path dir_;
  std::string small_, empty_, big_;
  FakeCatalog catalog_;
};

TEST(ParseRange, AcceptsOneRangeAndNothingElse) {
  struct Case {
    const char* header;
    // No start means that the header must be rejected. A start without an end is an open range.
    std::optional<std::uint64_t> start;
    std::optional<std::uint64_t> end;
  };
  // Blanks around the numbers and a single plus sign are accepted; suffix ranges, lists and
  // reversed ranges are not. 18446744073709551615 is the largest 64-bit value, so the header with
  // one more overflows and is rejected.
  const Case cases[] = {
      {"bytes=0-", 0, std::nullopt},
      {"bytes=5-10", 5, 10},
      {"  bytes=5-5\t", 5, 5},
      {"bytes= 7 - 9 ", 7, 9},
      {"bytes=+3-+4", 3, 4},
      {"bytes=18446744073709551615-", 18446744073709551615ull, std::nullopt},
      {"bytes=-500", std::nullopt, std::nullopt},
      {"bytes=5-3", std::nullopt, std::nullopt},
      {"bytes=0-10,20-30", std::nullopt, std::nullopt},
      {"Bytes=0-10", std::nullopt, std::nullopt},
      {"items=0-10", std::nullopt, std::nullopt},
      {"bytes=5", std::nullopt, std::nullopt},
      {"bytes=x-", std::nullopt, std::nullopt},
      {"bytes=1-2x", std::nullopt, std::nullopt},
      {"bytes=18446744073709551616-", std::nullopt, std::nullopt},
      {"bytes=++1-", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    const auto r = parse_range(c.header);
    // Fatal, because a mismatch would have the lines below read an empty optional.
    ASSERT_EQ(r.has_value(), c.start.has_value());
    if (!r) continue;
    EXPECT_EQ(r->start, *c.start);
    EXPECT_EQ(r->end, c.end);
  }
}

TEST_F(LocalMediaTest, RangesAndLimits) {
  struct Case {
    const char* what;
    std::string path;
    std::optional<std::string> range;
    int status;
    Headers headers;
  };
  // An answer carries at most 8388608 bytes. From 10000000 the last byte is therefore 10000000 +
  // 8388608 - 1 = 18388607. The big file gets 206 even when no range was asked for, since only
  // part of it is sent, while the small one gets 200.
  const Case cases[] = {
      {"whole small file", small_, std::nullopt, 200,
       {{"Content-Type", "video/mp4"}, {"Accept-Ranges", "bytes"}, {"Content-Length", "1000"}}},
      {"open range", small_, "bytes=0-", 206,
       {{"Content-Type", "video/mp4"}, {"Accept-Ranges", "bytes"}, {"Content-Length", "1000"},
        {"Content-Range", "bytes 0-999/1000"}}},
      {"end past the file", small_, "bytes=0-5000", 206,
       {{"Content-Type", "video/mp4"}, {"Accept-Ranges", "bytes"}, {"Content-Length", "1000"},
        {"Content-Range", "bytes 0-999/1000"}}},
      {"inner range", small_, "bytes=10-19", 206,
       {{"Content-Type", "video/mp4"}, {"Accept-Ranges", "bytes"}, {"Content-Length", "10"},
        {"Content-Range", "bytes 10-19/1000"}}},
      {"start at the end", small_, "bytes=1000-", 416, {{"Content-Range", "bytes */1000"}}},
      {"big file without a range", big_, std::nullopt, 206,
       {{"Content-Type", "video/quicktime"}, {"Accept-Ranges", "bytes"}, {"Content-Length", "8388608"},
        {"Content-Range", "bytes 0-8388607/20000000"}}},
      {"big file from the middle", big_, "bytes=10000000-", 206,
       {{"Content-Type", "video/quicktime"}, {"Accept-Ranges", "bytes"}, {"Content-Length", "8388608"},
        {"Content-Range", "bytes 10000000-18388607/20000000"}}},
      {"empty file ignores the range", empty_, "bytes=0-10", 200,
       {{"Content-Type", "image/jpeg"}, {"Accept-Ranges", "bytes"}, {"Content-Length", "0"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = serve(encode(c.path), c.range);
    EXPECT_EQ(r.status, c.status);
    // Compares the order of the headers as well as their values.
    EXPECT_EQ(r.headers, c.headers);
    const std::string* length = r.header("Content-Length");
    // The 416 answer has no Content-Length, and its body must then be empty.
    EXPECT_EQ(r.body.size(), length ? std::stoul(*length) : 0u);
  }
  // Offset 10 is 'a' + 10 = 'k' and offset 19 is 't'; both ends are included.
  EXPECT_EQ(serve(encode(small_), "bytes=10-19").body, "klmnopqrst");
}

TEST_F(LocalMediaTest, UnusableRangesServeTheWholeFile) {
  // A range that cannot be parsed is treated as if none was sent, unlike a well-formed one that
  // starts past the end, which gets 416. The last header has a non-ASCII letter where the end
  // would stand.
  for (const char* range : {"bytes=-500", "bytes=0-10,20-30", "bytes=5-3", "items=0-10", "bytes=0-\xc3\xa9"}) {
    SCOPED_TRACE(range);
    const auto r = serve(encode(small_), std::string(range));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), 1000u);
    EXPECT_EQ(r.header("Content-Range"), nullptr);
  }
}

// The statuses tell the refusals apart: 400 for a target that yields no usable path, 403 for a
// view or path that is not allowed, 404 for a listed path with no regular file behind it, and 500
// when there is no catalog.
TEST_F(LocalMediaTest, RefusalsAndPaths) {
  const std::string outside = (tmp_.path() / "outside.mp4").string();
  write_bytes(outside, 10);
  const std::string link = (dir_ / "link.mp4").string();
  fs::create_symlink(small_, link);
  const std::string gone = (dir_ / "gone.mp4").string();
  catalog_.paths.insert(gone);  // staged, then removed from the disk
  const std::string folder = (dir_ / "folder.mp4").string();
  // Named like a video, so its extension cannot be the reason for the refusal.
  fs::create_directories(folder);
  catalog_.paths.insert(folder);
  const std::string dotted = (dir_ / ".." / "DCIM #1" / "clip é.MP4").string();

  struct Case {
    const char* what;
    std::string target;
    std::string label;
    int status;
  };
  const Case cases[] = {
      {"the content web view", encode(small_), "content", 403},
      {"a file the catalog does not know", encode(outside), "main", 403},
      {"a link to a known file", encode(link), "main", 403},
      {"the same file through ..", encode(dotted), "main", 403},
      {"slashes left unencoded name a relative path", small_, "main", 403},
      {"a query changes nothing", encode(small_) + "?t=12345", "main", 200},
      {"extra leading slashes are dropped", "//" + encode(small_), "main", 200},
      {"a file gone since it was staged", encode(gone), "main", 404},
      {"a folder", encode(folder), "main", 404},
      {"no path", "/", "main", 400},
      {"only slashes", "///?x=1", "main", 400},
      {"not UTF-8 once decoded", "/%2Ftmp%2F%FF.mp4", "main", 400},
      {"a NUL byte", encode(small_) + "%00.jpg", "main", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = serve(c.target, std::nullopt, c.label);
    EXPECT_EQ(r.status, c.status);
    // A refusal carries neither headers nor a body, so it says nothing about the file beyond the
    // status.
    if (c.status >= 400) {
      EXPECT_TRUE(r.headers.empty());
      EXPECT_TRUE(r.body.empty());
    }
  }
  // What the catalog lists is served only when it is itself a regular file of an importable type:
  // never a link's target, never a FIFO or device (which would hold the worker), never a path no
  // scan could produce.
  const std::string fifo = (dir_ / "pipe.mp4").string();
  // Opening a FIFO for reading normally blocks until a writer comes, so the server has to find out
  // what it is without waiting on it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string device = (dir_ / "zero.mp4").string();
  fs::create_symlink("/dev/zero", device);
  const std::string text = (dir_ / "passwd").string();
  write_bytes(text, 10);
  fs::create_directories(tmp_.path() / "real");
  write_bytes(tmp_.path() / "real" / "x.mp4", 10);
  // Here the link is a folder on the way and the last component is a regular file, which is the
  // one linked case that is served.
  fs::create_directory_symlink(tmp_.path() / "real", dir_ / "linked");
  const std::string through_linked_folder = (dir_ / "linked" / "x.mp4").string();
  // Everything is listed now, so any refusal below comes from the serving function's own checks.
  // The link was refused above while unlisted and must still be refused.
  for (const auto& p : {link, fifo, device, text, through_linked_folder, std::string("relative.mp4")}) catalog_.paths.insert(p);
  const Case listed[] = {
      {"a link to a file", encode(link), "main", 403},
      {"a link to a device", encode(device), "main", 403},
      {"a FIFO", encode(fifo), "main", 404},
      {"a file type no scan takes", encode(text), "main", 403},
      {"a relative path", "/relative.mp4", "main", 403},
      {"a folder link on the way is the user's own layout", encode(through_linked_folder), "main", 200},
  };
  for (const auto& c : listed) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(serve(c.target, std::nullopt, c.label).status, c.status);
  }
  // Without the shared state nothing is served.
  EXPECT_EQ(serve_local_media(nullptr, MediaRequest{"main", encode(small_), std::nullopt}).status, 500);
}

TEST_F(LocalMediaTest, PercentDecodingKeepsWhatIsNotAnEscape) {
  // "+" stays "+", a "%" without two hex digits stays as it is.
  const std::string odd = (dir_ / "a+b%zz 50%.mp4").string();
  write_bytes(odd, 3);
  catalog_.paths.insert(odd);
  // The leading slash of the path is already encoded here, so the loop starts at its second
  // character. Percent signs go through as they are, which puts "%zz" and "%.m" in front of the
  // decoder.
  std::string target = "/%2F";
  for (char c : odd.substr(1)) {
    if (c == '/') target += "%2F";
    else if (c == ' ') target += "%20";
    else if (c == '#') target += "%23";
    else target += c;
  }
  EXPECT_EQ(serve(target).status, 200);
}

TEST_F(LocalMediaTest, SchemeUriTarget) {
  // Query and fragment are cut off, but the escapes stay: decoding is left to the serving
  // function.
  EXPECT_EQ(media_target_of_uri("qvxmedia://localhost/%2Fa%2Fb.mp4?x=1#t"), "/%2Fa%2Fb.mp4");
  EXPECT_EQ(media_target_of_uri("qvxmedia://localhost"), "");
}

// ---- the loopback route ----

class MediaHttpTest : public LocalMediaTest {
 protected:
  // The base SetUp must run first, since it creates the files and the path list copied here. The
  // server gets a catalog of its own, so paths added to catalog_ later do not reach it.
  void SetUp() override {
    LocalMediaTest::SetUp();
    auto catalog = std::make_shared<FakeCatalog>();
    catalog->paths = catalog_.paths;
    nine_ = (dir_ / "nine.mp4").string();
    // 9437184 bytes, just over the 8388608 that one ranged answer carries.
    write_bytes(nine_, 9 * 1024 * 1024);
    catalog->paths.insert(nine_);
    server_ = std::make_unique<MediaHttpServer>(catalog);
    port_ = server_->port();
    const std::string base = server_->base_url();
    token_path_ = base.substr(base.find('/', 7));
  }

  // The extra text is appended straight after the Host header, so it must consist of complete
  // lines, each ending in CRLF.
  test::http::Reply get(const std::string& target, const std::string& extra = {}, const std::string& method = "GET") {
    return test::http::request(port_, method, target, test::http::host_header(port_) + extra);
  }

  std::string nine_;
  std::unique_ptr<MediaHttpServer> server_;
  int port_ = 0;
  std::string token_path_;  // "/TOKEN/"
};

TEST_F(MediaHttpTest, ServesTheMainViewOnly) {
  const std::string file = test::http::percent_encode(small_);
  // Searching backwards from position 0 can only match at the start, which makes this a prefix
  // check.
  EXPECT_EQ(server_->base_url().rfind("http://127.0.0.1:" + std::to_string(port_) + "/", 0), 0u);
  // Two slashes and 32 hex digits.
  EXPECT_EQ(token_path_.size(), 34u) << "a 128-bit token in hex";

  EXPECT_EQ(get(token_path_ + file).status, 200);
  std::string wrong = token_path_;
  // Swaps the first digit for a different one and keeps the length, so only the value is wrong.
  wrong[1] = wrong[1] == 'a' ? 'b' : 'a';
  EXPECT_EQ(get(wrong + file).status, 403);
  EXPECT_EQ(get("/" + file).status, 403);
  EXPECT_EQ(get(token_path_ + test::http::percent_encode((tmp_.path() / "x.mp4").string())).status, 403);
  // The right token is not enough, because the Host header must also name this server. A different
  // port, a foreign name and no Host header at all are each refused.
  for (const char* host : {"Host: localhost:1\r\n", "Host: evil.example\r\n", ""}) {
    SCOPED_TRACE(host);
    const auto r = test::http::request(port_, "GET", token_path_ + file, host);
    EXPECT_EQ(r.status, 403);
  }
  EXPECT_EQ(get(token_path_ + file, {}, "POST").status, 405);
}

// Without a range the route sends the whole file with status 200, where the serving function
// called directly would cut it at 8388608 bytes and answer 206. With a range the limit applies
// here too.
TEST_F(MediaHttpTest, StreamsWholeFilesAndCutsRanges) {
  const std::string file = token_path_ + test::http::percent_encode(nine_);
  const auto whole = get(file);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("content-length"), "9437184");
  EXPECT_EQ(whole.header("content-range"), "");
  EXPECT_EQ(whole.body.size(), 9437184u);
  EXPECT_EQ(whole.body[9437183], static_cast<char>('a' + 9437183 % 26));

  const auto ranged = get(file, "Range: bytes=100-\r\n");
  EXPECT_EQ(ranged.status, 206);
  // The last byte is 100 + 8388608 - 1 = 8388707.
  EXPECT_EQ(ranged.header("content-range"), "bytes 100-8388707/9437184");
  EXPECT_EQ(ranged.body, whole.body.substr(100, 8388608));

  // The first offset past the end equals the file size, so there is no byte left to send.
  const auto past = get(file, "Range: bytes=9437184-\r\n");
  EXPECT_EQ(past.status, 416);
  EXPECT_EQ(past.header("content-range"), "bytes */9437184");

  const auto head = get(file, {}, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), "9437184");
}

TEST_F(MediaHttpTest, KeepsTheConnectionForTheNextRange) {
  const int fd = test::http::connect_loopback(port_);
  ASSERT_GE(fd, 0);
  const std::string target = token_path_ + test::http::percent_encode(small_);
  const std::string req = "GET " + target + " HTTP/1.1\r\n" + test::http::host_header(port_);
  // Both requests leave before any reply is read, so the server has to keep the connection open
  // and answer them in order.
  test::http::send_all(fd, req + "Range: bytes=0-1\r\n\r\n" + req + "Range: bytes=2-3\r\n\r\n");
  std::size_t used = 0;
  std::vector<test::http::Reply> replies;
  // The whole buffer is parsed again from its start on each call, so the list is cleared first;
  // otherwise the first reply would be counted twice.
  test::http::recv_until(
      fd,
      [&](const std::string& b) {
        std::string rest = b;
        replies.clear();
        while (true) {
          auto r = test::http::parse_reply(rest, used);
          // Zero bytes used means that the rest does not hold a complete reply yet.
          if (!used) break;
          replies.push_back(r);
          rest.erase(0, used);
        }
        return replies.size() == 2;
      },
      std::chrono::seconds(10));
  ::close(fd);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].body, "ab");
  EXPECT_EQ(replies[1].body, "cd");
}

}  // namespace
}  // namespace qv::media
