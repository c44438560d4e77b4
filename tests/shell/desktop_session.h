#pragma once
// Runs the real application under Xvfb for smoke tests and drives its page through
// WebKitWebDriver: a private X display, a private session bus, temporary XDG folders, and a
// WebDriver session whose browser is quorvane-desktop itself. Everything listens on 127.0.0.1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/loopback_http.h"

extern char** environ;

namespace qv::test::desktop {

using nlohmann::json;
namespace fs = std::filesystem;

inline std::string app_binary() { return std::string(QV_BINARY_DIR) + "/bin/quorvane-desktop"; }
inline fs::path artifacts_dir() { return fs::path(QV_BINARY_DIR) / "artifacts"; }

inline bool have_program(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

inline int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const int port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// A child process with extra environment entries; its output goes to a log file.
class Child {
 public:
  Child(std::vector<std::string> argv, const std::vector<std::string>& env, const fs::path& log,
        int stdout_pipe_write = -1) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      const auto name = entry.substr(0, entry.find('=') + 1);
      bool replaced = false;
      for (const auto& add : env) replaced |= add.rfind(name, 0) == 0;
      if (!replaced) envs.push_back(entry);
    }
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::dup2(stdout_pipe_write >= 0 ? stdout_pipe_write : log_fd, 1);
      ::dup2(log_fd, 2);
      ::execvpe(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    ::close(log_fd);
  }
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // The exit status, or none while it runs.
  std::optional<int> poll_exit() {
    if (status_) return status_;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
  }
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (auto s = poll_exit()) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }
  void stop() {
    if (pid_ <= 0 || poll_exit()) return;
    ::kill(-pid_, SIGTERM);
    if (!wait_exit(std::chrono::seconds(3))) {
      ::kill(-pid_, SIGKILL);
      wait_exit(std::chrono::seconds(3));
    }
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Reads one line that a child writes to a pipe (Xvfb's display number, the bus address).
inline std::string read_line(int fd, std::chrono::milliseconds limit) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char c;
    if (::read(fd, &c, 1) != 1) break;
    if (c == '\n') return out;
    out.push_back(c);
  }
  return out;
}

inline std::string base64_decode(const std::string& in) {
  std::string out(in.size() / 4 * 3 + 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0) throw std::runtime_error("bad base64");
  std::size_t len = static_cast<std::size_t>(n);
  if (!in.empty() && in.back() == '=') --len;
  if (in.size() > 1 && in[in.size() - 2] == '=') --len;
  out.resize(len);
  return out;
}

// The display, the bus and the folders one run of the application lives in.
class Desktop {
 public:
  explicit Desktop(const fs::path& root) : root_(root) {
    fs::create_directories(root_);
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // -displayfd: Xvfb picks a free display and writes its number.
    int wfd = ::fcntl(p[1], F_DUPFD, 10);  // without close-on-exec, for the child only
    xvfb_ = std::make_unique<Child>(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(wfd), "-screen", "0",
                                                             "1600x1000x24", "-nolisten", "tcp", "-noreset"},
                                    std::vector<std::string>{}, root_ / "xvfb.log");
    ::close(wfd);
    ::close(p[1]);
    const std::string display = read_line(p[0], std::chrono::seconds(15));
    ::close(p[0]);
    if (display.empty()) throw std::runtime_error("Xvfb did not start");
    display_ = ":" + display;

    int q[2];
    if (::pipe(q) != 0) throw std::runtime_error("pipe");
    bus_ = std::make_unique<Child>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"},
        std::vector<std::string>{}, root_ / "dbus.log", q[1]);
    ::close(q[1]);
    bus_address_ = read_line(q[0], std::chrono::seconds(10));
    ::close(q[0]);
    if (bus_address_.empty()) throw std::runtime_error("dbus-daemon did not start");
  }

  const fs::path& root() const { return root_; }
  fs::path data_dir() const { return root_ / "data" / "app.quorvane.desktop"; }
  fs::path config_dir() const { return root_ / "config" / "app.quorvane.desktop"; }

  // Without an API base of its own the application asks the web site's "/api".
  std::vector<std::string> env(const std::string& web_origin, const std::string& api_base = "") const {
    return {"DISPLAY=" + display_,
            "DBUS_SESSION_BUS_ADDRESS=" + bus_address_,
            "XDG_DATA_HOME=" + (root_ / "data").string(),
            "XDG_CONFIG_HOME=" + (root_ / "config").string(),
            "XDG_CACHE_HOME=" + (root_ / "cache").string(),
            "XDG_RUNTIME_DIR=" + (root_ / "runtime").string(),
            "HOME=" + (root_ / "home").string(),
            "QUORVANE_WEB_ORIGIN=" + web_origin,
            "QUORVANE_API_BASE=" + (api_base.empty() ? web_origin + "/api" : api_base),
            "QUORVANE_LOG=quorvane_desktop_lib=info",
            "NO_AT_BRIDGE=1",
            "GDK_BACKEND=x11",
            "ASAN_OPTIONS=detect_leaks=0",
            "UBSAN_OPTIONS=print_stacktrace=1"};
  }

 private:
  fs::path root_;
  std::string display_;
  std::string bus_address_;
  std::unique_ptr<Child> xvfb_;
  std::unique_ptr<Child> bus_;
};

// One WebDriver session: WebKitWebDriver starts the application and drives its page.
class Session {
 public:
  Session(const Desktop& desktop, const std::string& web_origin, const fs::path& log, const std::string& api_base = "",
          const std::string& binary = app_binary()) {
    fs::create_directories(desktop.root() / "runtime");
    fs::permissions(desktop.root() / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    port_ = free_port();
    driver_ = std::make_unique<Child>(std::vector<std::string>{"WebKitWebDriver", "--port=" + std::to_string(port_)},
                                      desktop.env(web_origin, api_base), log);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
      try {
        http::request(port_, "GET", "/status", http::host_header(port_));
        break;
      } catch (const std::exception&) {
      }
      if (std::chrono::steady_clock::now() > end) throw std::runtime_error("WebKitWebDriver did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    json caps = {{"capabilities",
                  {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", json::array({"--automation"})}}}}}}}};
    const json created = post("/session", caps);
    id_ = created.at("sessionId").get<std::string>();
    post("/session/" + id_ + "/timeouts", {{"script", 120000}});
  }
  ~Session() {
    try {
      if (!id_.empty()) http::request(port_, "DELETE", "/session/" + id_, http::host_header(port_), {},
                                      std::chrono::seconds(10));
    } catch (const std::exception&) {
    }
    driver_->stop();
  }

  // Runs `body` as an async script: it gets `done` (call it with the result) and `args`.
  json run(const std::string& body, const json& args = json::array()) {
    const std::string script = "const done = arguments[arguments.length - 1]; const args = arguments[0];\n"
                               "(async () => {\n" + body + "\n})().then(done, (e) => done({ thrown: String(e) }));";
    return post("/session/" + id_ + "/execute/async", {{"script", script}, {"args", json::array({args})}});
  }

  // Waits until `condition` (a script expression) is true in the page.
  bool wait_for(const std::string& condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      try {
        if (run("return !!(" + condition + ");") == json(true)) return true;
      } catch (const std::exception&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  void set_window_size(int width, int height) {
    post("/session/" + id_ + "/window/rect", {{"width", width}, {"height", height}});
  }

  // Elements as a user reaches them: found by a CSS selector, clicked, typed into.
  std::string find(const std::string& css) {
    const json found = post("/session/" + id_ + "/element", {{"using", "css selector"}, {"value", css}});
    // The reference is the one member of the answer (its key is the protocol's element identifier).
    if (!found.is_object() || found.size() != 1) throw std::runtime_error("no element " + css + ": " + found.dump());
    return found.begin()->get<std::string>();
  }
  void click(const std::string& css) { post("/session/" + id_ + "/element/" + find(css) + "/click", json::object()); }
  // As a user does it (Ctrl+A, Backspace), so that the page's input handlers see it.
  void clear(const std::string& css) { type(css, "\uE009a\uE000\uE003"); }
  void type(const std::string& css, const std::string& text) {
    post("/session/" + id_ + "/element/" + find(css) + "/value", {{"text", text}});
  }


  std::string screenshot_png() {
    // WebKit takes the picture at the page's next drawing, and a page drawn without compositing
    // draws only when something changes: a corner pixel changes imperceptibly until it is taken.
    nudge(R"(
const d = document.createElement('div');
d.id = 'qv-shot-nudge';
d.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
document.documentElement.appendChild(d);
let n = 0;
d.timer = setInterval(() => { d.style.background = n++ % 2 ? 'rgba(0,0,0,0.01)' : 'rgba(0,0,0,0.02)'; }, 50);
return true;)");
    const auto r = http::request(port_, "GET", "/session/" + id_ + "/screenshot", http::host_header(port_));
    nudge("const d = document.getElementById('qv-shot-nudge'); if (d) { clearInterval(d.timer); d.remove(); } return true;");
    if (r.status != 200) throw std::runtime_error("screenshot failed");
    return base64_decode(json::parse(r.body).at("value").get<std::string>());
  }

 private:
  // The nudge is no part of what a test checks: a page that cannot run it (a prompt is up) is
  // taken as it is.
  void nudge(const std::string& body) {
    try {
      run(body);
    } catch (const std::exception&) {
    }
  }

  json post(const std::string& path, const json& body) {
    const auto r = http::request(port_, "POST", path,
                                 http::host_header(port_) + "Content-Type: application/json\r\n", body.dump(),
                                 std::chrono::seconds(150));
    if (r.status != 200) throw std::runtime_error("WebDriver " + path + ": " + r.body);
    return json::parse(r.body).at("value");
  }

  int port_ = 0;
  std::unique_ptr<Child> driver_;
  std::string id_;
};

}  // namespace qv::test::desktop
