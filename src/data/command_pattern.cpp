/*
 * Turns declared rows into commands. Registration checks each row's shape once, then stores a copy
 * of it in a handler. When the command runs, run_row decodes the arguments, sorts them into path
 * pieces, query, body and acting id, and sends the one request. It relies on check_row having
 * passed, for example when it uses the body of a PATCH without testing for one.
 */
#include "data/command_pattern.h"

#include <stdexcept>

#include "api/api_client.h"
#include "app/dispatcher.h"
#include "data/data.h"

namespace qv::data {

namespace {

bool is_field(Use u) { return u == Use::Field || u == Use::FieldOpt || u == Use::FieldGiven; }
bool is_query(Use u) { return u == Use::Query || u == Use::QueryOpt; }

// Null stands for "none" of the optional kinds; Any keeps a given null as a value.
Json decode(const app::Args& a, const Param& p) {
  switch (p.kind) {
    case Kind::Text: return a.text(p.key);
    case Kind::OptText: {
      auto v = a.opt_text(p.key);
      return v ? Json(*v) : Json();
    }
    case Kind::I64: return a.i64(p.key);
    case Kind::OptI64: {
      auto v = a.opt_i64(p.key);
      return v ? Json(*v) : Json();
    }
    case Kind::U32: return a.u32(p.key);
    case Kind::Bool: return a.boolean(p.key);
    case Kind::Any: return a.any(p.key);
    case Kind::I64List: return a.i64_list(p.key);
  }
  throw std::logic_error("unknown argument kind");
}

// Expects null or a string, which is why check_row demands OptText wherever this is used.
std::optional<std::string> as_opt_text(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return v.get<std::string>();
}

// A scalar as query or path text: numbers decimal, booleans as words, text as it is.
std::string scalar_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  return v.dump();
}

// Only text needs encoding, since a "/" in it would otherwise start a new segment; integers and
// booleans are written plainly.
std::string path_piece(const Param& p, const Json& v) {
  if (p.kind == Kind::Text) return api::path_segment(v.get<std::string>());
  return scalar_text(v);
}

// Moves on two characters after each match: "/events/{}/albums/{}" gives 2.
std::size_t count_placeholders(std::string_view path) {
  std::size_t n = 0;
  for (auto at = path.find("{}"); at != std::string_view::npos; at = path.find("{}", at + 2)) ++n;
  return n;
}

// Every failure here is a mistake in a declaration, so it throws std::logic_error at registration
// instead of waiting for the command to be used.
void check_row(const Row& row) {
  std::size_t paths = 0, queries = 0, fields = 0, bodies = 0, acting = 0;
  for (const auto& p : row.params) {
    if (p.use == Use::Path) {
      ++paths;
      if (p.kind != Kind::Text && p.kind != Kind::I64 && p.kind != Kind::Bool)
        throw std::logic_error(std::string(row.name) + ": path argument must be text, i64 or bool");
    }
    if (is_query(p.use)) ++queries;
    if (is_field(p.use)) ++fields;
    if (p.use == Use::Body) ++bodies;
    if (p.use == Use::Acting) ++acting;
    if ((is_query(p.use) || is_field(p.use)) && !p.wire)
      throw std::logic_error(std::string(row.name) + ": query and body arguments need a wire key");
    if ((p.use == Use::QueryOpt || p.use == Use::FieldOpt || p.use == Use::Acting) && p.kind != Kind::OptText)
      throw std::logic_error(std::string(row.name) + ": optional text expected for " + p.key);
  }
  if (paths != count_placeholders(row.path))
    throw std::logic_error(std::string(row.name) + ": path placeholders and path arguments differ");
  // A whole body and single fields exclude each other, because in run_row the one would overwrite
  // or be written into the other.
  if (bodies > 1 || (bodies && fields) || acting > 1)
    throw std::logic_error(std::string(row.name) + ": one body and one acting id at most");
  const bool has_body = bodies || fields;
  switch (row.method) {
    case Method::Get:
      if (has_body) throw std::logic_error(std::string(row.name) + ": GET carries no body");
      break;
    case Method::Post: break;
    case Method::Patch:
    case Method::Put:
      // run_row passes neither a query nor an acting id for these methods and dereferences the
      // body, so all three conditions are required.
      if (queries || acting || !has_body)
        throw std::logic_error(std::string(row.name) + ": PATCH/PUT take a body and nothing else");
      break;
    case Method::Delete:
      if (queries || has_body)
        throw std::logic_error(std::string(row.name) + ": DELETE takes no query or body");
      break;
  }
}

Json run_row(const Row& row, const app::Args& a, app::AppState& state) {
  std::vector<Json> values;
  values.reserve(row.params.size());
  // Decodes in declaration order, so with several bad arguments the first one declared is
  // reported. values[i] belongs to params[i] below.
  for (const auto& p : row.params) values.push_back(decode(a, p));

  std::vector<std::string> pieces;
  api::Query query;
  std::optional<Json> body;
  std::optional<std::string> acting;
  // Kept apart from `acting`, because a row with an Acting argument uses the *_acting request even
  // when the id is absent.
  bool has_acting = false;
  for (std::size_t i = 0; i < row.params.size(); ++i) {
    const Param& p = row.params[i];
    const Json& v = values[i];
    switch (p.use) {
      case Use::Path: pieces.push_back(path_piece(p, v)); break;
      case Use::Query: query.emplace_back(p.wire, scalar_text(v)); break;
      case Use::QueryOpt: push_opt_q(query, p.wire, as_opt_text(v)); break;
      case Use::Field:
      case Use::FieldOpt:
      case Use::FieldGiven:
        // The object is created even if the field is then left out, so such a row sends {} and not
        // a missing body.
        if (!body) body = Json::object();
        if (p.use == Use::FieldOpt) put_opt_str(*body, p.wire, as_opt_text(v));
        else if (p.use == Use::Field || !v.is_null()) (*body)[p.wire] = v;
        break;
      case Use::Body: body = v; break;
      case Use::Acting:
        has_acting = true;
        acting = as_opt_text(v);
        break;
    }
  }
  const std::string path = fill_path(row.path, pieces);

  api::ApiClient& api = client(state, row.name);
  switch (row.method) {
    case Method::Get: return has_acting ? api.get_value_acting(path, query, acting) : api.get_value(path, query);
    case Method::Post:
      return has_acting ? api.post_value_acting(path, query, body, acting) : api.post_value(path, query, body);
    // check_row guarantees a body for PATCH and PUT, so the dereference is valid here and in the
    // next case.
    case Method::Patch: return api.patch_value(path, *body);
    case Method::Put: return api.put_value(path, *body);
    case Method::Delete: return has_acting ? api.delete_value_acting(path, acting) : api.delete_value(path);
  }
  throw std::logic_error("unknown method");
}

}  // namespace

void register_rows(app::Dispatcher& dispatcher, std::initializer_list<Row> rows) {
  for (const Row& r : rows) {
    // Checks a row before adding it; when one throws, the rows ahead of it are already registered.
    check_row(r);
    // The row is copied because the initializer list ends with the call. Its const char* members
    // are copied as pointers only, so their text must live as long as the handler, as string
    // literals do.
    dispatcher.add(r.name, [row = r](const app::Args& a, app::AppState& s) { return to_reply(run_row(row, a, s)); });
  }
}

}  // namespace qv::data
