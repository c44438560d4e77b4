#pragma once
// Most platform management commands are one request built from their arguments alone, so they are
// declared as rows: the command name, the method, a path template and the arguments in decoding
// order, each with the place it goes to (query pairs follow that order too). A row decodes every
// argument before it builds anything, so a bad argument sends nothing. Commands that need more
// are written by hand beside the rows.
#include <initializer_list>
#include <string>
#include <vector>

namespace qv::app { class Dispatcher; }

namespace qv::data {

enum class Method { Get, Post, Patch, Put, Delete };

// How an argument is decoded (absent or null: refused, except the optional kinds and Any's null).
enum class Kind { Text, OptText, I64, OptI64, U32, Bool, Any, I64List };

// Where a decoded argument goes.
enum class Use {
  Path,        // the next "{}": text as one percent-encoded segment, integers decimal, "true"/"false"
  Query,       // the pair (wire, value)
  QueryOpt,    // push_opt_q: trimmed, left out when absent or blank
  Field,       // body object: wire = the value as given
  FieldOpt,    // body object: put_opt_str
  FieldGiven,  // body object: wire = the value as given, left out when absent or null
  Body,        // the whole body, as given (null included)
  Acting,      // the acting photographer's id for the *_acting request
};

struct Param {
  const char* key;            // the page's camelCase key
  Kind kind;
  Use use;
  const char* wire = nullptr;  // query or body key
};

// A row's body: none without Field*/Body params; an object (possibly empty) with Field* params;
// the page's value with a Body param.
struct Row {
  const char* name;
  Method method;
  const char* path;
  std::vector<Param> params;
};

// Adds each row as an asynchronous command. Throws std::logic_error for a row that cannot be
// sent as declared (placeholders and Path params differ, a query on PATCH/PUT/DELETE, ...).
void register_rows(app::Dispatcher& dispatcher, std::initializer_list<Row> rows);

}  // namespace qv::data
