/*
 * Raises the one fixed decode error that `decode<T>` reports.
 */
#include "api/records.h"

#include "error/app_error.h"

namespace qv::api {

void throw_decode_error() { throw AppError::http("error decoding response body"); }

}  // namespace qv::api
