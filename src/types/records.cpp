/*
 * Reads records from JSON and writes the progress payload, leaving the object form to the generic
 * functions driven by each record's field list. Staged files and the OTP challenge may also come
 * as plain arrays, read by position in the struct's field order, so reordering those fields means
 * changing the indexes here too.
 */
#include "types/records.h"

#include <span>

namespace qv::types {

std::vector<StagedFile> read_staged_files(const Json& v) {
  if (!v.is_array()) throw_invalid_type(v, "a sequence");
  std::vector<StagedFile> out;
  out.reserve(v.size());
  for (const Json& el : v) {
    StagedFile f;
    if (el.is_object()) {
      f = read_object<StagedFile>(el, "StagedFile");
    } else if (el.is_array()) {
      // All five values are needed; an entry with four or six fails the whole call.
      if (el.size() != 5)
        throw JsonReadError("invalid length " + std::to_string(el.size()) + ", expected struct StagedFile with 5 elements");
      f.path = as_text(el[0]);
      f.name = as_text(el[1]);
      f.ext = as_text(el[2]);
      f.size_bytes = as_u64(el[3]);
      f.media_type = as_text(el[4]);
    } else {
      throw_invalid_type(el, "struct StagedFile");
    }
    out.push_back(std::move(f));
  }
  return out;
}

// Using the same record template as UploadProgress keeps keys and order identical, and the span
// avoids copying the events.
void write_upload_progress(JsonWriter& w, const std::vector<EventProgress>& events, std::string_view jobs_json,
                           std::uint32_t in_flight, double speed_mbps, std::optional<std::string> network_wait) {
  using Around = UploadProgressRecord<std::span<const EventProgress>, RawJson>;
  write_object(w, Around{events, RawJson{jobs_json}, in_flight, speed_mbps, network_wait});
}

OtpChallenge read_otp_challenge(std::string_view body) {
  const Json v = parse_strict(body);
  if (v.is_object()) return read_object<OtpChallenge>(v, "OtpChallenge");
  if (!v.is_array()) throw_invalid_type(v, "struct OtpChallenge");
  // Shorter arrays pass: [300] sets expires_in to 300 and leaves resend_available_in at 0.
  if (v.size() > 2) throw JsonReadError("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
  OtpChallenge c;
  if (v.size() > 0) c.expires_in = as_u32(v[0]);
  if (v.size() > 1) c.resend_available_in = as_u32(v[1]);
  return c;
}

DupCheckFile read_dup_check_file(const Json& v) { return read_object<DupCheckFile>(v, "DupCheckFile"); }

}  // namespace qv::types
