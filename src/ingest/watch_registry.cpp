#include "ingest/watch_registry.h"

#include <algorithm>
#include <optional>

#include "error/app_error.h"
#include "ingest/watch.h"

namespace qv::ingest {

namespace {

std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    std::size_t j = i;
    while (j < p.size() && p[j] != '/') ++j;
    if (j > i && p.substr(i, j - i) != ".") out.push_back(p.substr(i, j - i));
    i = j;
  }
  return out;
}

bool lies_inside(const std::vector<std::string_view>& inner, const std::vector<std::string_view>& outer) {
  return inner.size() > outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

// The text of the first overlap of `canonical` with a watched folder, if any. Caller holds the lock.
std::optional<std::string> overlap_text(const WatchRegistry::Entries& entries, const std::string& canonical) {
  for (const auto& [key, entry] : entries) {
    if (!path_overlaps(canonical, key)) continue;
    if (key == canonical) return std::string("This folder is already being watched.");
    if (lies_inside(components(canonical), components(key)))
      return std::string("A parent folder is already being watched — it already covers this one.");
    return std::string("A subfolder of this folder is already being watched — remove it first.");
  }
  return std::nullopt;
}

}  // namespace

bool path_overlaps(std::string_view a, std::string_view b) {
  const auto ca = components(a);
  const auto cb = components(b);
  const bool a_abs = !a.empty() && a.front() == '/';
  const bool b_abs = !b.empty() && b.front() == '/';
  if (a_abs != b_abs) return false;
  const std::size_t n = std::min(ca.size(), cb.size());
  return std::equal(ca.begin(), ca.begin() + static_cast<std::ptrdiff_t>(n), cb.begin());
}

void WatchRegistry::check_free(const std::string& canonical) const {
  std::lock_guard lock(mu_);
  if (auto text = overlap_text(entries_, canonical)) throw AppError::msg(*text);
}

void WatchRegistry::add(const std::string& canonical, std::shared_ptr<WatchEntry> entry) {
  std::lock_guard lock(mu_);
  if (auto text = overlap_text(entries_, canonical)) throw AppError::msg(*text);
  entries_.emplace(canonical, std::move(entry));
}

std::vector<types::WatchDto> WatchRegistry::list() const {
  std::vector<types::WatchDto> out;
  std::lock_guard lock(mu_);
  for (const auto& [key, entry] : entries_) out.push_back(entry->to_dto(key));
  return out;
}

std::shared_ptr<WatchEntry> WatchRegistry::remove(const std::string& canonical) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(canonical);
  if (it == entries_.end()) return nullptr;
  auto gone = std::move(it->second);
  entries_.erase(it);
  return gone;
}

WatchRegistry::Entries WatchRegistry::take_all() {
  Entries gone;
  std::lock_guard lock(mu_);
  gone.swap(entries_);
  return gone;
}

}  // namespace qv::ingest
