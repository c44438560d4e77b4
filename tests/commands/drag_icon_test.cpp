/*
 * Checks that the drag picture is written to the data folder when it is missing, creating that
 * folder if needed, and that an existing file is left as it is. The tests call the function
 * directly and read the bytes back. The last one goes through the command, which takes its folder
 * from the application state.
 */
#include "commands/drag_icon.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "error/app_error.h"
#include "support/command_harness.h"
#include "support/host_process.h"

namespace qv::commands {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DragIcon, WrittenWhenMissingAndOtherwiseLeftAlone) {
  test::TempDir tmp;
  const fs::path dir = tmp.path() / "app data";
  const fs::path icon = dir / "drag-preview.png";

  EXPECT_EQ(drag_preview_icon(dir), icon.string());
  const std::string png = read(icon);
  // The signature takes 8 bytes and the IHDR chunk 25, so a picture must be longer than 33.
  ASSERT_GT(png.size(), 33u);
  // IHDR: 128 x 128, 8-bit RGBA.
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // The length is given because the text begins with a zero byte; 0x80 is 128.
  EXPECT_EQ(png.substr(16, 10), std::string("\0\0\0\x80\0\0\0\x80\x08\x06", 10));

  std::ofstream(icon, std::ios::trunc).close();  // zero bytes: still the user's file
  EXPECT_EQ(drag_preview_icon(dir), icon.string());
  EXPECT_EQ(fs::file_size(icon), 0u);

  fs::remove(icon);
  drag_preview_icon(dir);
  EXPECT_EQ(read(icon), png) << "the same picture every time";
}

TEST(DragIcon, FailureTextAndCommand) {
  test::TempDir tmp;
  std::ofstream(tmp.path() / "file").close();
  try {
    drag_preview_icon(tmp.path() / "file" / "sub");
    FAIL() << "a folder under a file cannot exist";
  } catch (const AppError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("io error: ", 0), 0u) << e.what();
  }

  test::CommandHarness commands;
  // Set before the call, as the answer is built from this folder.
  commands.state->data_dir = tmp.path() / "data";
  register_drag_icon_commands(*commands.dispatcher);
  // Synchronous: answered before invoke returns, on the calling thread.
  const auto reply = commands.call_now("drag_preview_icon", "{\"ignored\": 1}");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.value().get<std::string>(), (tmp.path() / "data" / "drag-preview.png").string());
}

}  // namespace
}  // namespace qv::commands
