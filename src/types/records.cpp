#include "types/records.h"

namespace qv::types {

namespace {
template <typename T>
void put_opt_or_skip(OJson& o, const char* key, const std::optional<T>& v) {
  if (v) o[key] = *v;
}
template <typename T>
void put_opt_or_null(OJson& o, const char* key, const std::optional<T>& v) {
  if (v) o[key] = *v;
  else o[key] = nullptr;
}
}  // namespace

OJson SessionInfo::to_json() const {
  OJson o = OJson::object();
  o["role"] = role;
  o["user_id"] = user_id;
  return o;
}

OJson EventLite::to_json() const {
  OJson o = OJson::object();
  o["id"] = id;
  o["name"] = name;
  put_opt_or_skip(o, "date", date);
  put_opt_or_skip(o, "cover_url", cover_url);
  o["is_uploadable"] = is_uploadable;
  return o;
}

OJson StagedFile::to_json() const {
  OJson o = OJson::object();
  o["path"] = path;
  o["name"] = name;
  o["ext"] = ext;
  o["size_bytes"] = size_bytes;
  o["media_type"] = media_type;
  return o;
}

void StagedFile::write_json(JsonWriter& w) const {
  w.raw('{').key("path", true).string(path);
  w.key("name").string(name);
  w.key("ext").string(ext);
  w.key("size_bytes").number(size_bytes);
  w.key("media_type").string(media_type);
  w.raw('}');
}

std::vector<StagedFile> read_staged_files(const Json& v) {
  if (!v.is_array()) throw_invalid_type(v, "a sequence");
  std::vector<StagedFile> out;
  out.reserve(v.size());
  for (const Json& el : v) {
    StagedFile f;
    if (el.is_object()) {
      ObjectReader r(el, "StagedFile");
      f.path = r.req_text("path");
      f.name = r.req_text("name");
      f.ext = r.req_text("ext");
      f.size_bytes = r.req_u64("size_bytes");
      f.media_type = r.req_text("media_type");
    } else if (el.is_array()) {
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

OJson StagedRow::to_json() const {
  OJson o = OJson::object();
  o["path"] = path;
  o["name"] = name;
  o["ext"] = ext;
  o["size_bytes"] = size_bytes;
  o["media_type"] = media_type;
  o["is_duplicate"] = is_duplicate;
  put_opt_or_skip(o, "album_id", album_id);
  put_opt_or_skip(o, "album_name", album_name);
  return o;
}

void StagedRow::write_json(JsonWriter& w) const {
  w.raw('{').key("path", true).string(path);
  w.key("name").string(name);
  w.key("ext").string(ext);
  w.key("size_bytes").number(size_bytes);
  w.key("media_type").string(media_type);
  w.key("is_duplicate").boolean(is_duplicate);
  if (album_id) w.key("album_id").number(*album_id);
  if (album_name) w.key("album_name").string(*album_name);
  w.raw('}');
}

OJson StagedRehydrate::to_json() const {
  OJson o = OJson::object();
  o["files"] = to_json_array(files);
  o["dropped"] = dropped;
  put_opt_or_skip(o, "album_id", album_id);
  put_opt_or_skip(o, "album_name", album_name);
  return o;
}

void StagedRehydrate::write_json(JsonWriter& w) const {
  w.raw('{').key("files", true);
  write_json_array(w, files);
  w.key("dropped").number(dropped);
  if (album_id) w.key("album_id").number(*album_id);
  if (album_name) w.key("album_name").string(*album_name);
  w.raw('}');
}

OJson WatchDto::to_json() const {
  OJson o = OJson::object();
  o["path"] = path;
  o["canonical"] = canonical;
  o["event_id"] = event_id;
  o["event_name"] = event_name;
  put_opt_or_skip(o, "album_id", album_id);
  put_opt_or_skip(o, "album_name", album_name);
  o["picked_up"] = picked_up;
  o["skipped"] = skipped;
  return o;
}

OJson JobDto::to_json() const {
  OJson o = OJson::object();
  o["id"] = id;
  o["event_id"] = event_id;
  o["event_name"] = event_name;
  o["filename"] = filename;
  o["state"] = state;
  o["pct"] = pct;
  put_opt_or_null(o, "error", error);
  o["abs_path"] = abs_path;
  o["ext"] = ext;
  o["size_bytes"] = size_bytes;
  o["duplicate"] = duplicate;
  return o;
}

void JobDto::write_json(JsonWriter& w) const {
  JobView{id, event_id, event_name, filename, state, pct,
          error ? std::optional<std::string_view>(*error) : std::nullopt, abs_path, ext, size_bytes, duplicate}
      .write_json(w);
}

void JobView::write_json(JsonWriter& w) const {
  w.raw('{').key("id", true).string(id);
  w.key("event_id").string(event_id);
  w.key("event_name").string(event_name);
  w.key("filename").string(filename);
  w.key("state").string(state);
  w.key("pct").number(pct);
  w.key("error").opt_string(error);
  w.key("abs_path").string(abs_path);
  w.key("ext").string(ext);
  w.key("size_bytes").number(size_bytes);
  w.key("duplicate").boolean(duplicate);
  w.raw('}');
}

OJson EventProgress::to_json() const {
  OJson o = OJson::object();
  o["event_id"] = event_id;
  o["event_name"] = event_name;
  o["completed"] = completed;
  o["failed"] = failed;
  o["total"] = total;
  return o;
}

void EventProgress::write_json(JsonWriter& w) const {
  w.raw('{').key("event_id", true).string(event_id);
  w.key("event_name").string(event_name);
  w.key("completed").number(completed);
  w.key("failed").number(failed);
  w.key("total").number(total);
  w.raw('}');
}

OJson UploadProgress::to_json() const {
  OJson o = OJson::object();
  o["events"] = to_json_array(events);
  o["jobs"] = to_json_array(jobs);
  o["in_flight"] = in_flight;
  o["speed_mbps"] = speed_mbps;
  return o;
}

void write_upload_progress(JsonWriter& w, const std::vector<EventProgress>& events, std::string_view jobs_json,
                           std::uint32_t in_flight, double speed_mbps) {
  w.raw('{').key("events", true);
  write_json_array(w, events);
  w.key("jobs").raw(jobs_json);
  w.key("in_flight").number(in_flight);
  w.key("speed_mbps").number(speed_mbps);
  w.raw('}');
}

void UploadProgress::write_json(JsonWriter& w) const {
  w.raw('{').key("events", true);
  write_json_array(w, events);
  w.key("jobs");
  write_json_array(w, jobs);
  w.key("in_flight").number(in_flight);
  w.key("speed_mbps").number(speed_mbps);
  w.raw('}');
}

OJson ImportProgress::to_json() const {
  OJson o = OJson::object();
  o["scanned"] = scanned;
  o["queued"] = queued;
  o["current"] = current;
  return o;
}

OJson ImportDone::to_json() const {
  OJson o = OJson::object();
  o["scanned"] = scanned;
  o["queued"] = queued;
  return o;
}

OJson ImportResult::to_json() const {
  OJson o = OJson::object();
  o["batch_id"] = batch_id;
  o["queued"] = queued;
  return o;
}

OJson OtpChallenge::to_json() const {
  OJson o = OJson::object();
  o["expires_in"] = expires_in;
  o["resend_available_in"] = resend_available_in;
  return o;
}

OtpChallenge read_otp_challenge(std::string_view body) {
  const Json v = parse_strict(body);
  OtpChallenge c;
  if (v.is_object()) {
    ObjectReader r(v, "OtpChallenge");
    c.expires_in = r.def_u32("expires_in");
    c.resend_available_in = r.def_u32("resend_available_in");
  } else if (v.is_array()) {
    if (v.size() > 2) throw JsonReadError("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    if (v.size() > 0) c.expires_in = as_u32(v[0]);
    if (v.size() > 1) c.resend_available_in = as_u32(v[1]);
  } else {
    throw_invalid_type(v, "struct OtpChallenge");
  }
  return c;
}

OJson StorageUsage::to_json() const {
  OJson o = OJson::object();
  o["photos"] = photos;
  o["media"] = media;
  o["videos"] = videos;
  o["events"] = events;
  put_opt_or_null(o, "used_bytes", used_bytes);
  put_opt_or_null(o, "total_bytes", total_bytes);
  return o;
}

OJson SystemSettingsDto::to_json() const {
  OJson o = OJson::object();
  put_opt_or_null(o, "default_event_cover_url", default_event_cover_url);
  o["default_event_cover_focal_x"] = default_event_cover_focal_x;
  o["default_event_cover_focal_y"] = default_event_cover_focal_y;
  o["gallery_zip_export_enabled"] = gallery_zip_export_enabled;
  o["browse_by_person_enabled"] = browse_by_person_enabled;
  o["plugin_tokens_enabled"] = plugin_tokens_enabled;
  o["ai_cull_enabled"] = ai_cull_enabled;
  o["cloud_sync_enabled"] = cloud_sync_enabled;
  o["team_chat_enabled"] = team_chat_enabled;
  return o;
}

OJson ProfileDto::to_json() const {
  OJson o = OJson::object();
  o["name"] = name;
  o["plan"] = plan;
  o["total_events"] = total_events;
  o["total_photos"] = total_photos;
  o["is_photographer"] = is_photographer;
  return o;
}

OJson LocalOriginal::to_json() const {
  OJson o = OJson::object();
  o["media_id"] = media_id;
  o["path"] = path;
  return o;
}

OJson DupCheckFile::to_json() const {
  OJson o = OJson::object();
  o["filename"] = filename;
  o["size"] = size;
  return o;
}

DupCheckFile read_dup_check_file(const Json& v) {
  ObjectReader r(v, "DupCheckFile");
  return DupCheckFile{r.req_text("filename"), r.req_i64("size")};
}

}  // namespace qv::types
