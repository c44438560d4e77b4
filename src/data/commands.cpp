/*
 * Registers the data commands in three groups: rows that map straight to one request, handlers
 * written by hand, and the transfer commands. The rows are run by the shared row code. The
 * handlers exist where a command clamps an argument, reorders the query, reads an error as an
 * empty answer or sends several requests. They follow the same path as a row: decode the
 * arguments, get the client under the command's name, send, and convert the reply for the page.
 */
#include <algorithm>

#include "api/api_client.h"
#include "app/dispatcher.h"
#include "data/command_pattern.h"
#include "data/data.h"
#include "data/transfers.h"
#include "error/app_error.h"

namespace qv::data {

namespace {

// Upper limit for "top" in event_engagement; larger requests are lowered to it, not refused.
constexpr std::uint32_t kEngagementTopMax = 50;

// Being text, the event id is percent-encoded as one path segment. It fills the first "{}", so it
// stands ahead of the other Path arguments in each row that uses it.
const Param kEvent{"eventId", Kind::Text, Use::Path};

Param path_i64(const char* key) { return {key, Kind::I64, Use::Path}; }
// Uses the one key both for the page's argument and for the query, so it suits only names spelled
// alike in both, such as "limit". Others, such as "roleScope" and "role_scope", need a Param
// written out.
Param query_u32(const char* key) { return {key, Kind::U32, Use::Query, key}; }
const Param kLimit = query_u32("limit");
const Param kOffset = query_u32("offset");
// Optional: without an id the row still uses the acting form of the request, with no id given.
const Param kActing{"actingPhotographerId", Kind::OptText, Use::Acting};

// Events, albums and selections, people, gallery and trash, clusters, camera ingest, plugin tokens.
void register_plain(app::Dispatcher& d) {
  // Path arguments fill the "{}" places from left to right, so their order in a row must follow
  // its template; check_row compares only the counts and would not notice two swapped ids.
  // album_delete writes its query into the template and fills it with a Path argument, because
  // check_row refuses Query arguments on DELETE. With event "7", album 12 and true, it asks for
  // /events/7/albums/12?delete_with_media=true.
  register_rows(d, {
      {"create_event", Method::Post, "/events", {{"payload", Kind::Any, Use::Body}}},
      {"event_detail", Method::Get, "/events/{}", {kEvent}},
      {"event_stats", Method::Get, "/events/{}/stats", {kEvent}},
      {"update_event", Method::Patch, "/events/{}", {kEvent, {"payload", Kind::Any, Use::Body}}},
      {"delete_event", Method::Delete, "/events/{}", {kEvent}},

      {"packages_catalog", Method::Get, "/packages", {{"roleScope", Kind::Text, Use::Query, "role_scope"}}},

      {"albums_list", Method::Get, "/events/{}/albums", {kEvent}},
      {"album_create", Method::Post, "/events/{}/albums",
       {kEvent, {"name", Kind::Text, Use::Field, "name"}, {"description", Kind::OptText, Use::FieldOpt, "description"}}},
      {"album_detail", Method::Get, "/events/{}/albums/{}", {kEvent, path_i64("albumId"), kLimit, kOffset}},
      {"album_update", Method::Patch, "/events/{}/albums/{}",
       {kEvent, path_i64("albumId"), {"payload", Kind::Any, Use::Body}}},
      {"album_delete", Method::Delete, "/events/{}/albums/{}?delete_with_media={}",
       {kEvent, path_i64("albumId"), {"deleteWithMedia", Kind::Bool, Use::Path}}},
      {"album_add_media", Method::Post, "/events/{}/albums/{}/media",
       {kEvent, path_i64("albumId"), {"mediaIds", Kind::I64List, Use::Field, "media_ids"}}},
      {"album_remove_media", Method::Delete, "/events/{}/albums/{}/media/{}",
       {kEvent, path_i64("albumId"), path_i64("mediaId")}},
      {"album_selections_received", Method::Get, "/events/{}/album-selection/received", {kEvent}},

      {"participants_list", Method::Get, "/events/{}/participants", {kEvent}},
      {"participant_add", Method::Post, "/events/{}/participants",
       {kEvent, {"email", Kind::OptText, Use::FieldOpt, "email"}, {"phone", Kind::OptText, Use::FieldOpt, "phone"}}},
      {"participant_remove", Method::Delete, "/events/{}/participants/{}", {kEvent, path_i64("participantId")}},
      {"editors_list", Method::Get, "/events/{}/editors", {kEvent}},
      {"editor_add", Method::Post, "/events/{}/editors",
       {kEvent, {"email", Kind::OptText, Use::FieldOpt, "email"}, {"phone", Kind::OptText, Use::FieldOpt, "phone"}}},
      {"editor_remove", Method::Delete, "/events/{}/editors/{}", {kEvent, path_i64("editorId")}},

      {"gallery_list", Method::Get, "/events/{}/gallery",
       {kEvent, kLimit, kOffset, {"mediaType", Kind::OptText, Use::QueryOpt, "media_type"},
        {"dateFrom", Kind::OptText, Use::QueryOpt, "date_from"}, {"dateTo", Kind::OptText, Use::QueryOpt, "date_to"}}},
      {"deleted_list", Method::Get, "/events/{}/media/deleted", {kEvent, kLimit, kOffset}},
      {"restore_media", Method::Post, "/events/{}/media/{}/restore", {kEvent, path_i64("mediaId")}},
      {"clusters_list", Method::Get, "/events/{}/clusters", {kEvent}},
      {"cluster_photos", Method::Get, "/events/{}/clusters/{}/photos", {kEvent, path_i64("personId"), kLimit, kOffset}},
      {"clusters_rebuild", Method::Post, "/events/{}/clusters/rebuild", {kEvent}},

      {"camera_access", Method::Get, "/camera-ingest/access", {}},
      {"camera_models", Method::Get, "/camera-models", {}},
      // The options go as given: an empty model key is a choice of its own.
      {"camera_session_create", Method::Post, "/events/{}/camera-sessions",
       {kEvent, {"modelKey", Kind::OptText, Use::FieldGiven, "model_key"},
        {"protocolPref", Kind::OptText, Use::FieldGiven, "protocol_pref"},
        {"targetAlbumId", Kind::OptI64, Use::FieldGiven, "target_album_id"}}},
      {"camera_session_status", Method::Get, "/events/{}/camera-sessions/{}",
       {kEvent, {"sessionId", Kind::Text, Use::Path}}},
      {"camera_session_revoke", Method::Delete, "/events/{}/camera-sessions/{}",
       {kEvent, {"sessionId", Kind::Text, Use::Path}}},

      {"plugin_tokens_list", Method::Get, "/photographer/plugin-tokens", {kActing}},
      {"plugin_token_create", Method::Post, "/photographer/plugin-tokens",
       {{"label", Kind::Text, Use::Field, "label"}, kActing}},
      {"plugin_token_revoke", Method::Delete, "/photographer/plugin-tokens/{}", {path_i64("id"), kActing}},
  });
}

// Each handler decodes into named locals before it calls client, so a bad argument ends the
// command before any request, as it does for rows.
void register_special(app::Dispatcher& d) {
  d.add("event_engagement", [](const app::Args& a, app::AppState& s) {
    const auto event_id = a.text("eventId");
    // Brings the count into 1..50: 0 becomes 1 and 200 becomes 50. A value that u32 cannot decode
    // is still an error.
    const auto top = std::clamp<std::uint32_t>(a.u32("top"), 1, kEngagementTopMax);
    const auto path = fill_path("/events/{}/engagement", {api::path_segment(event_id)});
    return to_reply(client(s, a.command()).get_value(path, {{"top", std::to_string(top)}}));
  });

  // Decoded event first, but the event goes last in the query, as given (even blank).
  d.add("activity_list", [](const app::Args& a, app::AppState& s) {
    const auto event_id = a.opt_text("eventId");
    const auto limit = a.u32("limit");
    const auto offset = a.u32("offset");
    // Query pairs are sent in the order they are added, so limit and offset come first.
    api::Query query{{"limit", std::to_string(limit)}, {"offset", std::to_string(offset)}};
    // Tests only whether the id is present. Use::QueryOpt would drop a blank one, which is one
    // reason this command is not a row.
    if (event_id) query.emplace_back("event_id", *event_id);
    return to_reply(client(s, a.command()).get_value("/activity", query));
  });

  d.add("system_settings", [](const app::Args& a, app::AppState& s) {
    // The reply takes a detour through the object that get_system_settings returns, so the page
    // sees what its to_json writes, not the server's JSON as received.
    return get_system_settings(client(s, a.command())).to_json();
  });

  // A refusal reads as "no managed pages": the page cannot tell the two apart.
  d.add("managed_pages", [](const app::Args& a, app::AppState& s) {
    // Outside the try block, so an error raised while getting the client is never turned into an
    // empty list.
    api::ApiClient& api = client(s, a.command());
    try {
      return to_reply(api.get_value("/me/managed-pages", {}));
    } catch (const AppError& e) {
      // A refusal can arrive as the Forbidden kind or as a Backend error with status 403 or 404.
      // The status is looked at only for the Backend kind.
      const bool refused = e.kind() == AppError::Kind::Forbidden ||
                           (e.kind() == AppError::Kind::Backend && (e.status() == 403 || e.status() == 404));
      // Everything else, such as a Backend error with status 500, goes on to the page unchanged;
      // an empty list would hide a real failure.
      if (!refused) throw;
      // Has the shape of a normal answer with no entries, so the page needs no special case.
      return OJson{{"items", OJson::array()}};
    }
  });

  d.add("batch_delete", [](const app::Args& a, app::AppState& s) {
    auto event_id = a.text("eventId");
    auto ids = a.i64_list("mediaIds");
    // An absent flag means false, and batch_media_op then sends "cull": false explicitly with
    // every chunk.
    const bool cull = a.opt_bool("cull").value_or(false);
    // The operation name does three jobs in batch_media_op: it ends the request path, decides
    // whether "cull" is sent, and forms the word "batch-deleted" in the failure message.
    return to_reply(batch_media_op(client(s, a.command()), event_id, "batch-delete", std::move(ids), cull));
  });

  d.add("batch_restore", [](const app::Args& a, app::AppState& s) {
    auto event_id = a.text("eventId");
    auto ids = a.i64_list("mediaIds");
    // The final false is never sent, since only "batch-delete" puts "cull" in the body.
    return to_reply(batch_media_op(client(s, a.command()), event_id, "batch-restore", std::move(ids), false));
  });
}

}  // namespace

// A badly declared row throws std::logic_error out of this call, and the groups after it are then
// not registered.
void register_commands(app::Dispatcher& dispatcher) {
  register_plain(dispatcher);
  register_special(dispatcher);
  register_transfer_commands(dispatcher);
}

}  // namespace qv::data
