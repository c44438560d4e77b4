#pragma once
// Large text buffers kept for reuse. A fresh multi-megabyte buffer costs a page fault for every
// 4 KiB the first time it is written, and on a busy virtual machine those faults take longer than
// writing the text (tens of microseconds each). Answers and events written as text (the upload
// queue, the stage scan, the progress event) take their buffer here, and whoever finally sends
// one on hands it back. A buffer that is never handed back is simply freed. Thread-safe.
#include <string>

namespace qv::runtime {

// An empty string, with the room of a kept buffer when there is one.
std::string take_text_buffer();
// Keeps `text`'s room for a later take when it is large enough to matter and small enough to
// keep (at most a few buffers, each under kMaxKeptTextBuffer); frees it otherwise.
void give_back_text_buffer(std::string&& text);

inline constexpr std::size_t kMinKeptTextBuffer = 256u << 10;
inline constexpr std::size_t kMaxKeptTextBuffer = 32u << 20;
inline constexpr std::size_t kKeptTextBuffers = 4;

}  // namespace qv::runtime
