#include "update/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "api/http.h"
#include "api/transport.h"
#include "config/config.h"
#include "runtime/files.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "error/app_error.h"
#include "update/minisign.h"
#include "update/process.h"
#include "update/semver.h"

namespace qv::update {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kManifestLimit = 1 << 20;
constexpr long kManifestTimeoutMs = 30000;
constexpr auto kStallLimit = std::chrono::seconds(60);
// Progress is coalesced: the page needs a moving bar, not one event per network read.
constexpr std::uint64_t kProgressBytes = 256 * 1024;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

std::shared_ptr<spdlog::logger> logger() { return log::get("update"); }

std::string mib(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB"; }

AppError too_large(std::uint64_t cap) { return AppError::msg("the update is larger than the " + mib(cap) + " limit"); }

std::string last_line(const std::string& output) {
  const std::string_view t = runtime::trim(output, runtime::kSpaceAndLineEnds);
  const auto nl = t.find_last_of('\n');
  return std::string(nl == std::string_view::npos ? t : runtime::trim(t.substr(nl + 1), runtime::kSpaceAndLineEnds));
}

SemVer version_or_throw(const std::string& text, const char* what) {
  auto v = parse_semver(text);
  if (!v) throw AppError::msg(std::string(what) + " \"" + text + "\" is not a semantic version");
  return *v;
}

// The package's file name: the last segment of the URL's path, a plain name ending in ".deb".
std::string package_file_name(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  const auto slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  bool ok = name.size() > 4 && name.compare(name.size() - 4, 4, ".deb") == 0 && name[0] != '.' && name[0] != '-';
  for (char c : name)
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                c == '-' || c == '+' || c == '~');
  if (!ok) throw AppError::msg("the update download address does not name a .deb package");
  return name;
}

// Whether a folder on the way to a download keeps what is inside it from other users: it is this
// user's or root's and no one else may write to it, or it is root's with the sticky bit (as /tmp
// is), where others may add entries but not rename or remove ours.
bool keeps_others_out(const struct stat& st) {
  if (!S_ISDIR(st.st_mode) || (st.st_uid != ::geteuid() && st.st_uid != 0)) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0);
}

// A download root that cannot hold downloads. One that is merely open to others (as ~/.cache is
// under umask 002, group-writable by the user's own group) gives way to another place; one on the
// way through another user's folder is refused outright.
struct FolderRefused {
  AppError error;
  bool theirs;  // the folder, or one on the way to it, belongs to another user
};

bool of_another_user(const struct stat& st) { return st.st_uid != ::geteuid() && st.st_uid != 0; }

FolderRefused unsafe_folder(const fs::path& root, const fs::path& folder, const struct stat& st) {
  return {AppError::msg("the update folder " + root.string() + " is not safe: another user can change " +
                        folder.string()),
          of_another_user(st)};
}

// Checks every folder of `path`, which has no links, from the top down.
void check_folders(const fs::path& root, const fs::path& path) {
  fs::path at;
  for (const auto& part : path) {
    at /= part;
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) throw AppError::io_errno(errno);
    if (!keeps_others_out(st)) throw unsafe_folder(root, at, st);
  }
}

// `root` made where missing (0700), as a path without links, once every folder from the top down
// to it has been seen to keep other users out; the last one must be this user's and is made 0700.
// Each folder is checked before anything inside it is looked at, so what was checked cannot be
// changed afterwards by anyone but this user and root. Throws FolderRefused, or AppError.
fs::path private_root(const fs::path& root) {
  if (!root.is_absolute()) throw AppError::msg("the update folder " + root.string() + " is not an absolute path");
  fs::path at = "/";
  check_folders(root, at);
  std::vector<fs::path> parts;
  for (const auto& part : root.relative_path())
    if (!part.empty() && part != ".") parts.push_back(part);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const fs::path& part = parts[i];
    if (part == "..") {
      at = at.parent_path();
      continue;
    }
    const fs::path next = at / part;
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) {
      if (errno != ENOENT) throw AppError::io_errno(errno);
      if (::mkdir(next.c_str(), 0700) != 0 && errno != EEXIST) throw AppError::io_errno(errno);
      if (::lstat(next.c_str(), &st) != 0) throw AppError::io_errno(errno);
      // The umask may have taken rights from the user too; the folder above keeps others out.
      if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0777) != 0700) {
        if (::chmod(next.c_str(), 0700) != 0) throw AppError::io_errno(errno);
        st.st_mode = (st.st_mode & ~07777) | 0700;
      }
    }
    if (S_ISLNK(st.st_mode)) {
      // The link sits in a folder already checked; where it leads is checked from the top.
      std::error_code ec;
      const fs::path target = fs::canonical(next, ec);
      if (ec) throw AppError::msg("the update folder " + root.string() + " cannot be reached: " + ec.message());
      check_folders(root, target);
      at = target;
    } else {
      // The last one must be this user's, checked below.
      if (i + 1 < parts.size() && !keeps_others_out(st)) throw unsafe_folder(root, next, st);
      at = next;
    }
  }
  struct stat st {};
  if (::lstat(at.c_str(), &st) != 0) throw AppError::io_errno(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    throw FolderRefused{AppError::msg("the update folder " + root.string() + " is not a private folder of this user"),
                        of_another_user(st)};
  if ((st.st_mode & 077) != 0 && ::chmod(at.c_str(), 0700) != 0) throw AppError::io_errno(errno);
  return at;
}

// A fresh folder that only this user can enter, removed with everything in it at the end: inside
// the download root, else inside the fallback root, else directly under /tmp. Refused only when
// none of them is private, or when a root leads through another user's folder.
class PrivateFolder {
 public:
  explicit PrivateFolder(const UpdateSettings& settings) {
    std::optional<AppError> first;
    for (const fs::path* root : {&settings.download_root, &settings.fallback_root}) {
      if (root->empty()) continue;
      try {
        make(private_root(*root) / "download-XXXXXX");
        return;
      } catch (const FolderRefused& refused) {
        if (refused.theirs) throw refused.error;
        logger()->warn("{}: the download goes elsewhere", refused.error.what());
        if (!first) first = refused.error;
      }
    }
    try {
      check_folders("/tmp", "/tmp");
    } catch (const FolderRefused& refused) {
      throw first ? *first : refused.error;
    }
    make("/tmp/" + std::string(config::kAppIdentifier) + "-XXXXXX");
  }
  ~PrivateFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  void make(const fs::path& pattern) {
    std::string tmpl = pattern.string();
    if (!::mkdtemp(tmpl.data())) throw AppError::io_errno(errno);
    path_ = tmpl;
  }

  fs::path path_;
};

// The install is handed a path, so that path must still name the very file written and checked.
void ensure_still_named(const fs::path& package, int written) {
  struct stat ours {};
  struct stat named {};
  if (::fstat(written, &ours) != 0) throw AppError::io_errno(errno);
  if (::lstat(package.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_dev != ours.st_dev ||
      named.st_ino != ours.st_ino || named.st_size != ours.st_size)
    throw AppError::msg("the update package was changed before it could be installed");
}

OJson started_event(std::optional<std::uint64_t> length) {
  OJson data = OJson::object();
  if (length) data["contentLength"] = *length;
  return OJson{{"event", "Started"}, {"data", data}};
}
OJson progress_event(std::uint64_t chunk) { return OJson{{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}}; }
OJson finished_event() { return OJson{{"event", "Finished"}}; }

}  // namespace

OJson UpdateInfo::to_json() const {
  OJson out = OJson::object();
  out["version"] = version;
  out["currentVersion"] = current_version;
  out["notes"] = notes ? OJson(*notes) : OJson(nullptr);
  out["date"] = date ? OJson(*date) : OJson(nullptr);
  return out;
}

std::optional<AvailableUpdate> parse_manifest(std::string_view body, const std::string& platform) {
  try {
    const Json doc = types::parse_strict(body);
    types::ObjectReader manifest(doc, "Manifest");
    AvailableUpdate update;
    update.info.version = manifest.req_text("version");
    if (!parse_semver(update.info.version))
      throw AppError::msg("the update manifest is invalid: version \"" + update.info.version +
                          "\" is not a semantic version");
    update.info.notes = manifest.opt_text("notes");
    update.info.date = manifest.opt_text("pub_date");
    const Json& platforms = manifest.required("platforms");
    if (!platforms.is_object()) types::throw_invalid_type(platforms, "a map of platforms");
    const auto it = platforms.find(platform);
    if (it == platforms.end()) return std::nullopt;
    types::ObjectReader entry(*it, "Platform");
    update.url = entry.req_text("url");
    update.signature = entry.req_text("signature");
    return update;
  } catch (const types::JsonReadError& e) {
    throw AppError::msg(std::string("the update manifest is invalid: ") + e.what());
  }
}

Updater::Updater(UpdateSettings settings) : settings_(std::move(settings)) {
  api::TransportOptions options;
  options.proxies = api::ProxySettings::from_env();
  options.max_idle_connections = 2;
  http_ = std::make_unique<api::Transport>(std::move(options));
}

Updater::~Updater() = default;

std::optional<AvailableUpdate> Updater::check() {
  if (!settings_.enabled()) {
    logger()->info("update check skipped: no public key is configured");
    return std::nullopt;
  }
  parse_public_key(settings_.pubkey);
  const SemVer current = version_or_throw(settings_.current_version, "this build's version");
  if (!api::is_transfer_url_allowed(settings_.endpoint))
    throw AppError::msg("the update address is not an HTTPS address");

  api::Request request;
  request.url = settings_.endpoint;
  request.headers = {{"Accept", "application/json"}};
  request.timeout_ms = kManifestTimeoutMs;
  api::TransferHooks hooks;
  std::string body;
  bool over = false;
  hooks.on_body = [&](const char* data, std::size_t size) {
    if (body.size() + size > kManifestLimit) return !(over = true);
    body.append(data, size);
    return true;
  };
  api::Response response;
  try {
    response = http_->send(request, hooks);
  } catch (const AppError&) {
    if (over) throw AppError::msg("the update manifest is too large");
    throw;
  }
  // 204: the host has nothing to offer.
  if (response.status == 204) return std::nullopt;
  if (response.status != 200)
    throw AppError::msg("the update check failed: HTTP " + std::to_string(response.status));

  auto update = parse_manifest(body, settings_.platform);
  std::lock_guard lock(mutex_);
  last_.reset();
  if (!update) {
    logger()->info("update manifest lists no package for {}", settings_.platform);
    return std::nullopt;
  }
  if (*parse_semver(update->info.version) <= current) return std::nullopt;
  update->info.current_version = settings_.current_version;
  logger()->info("update available: {} (running {})", update->info.version, settings_.current_version);
  last_ = update;
  return update;
}

void Updater::download_and_install(const ProgressFn& progress, const std::atomic<bool>* cancel) {
  std::optional<AvailableUpdate> update;
  {
    std::lock_guard lock(mutex_);
    update = last_;
  }
  if (!update) throw AppError::msg("no update is available");
  download_and_install(*update, progress, cancel);
}

void Updater::download_and_install(const AvailableUpdate& update, const ProgressFn& progress,
                                   const std::atomic<bool>* cancel) {
  // Everything that can be refused before the download is refused first.
  if (!settings_.enabled()) throw AppError::msg("updates are not configured in this build");
  const PublicKey key = parse_public_key(settings_.pubkey);
  const SemVer offered = version_or_throw(update.info.version, "the offered version");
  if (offered <= version_or_throw(settings_.current_version, "this build's version"))
    throw AppError::msg("version " + update.info.version + " is not newer than the running " + settings_.current_version);
  if (!api::is_transfer_url_allowed(update.url)) throw AppError::msg("the update download address is not an HTTPS address");
  const std::string file_name = package_file_name(update.url);
  std::string signature_text;
  if (!base64_decode(runtime::trim(update.signature, runtime::kSpaceAndLineEnds), signature_text))
    throw AppError::msg("the update signature is malformed");
  const Signature signature = parse_signature(signature_text);
  if (signature.key_id != key.key_id) throw AppError::msg("the update is signed by an unknown key");
  if (settings_.install_command.empty()) throw AppError::msg("no install command is configured");

  PrivateFolder folder(settings_);
  const fs::path package = folder.path() / file_name;
  // Kept open to the end: the checks read this file, not whatever the name may later lead to.
  runtime::Fd out(::open(package.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) throw AppError::io_errno(errno);

  const std::uint64_t cap = settings_.max_package_bytes;
  std::uint64_t received = 0;
  std::uint64_t pending = 0;
  std::optional<std::uint64_t> length;
  bool over = false;
  int write_error = 0;
  auto last_emit = Clock::now();
  auto last_growth = Clock::now();
  std::uint64_t seen_at_tick = 0;
  // libcurl's own limit averages over a few seconds, so bursts a little under a minute apart keep
  // it quiet for good: the floor of the application's other downloads is judged here as well, over
  // every whole window once the body arrives.
  api::SpeedFloor floor(settings_.low_speed_bytes, settings_.low_speed_window);
  bool answered = false;
  const auto emit = [&](const OJson& event) {
    if (progress) progress(event);
  };

  api::Request request;
  request.url = update.url;
  api::TransferHooks hooks;
  hooks.cancel = cancel;
  hooks.low_speed_bytes = settings_.low_speed_bytes;
  hooks.low_speed_window = settings_.low_speed_window;
  hooks.on_headers = [&](int status, const api::Headers& headers) {
    if (status != 200) throw AppError::msg("the update download failed: HTTP " + std::to_string(status));
    if (const auto announced = api::content_length(headers)) length = *announced;
    if (length && *length > cap) throw too_large(cap);
    answered = true;
    floor.restart(received, api::SpeedFloor::Clock::now());
    emit(started_event(length));
  };
  hooks.on_body = [&](const char* data, std::size_t size) {
    if (received + size > cap) return !(over = true);
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = ::write(out.get(), data + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        write_error = n < 0 ? errno : EIO;
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    received += size;
    pending += size;
    const auto now = Clock::now();
    if (pending >= kProgressBytes || now - last_emit >= kProgressInterval) {
      emit(progress_event(pending));
      pending = 0;
      last_emit = now;
    }
    return true;
  };
  hooks.on_tick = [&] {
    const auto now = Clock::now();
    if (answered && settings_.low_speed_bytes > 0 && floor.too_slow(received, now))
      throw AppError::http("transfer stalled: " + api::speed_floor_text(floor), AppError::HttpFailure::Timeout);
    if (received != seen_at_tick) {
      seen_at_tick = received;
      last_growth = now;
    } else if (now - last_growth >= kStallLimit) {
      throw AppError::msg("the update download stalled");
    }
  };
  try {
    http_->send(request, hooks);
  } catch (const AppError& e) {
    if (over) throw too_large(cap);
    if (write_error) throw AppError::io_errno(write_error);
    if (e.kind() == AppError::Kind::Msg || e.kind() == AppError::Kind::Io) throw;
    throw AppError::msg(std::string("the update download failed: ") + e.what());
  }
  if (length && received != *length) throw AppError::msg("the update download was cut short");
  if (::fsync(out.get()) != 0) throw AppError::io_errno(errno);
  if (pending > 0) emit(progress_event(pending));
  emit(finished_event());

  verify_file(key, signature, out.get(), file_name);
  if (::lseek(out.get(), 0, SEEK_SET) != 0) throw AppError::io_errno(errno);
  const ProcessResult fields = run_process({"dpkg-deb", "--field", "/dev/stdin", "Version"}, out.get());
  const std::string package_version(runtime::trim(fields.output, runtime::kSpaceAndLineEnds));
  if (fields.exit_code != 0 || package_version.empty()) throw AppError::msg("the update package cannot be read");
  if (package_version != update.info.version)
    throw AppError::msg("the update package is version " + package_version + ", not the offered " + update.info.version);

  ensure_still_named(package, out.get());
  std::vector<std::string> argv = settings_.install_command;
  argv.push_back(package.string());
  logger()->info("installing update {} with {}", update.info.version, settings_.install_command.front());
  const ProcessResult installed = run_process(argv);
  if (installed.exit_code == 0) {
    logger()->info("update {} installed", update.info.version);
    return;
  }
  // pkexec: 126 when the password dialog was dismissed, 127 when not authorised.
  if (settings_.install_command.front() == "pkexec" && installed.exit_code == 126)
    throw AppError::msg("installing the update was cancelled");
  if (settings_.install_command.front() == "pkexec" && installed.exit_code == 127)
    throw AppError::msg("installing the update was not authorised");
  const std::string detail = last_line(installed.output);
  throw AppError::msg("installing the update failed: " +
                      (detail.empty() ? (installed.signal ? "ended by signal " + std::to_string(installed.signal)
                                                          : "exit status " + std::to_string(installed.exit_code))
                                      : detail));
}

}  // namespace qv::update
