#include "runtime/text_buffers.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace qv::runtime {

namespace {

struct Kept {
  std::mutex mu;
  std::vector<std::string> buffers;
};

Kept& kept() {
  static Kept* k = new Kept;  // never destroyed: buffers may come back while the process ends
  return *k;
}

}  // namespace

std::string take_text_buffer() {
  Kept& k = kept();
  std::lock_guard lock(k.mu);
  if (k.buffers.empty()) return {};
  // The largest: what is asked for next is most often as large as the last large answer.
  auto it = std::max_element(k.buffers.begin(), k.buffers.end(),
                             [](const std::string& a, const std::string& b) { return a.capacity() < b.capacity(); });
  std::string out = std::move(*it);
  k.buffers.erase(it);
  out.clear();
  return out;
}

void give_back_text_buffer(std::string&& text) {
  if (text.capacity() < kMinKeptTextBuffer || text.capacity() > kMaxKeptTextBuffer) return;
  std::string mine = std::move(text);  // freed here, outside the lock, unless kept
  Kept& k = kept();
  std::lock_guard lock(k.mu);
  if (k.buffers.size() < kKeptTextBuffers) {
    k.buffers.push_back(std::move(mine));
    return;
  }
  // Full: the smallest kept one gives way to a larger one.
  auto it = std::min_element(k.buffers.begin(), k.buffers.end(),
                             [](const std::string& a, const std::string& b) { return a.capacity() < b.capacity(); });
  if (it->capacity() < mine.capacity()) std::swap(*it, mine);
}

}  // namespace qv::runtime
