/*
 * Scans real folders made in temporary directories and checks which files are listed, in what
 * order, with what sizes, and what is passed over. Because a file system may list a folder in any
 * order, the order tests compare the scan with a plain recursive walk of the same tree, while
 * others compare sets or use trees with one possible order. The last tests tie the scan's JSON
 * text to its records and check how invalid UTF-8 is made printable. Fixture trees must be
 * complete before either walk starts, or the two could see different listings.
 */
#include "ingest/scan.h"

#include <sys/stat.h>

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "fixtures.h"
#include "support/host_process.h"

namespace fs = std::filesystem;
using qv::ingest::scan_paths;
using qv::test::TempDir;
using qv::test::write_file;

namespace {

std::vector<std::string> paths_of(const std::vector<qv::types::StagedFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.path);
  return out;
}

// What the walk must produce: importable regular files, depth first and pre-order, each folder in
// the order the file system lists it, links not followed.
void reference_walk(const fs::path& dir, std::vector<std::string>& out) {
  for (const auto& e : fs::directory_iterator(dir)) {
    // This check has to come first: is_directory and is_regular_file follow links, so a link to a
    // folder would otherwise be entered and a link to a photo listed.
    if (e.is_symlink()) continue;
    // Recursing on the spot, instead of collecting folders for later, puts a folder's files
    // exactly where the folder stood among its siblings.
    if (e.is_directory()) reference_walk(e.path(), out);
    else if (e.is_regular_file() && qv::ingest::importable_ext(e.path().filename().string())) out.push_back(e.path());
  }
}

}  // namespace

// The table fixes that the extension is what follows the last dot, in lower case, so "x.tar.nef"
// is a raw. A name that is only a dot and an extension, such as ".jpg", has none, while
// ".hidden.jpg" does.
TEST(StagedFromPath, NamesAndExtensions) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* ext;  // nullptr: not a candidate
    const char* media_type;
  } cases[] = {
      {"IMG_0001.JPG", "jpg", "photo"}, {"a.jpeg", "jpeg", "photo"},  {"shot.Png", "png", "photo"},
      {"clip.MOV", "mov", "video"},     {"clip.m4v", "m4v", "video"},  {"raw.CR3", "cr3", "raw"},
      {"raw.3fr", "3fr", "raw"},        {"x.tar.nef", "nef", "raw"},   {".hidden.jpg", "jpg", "photo"},
      {"..twice.dng", "dng", "raw"},    {".jpg", nullptr, nullptr},    {"noext", nullptr, nullptr},
      {"notes.txt", nullptr, nullptr},  {"photo.", nullptr, nullptr},  {"a.heic", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const fs::path p = dir / c.name;
    write_file(p, 1234);
    auto got = qv::ingest::staged_from_path(p);
    if (!c.ext) {
      EXPECT_FALSE(got) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->path, p.string());
    EXPECT_EQ(got->name, c.name);
    EXPECT_EQ(got->ext, c.ext) << c.name;
    EXPECT_EQ(got->media_type, c.media_type) << c.name;
    EXPECT_EQ(got->size_bytes, 1234u);
  }
  // A candidate whose metadata cannot be read is still listed, with size 0.
  auto missing = qv::ingest::staged_from_path((dir / "gone.jpg").string());
  // The path was never created, so the name alone makes it a candidate.
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->size_bytes, 0u);
}

TEST(ScanPaths, WalksNestedFoldersDepthFirstInListingOrder) {
  TempDir dir;
  const fs::path root = dir / "card";
  for (const char* f : {"a.jpg", "b.txt", "DCIM/100/c.CR2", "DCIM/100/d.jpg", "DCIM/e.mp4", "DCIM/101/f.nef",
                        "z.png", ".trash/g.jpg", "MISC/notes"})
    write_file(root / f);
  std::vector<std::string> expected;
  reference_walk(root, expected);
  // Nine files are written, and "b.txt" and "MISC/notes" do not count, which leaves seven; the one
  // in the hidden ".trash" folder does count. The fixed number also keeps two empty lists from
  // passing as equal below.
  ASSERT_EQ(expected.size(), 7u);

  auto got = scan_paths({root.string()});
  EXPECT_EQ(paths_of(got), expected);
  // 3 bytes is the default size that write_file gives.
  for (const auto& f : got) EXPECT_EQ(f.size_bytes, 3u);

  // A trailing separator joins without doubling it.
  auto slashed = scan_paths({root.string() + "/"});
  ASSERT_EQ(slashed.size(), expected.size());
  EXPECT_EQ(slashed[0].path.find("//"), std::string::npos);
}

TEST(ScanPaths, LargeWalksKeepOrderAndEachFilesOwnSize) {
  // Enough files over several folders that sizes are read on more than one thread.
  TempDir dir;
  const fs::path root = dir / "card";
  // Sizes run through 0 to 96 and start at a different point in each folder, so a size stored with
  // the wrong file is likely to show: file 1 of F0 has 1 byte, file 1 of F1 has 301 % 97 = 10.
  // Every fifth file is an .xmp, which leaves 240 .jpg files in each folder.
  for (int f = 0; f < 4; ++f)
    for (int i = 0; i < 300; ++i)
      write_file(root / ("F" + std::to_string(f)) / (std::to_string(i) + (i % 5 ? ".jpg" : ".xmp")), (f * 300 + i) % 97);
  std::vector<std::string> expected;
  reference_walk(root, expected);
  const auto got = scan_paths({root.string()});
  ASSERT_EQ(paths_of(got), expected);
  for (const auto& file : got) EXPECT_EQ(file.size_bytes, fs::file_size(file.path)) << file.path;
}

TEST(ScanPaths, GivenPathsInOrderMissingSkippedDuplicatesKept) {
  TempDir dir;
  write_file(dir / "in/one.jpg");
  write_file(dir / "loose.JPG");
  write_file(dir / "loose.txt");
  EXPECT_TRUE(scan_paths({}).empty());

  // "in/one.jpg" is reached twice, once through its folder and once by its own path, and both
  // entries are expected.
  auto got = scan_paths({(dir / "loose.JPG").string(), (dir / "nope").string(), (dir / "loose.txt").string(),
                         (dir / "in").string(), (dir / "in/one.jpg").string()});
  EXPECT_EQ(paths_of(got), (std::vector<std::string>{(dir / "loose.JPG").string(), (dir / "in/one.jpg").string(),
                                                     (dir / "in/one.jpg").string()}));
  EXPECT_EQ(got[0].ext, "jpg");
  EXPECT_EQ(got[0].name, "loose.JPG");
}

TEST(ScanPaths, LinksInsideAreSkippedLinksGivenAreFollowed) {
  TempDir dir;
  write_file(dir / "elsewhere/target.jpg", 77);
  write_file(dir / "elsewhere/sub/deep.jpg");
  write_file(dir / "card/real.jpg");
  // Both links lead outside "card", so following either would add a second entry to the scan of
  // that folder.
  fs::create_symlink(dir / "elsewhere/target.jpg", dir / "card/link.jpg");
  fs::create_symlink(dir / "elsewhere/sub", dir / "card/linkdir");
  fs::create_symlink(dir / "card", dir / "card-link");

  EXPECT_EQ(paths_of(scan_paths({(dir / "card").string()})),
            std::vector<std::string>{(dir / "card/real.jpg").string()});
  // A link given directly is scanned under its own path with its target's size.
  auto direct = scan_paths({(dir / "card/link.jpg").string()});
  ASSERT_EQ(direct.size(), 1u);
  // The path stays that of the link although the size is the target's: 77 bytes, not the default
  // 3, which tells the two files apart.
  EXPECT_EQ(direct[0].path, (dir / "card/link.jpg").string());
  EXPECT_EQ(direct[0].size_bytes, 77u);
  // A given folder that is a link is entered; paths stay under the link.
  EXPECT_EQ(paths_of(scan_paths({(dir / "card-link").string()})),
            std::vector<std::string>{(dir / "card-link/real.jpg").string()});
}

TEST(ScanPaths, UnreadableFoldersAreSkippedAndTheWalkGoesOn) {
  TempDir dir;
  write_file(dir / "card/a.jpg");
  write_file(dir / "card/locked/b.jpg");
  write_file(dir / "card/z/c.jpg");
  ::chmod((dir / "card/locked").c_str(), 0);
  // Declared outside the lambda because the scan runs on another thread; that thread is joined
  // before the call returns, so reading the result afterwards needs no lock.
  std::vector<qv::types::StagedFile> got;
  qv::test::run_without_permission_bypass([&] { got = scan_paths({(dir / "card").string()}); });
  ::chmod((dir / "card/locked").c_str(), 0755);
  // A set, since "a.jpg" and the folder "z" may be listed in either order. Finding "c.jpg" shows
  // that the walk went on to the locked folder's sibling.
  std::set<std::string> names;
  for (const auto& f : got) names.insert(f.name);
  EXPECT_EQ(names, (std::set<std::string>{"a.jpg", "c.jpg"}));
}

TEST(ScanPaths, NamesThatAreNotUtf8AreSkippedWithALogLine) {
  TempDir dir;
  write_file(dir / "card/ok.jpg");
  write_file(dir / "card/bad\xff.jpg");
  // Here the folder's own name is invalid, so the whole folder is passed over: the log line names
  // the folder, and the file inside is not listed despite its valid name.
  write_file(dir / "card/dir\xfe/inner.jpg");
  qv::test::LogCapture logs("ingest");
  auto got = scan_paths({(dir / "card").string()});
  EXPECT_EQ(paths_of(got), std::vector<std::string>{(dir / "card/ok.jpg").string()});
  // The bytes EF BF BD are U+FFFD, the replacement character, which keeps the log line itself
  // valid UTF-8.
  EXPECT_TRUE(logs.contains("bad\xEF\xBF\xBD.jpg: its name is not valid UTF-8"));
  EXPECT_TRUE(logs.contains("dir\xEF\xBF\xBD: its name is not valid UTF-8"));
}

TEST(ScanPaths, DeepTreesOutlastTheOpenFolderLimit) {
  TempDir dir;
  fs::path p = dir / "card";
  // Each level holds one file and the next folder, so the walk must come through all 120 levels to
  // find every file.
  for (int depth = 0; depth < 120; ++depth) {
    p /= "d";
    write_file(p / "x.jpg");
  }
  // Files sit beside each next level; either order of the two is a valid listing, so compare sets.
  auto got = scan_paths({(dir / "card").string()});
  EXPECT_EQ(got.size(), 120u);
  std::set<std::string> unique;
  for (const auto& f : got) unique.insert(f.path);
  // With the count above, 120 distinct paths mean that no level was lost and none was listed
  // twice.
  EXPECT_EQ(unique.size(), 120u);
}

TEST(ScanPaths, AnswerTextIsTheRecordsText) {
  // Names that escape or are not ASCII, upper-case extensions, files given directly (one not
  // importable, one missing), a folder given twice, and enough files for the threaded size reads.
  TempDir dir;
  const fs::path root = dir / "card \"A\"";
  for (const char* f : {"a \"q\".JPG", "back\\slash.nef", "tab\there.mp4", "new\nline.CR3", "caf\xc3\xa9.jpg",
                        "\xf0\x9f\x93\xb7.MOV", "skip.txt", "sub/deeper/x.dng"})
    write_file(root / f, 11);
  // Sizes run from 0 to 699, so the text is compared with numbers of one, two and three digits.
  for (int i = 0; i < 700; ++i) write_file(root / ("many" + std::to_string(i % 3)) / (std::to_string(i) + ".jpg"), i);
  write_file(dir / "loose.PNG", 5);
  write_file(dir / "loose.txt", 5);
  const std::vector<std::string> given = {root.string(), (dir / "loose.PNG").string(), (dir / "loose.txt").string(),
                                          (dir / "missing.jpg").string(), root.string() + "/"};
  // Starting with text already in the string shows that the writer appends and does not clear what
  // the caller has put there.
  std::string text = "[1,";
  qv::ingest::write_scan_json(given, text);
  const auto records = scan_paths(given);
  // The folder yields 700 numbered files and 7 of the 8 named ones, as "skip.txt" is left out. It
  // is given twice, the second time with a trailing slash, and "loose.PNG" adds one: 2 * 707 + 1 =
  // 1415.
  EXPECT_EQ(records.size(), 2 * 707u + 1);
  EXPECT_EQ(text, "[1," + qv::app::to_text(qv::types::to_json_array(records)));
  std::string empty;
  qv::ingest::write_scan_json({}, empty);
  // No paths still give a complete JSON array, not an empty string.
  EXPECT_EQ(empty, "[]");
}

TEST(PathText, ReplacesInvalidSequences) {
  EXPECT_EQ(qv::ingest::path_text("/a/caf\xc3\xa9.jpg"), "/a/caf\xc3\xa9.jpg");
  EXPECT_EQ(qv::ingest::path_text("/a/b\xff.jpg"), "/a/b\xEF\xBF\xBD.jpg");
  // E2 82 is a valid but cut-off start of a three-byte character, so the two bytes together become
  // one replacement.
  EXPECT_EQ(qv::ingest::path_text("x\xe2\x82"), "x\xEF\xBF\xBD");
  // After E0 the next byte must be at least A0, so 80 cannot continue it; each byte is invalid by
  // itself and gets its own replacement.
  EXPECT_EQ(qv::ingest::path_text("x\xe0\x80.jpg"), "x\xEF\xBF\xBD\xEF\xBF\xBD.jpg") << "one per maximal ill-formed subpart";
}
