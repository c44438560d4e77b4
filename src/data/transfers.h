#pragma once
// The management commands that move files: the gallery theme and event covers, downloads into a
// folder of the user's with the download figures, ZIP exports, imports from cloud links and the
// camera-ingest root certificate.
//
// Destination folders must be absolute and exist; nothing is created for them. A download is
// streamed into a temporary file in that folder and renamed into place under a free name, so no
// file is ever replaced and nothing half-written is left behind. Names proposed by the platform
// or the page become plain file names first. Like every command of the module these keep no
// state; one call handles its files strictly one after the other, and two calls run side by side.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "types/json.h"

namespace qv::app { class Dispatcher; }
namespace qv::api { class ApiClient; }

namespace qv::data {

struct TransferTimings {
  // Least time between the starts of two download-allowance checks of one call.
  std::chrono::milliseconds allowance_interval{2100};
};

// Registers the commands of this header; data::register_commands calls it with the defaults.
void register_transfer_commands(app::Dispatcher& dispatcher, const TransferTimings& timings = {});

// One file chosen in the page for download.
struct DownloadItem {
  std::int64_t media_id = 0;
  std::string url;
  std::string filename;
};

// An item from an object with these keys (others ignored) or from an array of exactly the three
// values in this order; the `items` argument as a list of them. Throw types::JsonReadError.
DownloadItem read_download_item(const Json& v);
std::vector<DownloadItem> read_download_items(const Json& v);

// A plain file name from a proposed one: control and bidirectional formatting characters dropped,
// only what follows the last "/" or "\", white space trimmed, leading dots dropped; "download"
// when nothing is left; a name longer than kMaxFileNameBytes shortened, keeping its extension.
inline constexpr std::size_t kMaxFileNameBytes = 200;
std::string sanitize_filename(std::string_view name);

// The failure text of a download loop stopped by a 429: "backend 429: " and the answer's JSON
// (a text body wrapped as {"detail": text}) with saved, failed and requested added to its
// `detail` object, else beside `detail` at the top level; a JSON value that is not an object is
// written back without them. Keys sorted, compact.
std::string quota_stop_error(const std::string& body, std::uint32_t saved, std::uint32_t failed,
                             std::uint64_t requested);

// The folder a command writes into. Throws AppError::Msg unless it is absolute and an existing
// folder; with `may_be_missing` only the absolute path and, when it exists, its being a folder are
// checked (the command makes the folder).
std::filesystem::path destination_folder(const std::string& dest_dir, bool may_be_missing = false);

// The extension of a path's last component (after its last period, which must not be the
// component's first character); empty when there is none.
std::string cover_extension(std::string_view path);

// PUT of a local file to a presigned URL, streamed in chunks under the stall guard, with the
// content type of its extension. No session goes along. Throws AppError::Msg with the file's own
// texts ("Unsupported cover format: {}", "Couldn't open {}: {}", "Couldn't stat {}: {}"), else the
// transfer's AppError; a refusal of the storage is AppError::Backend.
void put_cover_file(api::ApiClient& api, const std::string& upload_url, const std::string& file_path);

// The two requests that start platform jobs: POST with the session; a refusal of any status (403
// included) is AppError::Backend whose body carries `retry_after_seconds` from a Retry-After of
// whole, non-negative seconds.
Json export_zip_start(api::ApiClient& api, const std::string& event_id, const std::vector<std::int64_t>& media_ids,
                      const std::string& size);
Json import_from_link(api::ApiClient& api, const std::string& event_id, const std::string& url);

}  // namespace qv::data
