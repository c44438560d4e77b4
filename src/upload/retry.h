#pragma once
// Which failed attempts are worth another one, and after how long.
#include <cstdint>

#include "error/app_error.h"

namespace qv::upload {

// Transient faults, time-outs, connection failures, failures while the request was being sent,
// and platform answers 429 or 5xx. Everything else (expired session, other statuses, failures
// reading an answer, local I/O, the catalog) is final.
bool is_retryable(const AppError& error);

// A transport failure before anything answered: no connection (refused, unreachable, no name,
// no TLS handshake) or one that broke before an answer came. It says nothing of the file or of
// the platform, only that the network is not there: such attempts spend none of the job's
// retries. Answers of the platform or storage, time-outs and stalls are not of this kind.
bool never_reached(const AppError& error);

// The platform's `retry_after_seconds` (in the body's `detail`, then at its top level; a whole
// number, 0 read as 1, at most 300) when the error is a platform answer that carries one; else
// 5 × 2^min(attempt, 6) seconds, at most 300.
std::uint64_t retry_delay_secs(const AppError& error, std::uint32_t attempt);

}  // namespace qv::upload
