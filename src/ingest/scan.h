#pragma once
// Scans of the paths the user picked: folders are walked recursively, files are taken as given.
// Only file-system metadata is read, never content. Paths keep the form they were given in (not
// made absolute, not resolved). Names that are not valid UTF-8 are skipped with a WARN line rather
// than mangled into a path that names no file. The functions keep no state and may run on any
// thread at once.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/records.h"

namespace qv::ingest {

// A path as text for the catalog, the page and log lines: runtime::lossy_utf8.
std::string path_text(std::string_view raw);

// The normalised (lower-case) extension of a last path component, when it is one the import
// takes. A name whose only dot is its first character has no extension.
std::optional<std::string> importable_ext(std::string_view name);

// The last component of a path ("" for none).
std::string_view last_component(std::string_view path);

// One candidate for staging; none when the extension is missing or not importable. The size comes
// from the metadata with links followed, 0 when it cannot be read.
std::optional<types::StagedFile> staged_from_path(const std::string& path);

// A file that a walk reached. `size` is set for files met inside a folder when the walk was asked
// for sizes (0 when the metadata could not be read); it is unset for paths given directly.
// The visitor may move `path` away (it is not used after the visit); `name` points into it.
struct FoundFile {
  std::string& path;
  std::string_view name;
  std::optional<std::uint64_t> size;
  bool given_directly;
};
using FileVisitor = std::function<void(const FoundFile&)>;

// What a walk could not read: the path (the given one, a folder, or an entry) and the errno.
using WalkFailure = std::function<void(const std::string& path, int err)>;

// Walks one given path. A folder (a link to one counts) is walked depth first, pre-order, each
// folder's entries in the order the file system lists them; its regular files with an importable
// extension are visited; links met inside are neither followed nor taken, unreadable entries are
// skipped. A regular file given directly (links followed) is visited whatever its extension.
// Anything else is skipped. When sizes are wanted, a folder's visits come after its whole walk.
// `failed`, when set, hears of what was skipped because it could not be read: a given path that
// is missing, a folder that cannot be opened or listed (a card pulled, no permission), an entry
// whose type cannot be read. An entry replaced by a link meanwhile is not a failure.
void walk_path(const std::string& given, bool want_size, const FileVisitor& visit,
               const WalkFailure& failed = nullptr);

// The stage scan: every importable file under the given paths, in walk order. Duplicates are kept.
std::vector<types::StagedFile> scan_paths(const std::vector<std::string>& paths);
// The same scan appended to `out` as the page's answer, a JSON array of StagedFile: exactly the
// text of scan_paths' records, written as the walk visits the files, with no records in between.
void write_scan_json(const std::vector<std::string>& paths, std::string& out);

}  // namespace qv::ingest
