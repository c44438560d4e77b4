// The account readings of the platform client: account, photographer profile, events and their
// statistics, all through the authorised send.
#include "api/account.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "api/api_client.h"
#include "error/app_error.h"
#include "runtime/text.h"
#include "runtime/threads.h"

namespace qv::api {

namespace {

bool is_2xx(int status) { return status >= 200 && status <= 299; }

RequestBuilder get_builder(const std::string& url) {
  return [url](const std::string& token) {
    Request r;
    r.url = url;
    r.headers.emplace_back("Authorization", "Bearer " + token);
    return r;
  };
}

[[noreturn]] void throw_backend(const Response& r) {
  throw AppError::backend(static_cast<std::uint16_t>(r.status), runtime::lossy_utf8(r.body));
}

// A whole number from 0 up, else none.
std::optional<std::uint64_t> count_of(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  const auto v = it->get<std::int64_t>();
  if (v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

}  // namespace

Event event_from(const EventItem& item) {
  Event e;
  e.id = item.event_id;
  e.name = item.name ? *item.name : item.event_id;
  e.date = item.event_date ? item.event_date : item.created_at;
  e.cover_url = item.cover_image_url;
  e.uploadable = item.can_upload || item.can_manage || item.allow_participant_upload;
  return e;
}

MediaSums media_of_stats(const Json& stats) {
  MediaSums m;
  if (!stats.is_object()) return m;
  m.photos = count_of(stats, "total_photos").value_or(0);
  m.videos = count_of(stats, "total_videos").value_or(0);
  m.media = count_of(stats, "total_media").value_or(m.photos + m.videos);
  return m;
}

std::optional<AccountProfile> ApiClient::get_account() {
  Response r = send_authed(get_builder(base_url() + "/auth/me"));
  if (r.status == 401 || r.status == 403 || r.status == 404) return std::nullopt;
  if (!is_2xx(r.status)) throw_backend(r);
  const auto env = decode<AccountEnvelope>(r.body);
  return AccountProfile{env.full_name, env.email, env.role};
}

std::optional<PhotographerProfile> ApiClient::get_profile() {
  Response r = send_authed(get_builder(base_url() + "/photographers/me"));
  if (r.status == 403 || r.status == 404) return std::nullopt;
  if (!is_2xx(r.status)) throw_backend(r);
  const auto env = decode<PhotographerProfileEnvelope>(r.body);
  return PhotographerProfile{env.studio_name, env.promotion_tier, env.total_events.value_or(0),
                             env.total_photos.value_or(0)};
}

std::vector<Event> ApiClient::list_events() {
  Response r = send_authed(get_builder(base_url() + "/events/my"));
  if (!is_2xx(r.status)) throw_backend(r);
  const auto env = decode<EventsEnvelope>(r.body);
  std::vector<Event> out;
  out.reserve(env.items.size());
  for (const auto& item : env.items) out.push_back(event_from(item));
  return out;
}

MediaSums ApiClient::sum_event_media(const std::vector<std::string>& event_ids) {
  constexpr std::size_t kParallel = 8;
  std::atomic<std::size_t> next{0};
  std::mutex mu;
  MediaSums total;
  auto worker = [&] {
    for (std::size_t i = next++; i < event_ids.size(); i = next++) {
      MediaSums m;
      try {
        m = media_of_stats(get_value_acting("/events/" + path_segment(event_ids[i]) + "/stats", {}, std::nullopt));
      } catch (...) {
        continue;  // a failed reading counts as nothing
      }
      std::lock_guard lock(mu);
      total.photos += m.photos;
      total.videos += m.videos;
      total.media += m.media;
    }
  };
  // The calling thread reads too; helpers the system refuses leave their share to the others.
  std::vector<std::thread> threads;
  const std::size_t n = std::min(kParallel, event_ids.size());
  threads.reserve(n);
  for (std::size_t k = 1; k < n; ++k) {
    try {
      threads.push_back(runtime::start_thread("qv-stats", worker));
    } catch (const AppError&) {
      break;
    }
  }
  worker();
  for (auto& t : threads) t.join();
  return total;
}

}  // namespace qv::api
