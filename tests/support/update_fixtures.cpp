/*
 * Builds signed update material with the minisign and dpkg-deb command-line tools and serves it
 * over a local HTTP server whose download pace a test controls. A test makes a key, builds a
 * package, signs its file, wraps the signature text in a manifest, then hands manifest and package
 * bytes to the host. The host's handlers run on the server's threads while the test changes
 * settings from its own, so they share that state under one mutex, and a condition variable wakes
 * downloads paused at the hold.
 */
#include "update_fixtures.h"

#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace qv::test::update {

std::string read_all(const fs::path& p) {
  // A file that cannot be opened reads as an empty string, not as an error.
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_all(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

std::string run(const std::string& command) {
  std::string out;
  // With standard input at /dev/null, a tool that asks a question meets end of file instead of
  // blocking the test.
  FILE* f = ::popen((command + " </dev/null 2>&1").c_str(), "r");
  if (!f) throw std::runtime_error("popen failed");
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  if (::pclose(f) != 0) throw std::runtime_error(command + " failed: " + out);
  return out;
}

std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

std::string base64(const std::string& bytes) {
  // The encoded length counts a terminating NUL: 3 bytes give 5 here, and the resize below leaves
  // the 4 characters of text.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

Key make_key(const fs::path& dir, const std::string& name) {
  fs::create_directories(dir);
  Key k{dir / (name + ".key"), {}};
  const auto pub = dir / (name + ".pub");
  run("minisign -G -W -p " + quote(pub) + " -s " + quote(k.secret));
  k.setting = base64(read_all(pub));
  return k;
}

fs::path make_deb(const fs::path& dir, const std::string& version, const std::string& file_name,
                  std::size_t payload_bytes, const std::string& program) {
  // Needed before randombytes_buf; a repeated call returns 1, so only a negative result is a
  // failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
  const auto tree = dir / ("tree-" + version);
  fs::create_directories(tree / "DEBIAN");
  fs::create_directories(tree / "usr/bin");
  if (payload_bytes > 0) {
    // Random bytes, so that the package stays as large as asked.
    std::string payload(payload_bytes, '\0');
    randombytes_buf(payload.data(), payload.size());
    fs::create_directories(tree / "usr/share/quorvane-desktop");
    write_all(tree / "usr/share/quorvane-desktop/payload", payload);
  }
  write_all(tree / "DEBIAN/control", "Package: quorvane-desktop\nVersion: " + version +
                                         "\nArchitecture: all\nMaintainer: Test <test@quorvane.test>\n"
                                         "Description: test package\n");
  write_all(tree / "usr/bin/quorvane-desktop",
            program.empty() ? "#!/bin/sh\necho \"Quorvane Desktop " + version + "\"\n" : program);
  // write_all creates a file without execute permission, and the package carries the mode found in
  // the tree.
  fs::permissions(tree / "usr/bin/quorvane-desktop", fs::perms(0755));
  const auto out = dir / file_name;
  run("dpkg-deb --root-owner-group -Zgzip --build " + quote(tree) + " " + quote(out));
  return out;
}

std::string sign(const fs::path& file, const Key& key, const std::string& extra_args) {
  const auto sig = fs::path(file.string() + ".minisig");
  // Clears the result of an earlier signing, so the text read back can only come from this run.
  fs::remove(sig);
  run("minisign -S " + extra_args + " -s " + quote(key.secret) + " -m " + quote(file) + " -x " + quote(sig));
  return read_all(sig);
}

std::string manifest(const std::string& version, const std::string& url, const std::string& signature_text,
                     const std::string& platform) {
  nlohmann::json m = {{"version", version},
                      {"notes", "Faster uploads."},
                      {"pub_date", "2025-03-01T10:00:00Z"},
                      {"platforms", {{platform, {{"url", url}, {"signature", base64(signature_text)}}}}}};
  return m.dump();
}

UpdateHost::UpdateHost() {
  server_.Get("/desktop/latest.json", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu_);
    ++manifest_requests_;
    res.status = manifest_status_;
    if (manifest_status_ == 200) res.set_content(manifest_, "application/json");
  });
  server_.Get(R"(/pkg/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    // Counted before the lookup, so a request answered 404 counts too.
    ++package_requests_;
    const auto it = files_.find(req.matches[1]);
    if (it == files_.end()) {
      res.status = 404;
      return;
    }
    const char* type = "application/vnd.debian.binary-package";
    // Chosen once per request: a hold set after this point does not slow a package already being
    // sent whole.
    if (!chunked_ && !held_) {
      res.set_content(it->second, type);
      return;
    }
    // The content provider runs after this handler has returned and its lock is gone, so it owns a
    // copy; serve() can replace the file meanwhile.
    auto data = std::make_shared<std::string>(it->second);
    // Past the hold, the trickle until released.
    auto next = [this, data](std::size_t offset) -> std::size_t {
      std::unique_lock lock(mu_);
      // The hold is tested only where a piece starts: with a hold at 20000, pieces start at 0 and
      // 16384, and the trickle begins at 32768.
      if (!held_ || offset < hold_at_) return std::min<std::size_t>(16384, data->size() - offset);
      // The wait gives up the mutex, so release() can get in and end the pause early; held_ is
      // then read again to pick the piece size.
      released_cv_.wait_for(lock, trickle_pause_, [this] { return !held_; });
      return std::min<std::size_t>(held_ ? trickle_step_ : 16384, data->size() - offset);
    };
    if (chunked_) {
      res.set_chunked_content_provider(type, [data, next](std::size_t offset, httplib::DataSink& sink) {
        // Without a length the client learns of the end only through done(); this test also keeps
        // next() from subtracting past the size.
        if (offset >= data->size()) {
          sink.done();
          return true;
        }
        return sink.write(data->data() + offset, next(offset));
      });
      return;
    }
    res.set_content_provider(data->size(), type, [data, next](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      return sink.write(data->data() + offset, next(offset));
    });
  });
  // Binding first fixes the port before the thread starts, because listen_after_bind() blocks
  // until the server stops.
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

UpdateHost::~UpdateHost() {
  // Wakes downloads sitting in a trickle pause, which would otherwise delay the join.
  release();
  server_.stop();
  thread_.join();
}

void UpdateHost::set_manifest(std::string body, int status) {
  std::lock_guard lock(mu_);
  manifest_ = std::move(body);
  manifest_status_ = status;
}

void UpdateHost::serve(const std::string& name, std::string bytes) {
  std::lock_guard lock(mu_);
  files_[name] = std::move(bytes);
}

void UpdateHost::set_chunked(bool on) {
  std::lock_guard lock(mu_);
  chunked_ = on;
}

void UpdateHost::hold_at(std::size_t offset) {
  std::lock_guard lock(mu_);
  hold_at_ = offset;
  held_ = true;
}

void UpdateHost::trickle(std::size_t step, std::chrono::milliseconds pause) {
  std::lock_guard lock(mu_);
  // Downloads already past the hold take the new values from their next piece on.
  trickle_step_ = step;
  trickle_pause_ = pause;
}

void UpdateHost::release() {
  {
    std::lock_guard lock(mu_);
    held_ = false;
  }
  released_cv_.notify_all();
}

int UpdateHost::manifest_requests() {
  std::lock_guard lock(mu_);
  return manifest_requests_;
}

int UpdateHost::package_requests() {
  std::lock_guard lock(mu_);
  return package_requests_;
}

}  // namespace qv::test::update
