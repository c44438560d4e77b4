#pragma once
// Which failed attempts are worth another one, and after how long.
#include <cstdint>

#include "error/app_error.h"

namespace qv::upload {

// Transient faults, time-outs, connection failures, failures once the request was sent and before
// any answer, answers of someone in the platform's place, and platform answers 429 or 5xx.
// Everything else (expired session, other statuses, failures reading an answer, local I/O, the
// catalog) is final.
bool is_retryable(const AppError& error);

// An attempt that reached no one: no byte of the request left (refused, unreachable, no name, no
// TLS handshake, a time-out on the way), or the network answered in the platform's place (see
// AppError::HttpFailure::Intercepted). It says nothing of the file or of the platform, only that
// the network is in the way: such attempts spend none of the job's retries. Once a request went
// out, the peer may have taken it: a failure after that spends one, as do answers of the platform
// or storage, time-outs waiting for them and stalls.
bool never_reached(const AppError& error);

// The platform's `retry_after_seconds` (in the body's `detail`, then at its top level; a whole
// number, 0 read as 1, at most 300) when the error is a platform answer that carries one; else
// 5 × 2^min(attempt, 6) seconds, at most 300.
std::uint64_t retry_delay_secs(const AppError& error, std::uint32_t attempt);

}  // namespace qv::upload
