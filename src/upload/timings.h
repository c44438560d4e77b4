#pragma once
// Every duration of the upload engine; tests construct shorter ones.
#include <chrono>
#include <cstdint>

namespace qv::upload {

struct Timings {
  // Idle wait of the loop when nothing was due, and its pause after a failed claim or a failed try
  // of the outcomes the catalog refused.
  std::chrono::milliseconds idle_wait{3000};
  std::chrono::milliseconds claim_error_sleep{3000};
  // Smallest throttle window of "upload://progress"; the window grows with the payload so that
  // the page receives about `progress_bytes_per_sec` at most.
  std::chrono::milliseconds progress_min_window{250};
  std::uint64_t progress_bytes_per_sec = 3'000'000;
  // The sliding window of the upload speed: the bytes all running uploads sent over it. Once
  // nothing has moved for it, the figure reads 0.
  std::chrono::milliseconds speed_hold{5000};
  // Upper bound of a parked retry's delay in seconds (the platform's hint and the back-off are
  // limited to it).
  std::uint64_t max_retry_delay_secs = 300;
  // While attempts fail without reaching the platform, it is asked this often whether it answers
  // (a HEAD of the API base, limited to probe_timeout); once it answers after a miss, every job
  // waiting on the network is due at once.
  std::chrono::milliseconds probe_interval{3000};
  std::chrono::milliseconds probe_timeout{5000};
  // Whole-request limit of one multipart part PUT.
  std::chrono::milliseconds part_put_timeout{900'000};
  // A part that fails with an error worth another try is sent again up to `part_retries` times
  // within the attempt, after `part_retry_backoff`, doubled each time.
  std::uint32_t part_retries = 3;
  std::chrono::milliseconds part_retry_backoff{1000};
  // Not a duration, but set the same way: files above this size go by multipart (64 MiB; a file
  // of exactly this size by the single request). Tests lower it to keep multipart files small.
  std::uint64_t single_put_limit = 64ull * 1024 * 1024;
  // Object storage takes parts of at least this size, but the last (5 MiB); a platform's geometry
  // below it is refused. Tests lower it to keep parts small.
  std::uint64_t min_part_size = 5ull * 1024 * 1024;
};

}  // namespace qv::upload
