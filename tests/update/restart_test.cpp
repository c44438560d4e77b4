// Starting the installed program after an update: what the new process gets of the old one.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "error/app_error.h"
#include "support/host_process.h"
#include "support/update_fixtures.h"
#include "update/restart.h"

namespace qv::update {
namespace {

using test::update::read_all;
using test::update::write_all;

std::string message_of(const std::string& program) {
  try {
    start_successor(program, {});
  } catch (const AppError& e) {
    return e.what();
  }
  return "(started)";
}

TEST(Restart, TheSuccessorGetsItsArgumentsTheMarkerAndNoOtherFile) {
  test::TempDir dir;
  const auto program = dir / "quorvane-desktop";
  const auto report = dir / "report";
  // What the new program sees: its arguments, the marker, and whether descriptor 77 is open.
  write_all(program, "#!/bin/sh\n{ echo \"args=$*\"; echo \"from=$" + std::string(kRestartedFromVar) +
                         "\"; if [ -e /proc/$$/fd/77 ]; then echo leaked; fi; } > '" + report.string() + "'\n");
  std::filesystem::permissions(program, std::filesystem::perms(0755));
  const int open_file = ::open("/dev/null", O_RDONLY);  // not close-on-exec, as a library's might be
  ASSERT_EQ(::dup2(open_file, 77), 77);
  ::setenv(kRestartedFromVar, "1", 1);  // an earlier hand-over's value is replaced

  const pid_t pid = start_successor(program.string(), {"--automation", "two words"});
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(77);
  ::close(open_file);
  ::unsetenv(kRestartedFromVar);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_all(report), "args=--automation two words\nfrom=" + std::to_string(::getpid()) + "\n");

  const auto plain = dir / "plain";
  write_all(plain, "not a program");
  EXPECT_EQ(message_of("quorvane-desktop"),
            "the installed program quorvane-desktop cannot be started: not an absolute path");
  EXPECT_EQ(message_of((dir / "missing").string()),
            "the installed program " + (dir / "missing").string() + " cannot be started: No such file or directory");
  EXPECT_EQ(message_of(plain.string()),
            "the installed program " + plain.string() + " cannot be started: Permission denied");
}

TEST(Restart, TheNewProcessTakesTheMarkerOnce) {
  ::setenv(kRestartedFromVar, "4242", 1);
  EXPECT_EQ(take_predecessor(), 4242);
  EXPECT_EQ(std::getenv(kRestartedFromVar), nullptr) << "its own children must not see it";
  EXPECT_EQ(take_predecessor(), std::nullopt);
  for (const char* junk : {"", "x", "-5", "12x"}) {
    ::setenv(kRestartedFromVar, junk, 1);
    EXPECT_EQ(take_predecessor(), std::nullopt) << junk;
    EXPECT_EQ(std::getenv(kRestartedFromVar), nullptr);
  }
}

}  // namespace
}  // namespace qv::update
