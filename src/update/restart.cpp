#include "update/restart.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "error/app_error.h"

extern char** environ;

namespace qv::update {

pid_t start_successor(const std::string& program, const std::vector<std::string>& args) {
  const auto refuse = [&](const std::string& why) {
    return AppError::msg("the installed program " + program + " cannot be started: " + why);
  };
  if (program.empty() || program.front() != '/') throw refuse("not an absolute path");
  if (::access(program.c_str(), X_OK) != 0) throw refuse(std::strerror(errno));

  const std::string marker = std::string(kRestartedFromVar) + "=";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, marker.c_str(), marker.size()) != 0) env.emplace_back(*e);
  env.push_back(marker + std::to_string(::getpid()));
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  // Nothing of this process but its standard streams: no lock file, bus socket or web process
  // channel may outlive it in the new program.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int err = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) throw refuse(std::strerror(err));
  return pid;
}

std::optional<pid_t> take_predecessor() {
  const char* value = std::getenv(kRestartedFromVar);
  if (!value) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long pid = std::strtol(value, &end, 10);
  const bool ok = errno == 0 && end != value && *end == '\0' && pid > 0;
  ::unsetenv(kRestartedFromVar);
  if (!ok) return std::nullopt;
  return static_cast<pid_t>(pid);
}

}  // namespace qv::update
