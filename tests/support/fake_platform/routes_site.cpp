// The fake platform's web site: a small page for each address the application opens, saying
// what it stands for. The sign-in page works: an account's e-mail and password leave the site's
// session in its cookies, which the application takes up as the web sign-in. Every text of the
// platform is escaped: names come from users.
#include <string>

#include "fake_platform/library.h"

namespace qv::test::fake {

namespace {

// Works one character at a time, so the ampersand of an entity just written is not escaped again:
// <b> becomes &lt;b&gt;. Both kinds of quote are covered because the results also go into quoted
// attributes, such as the e-mail field of the sign-in form and the pictures of the gallery.
std::string escape(const std::string& s) {
  std::string out;
  for (char ch : s) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += ch;
    }
  }
  return out;
}

// `body` is markup made here; every platform text in it went through escape().
Answer page(const std::string& title, const std::string& body, int status = 200) {
  // The title is escaped here, so callers pass it raw; escaping it before the call would show
  // entities in the browser's title. The body goes in as it stands, which leaves its escaping to
  // whoever builds it.
  return Answer::text(status,
                      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                      "<meta name=\"viewport\" content=\"width=device-width\"><title>" + escape(title) +
                          " · Quorvane (stand-in)</title><style>"
                          "body{font:15px/1.5 system-ui,sans-serif;margin:0;background:#f6f4ef;color:#1f2a22}"
                          "main{max-width:560px;margin:48px auto;padding:28px 32px;background:#fff;border-radius:14px;"
                          "box-shadow:0 1px 3px #0002}h1{font-size:22px;margin:0 0 8px}"
                          ".note{color:#5d6b61;font-size:13px;border-top:1px solid #e6e2d8;margin-top:22px;padding-top:12px}"
                          "label{display:block;margin:12px 0 4px;font-weight:600}input{width:100%;box-sizing:border-box;"
                          "padding:9px 11px;border:1px solid #cfcabd;border-radius:8px;font:inherit}"
                          "button{margin-top:16px;padding:10px 18px;border:0;border-radius:8px;background:#1f3b2c;"
                          "color:#fff;font:inherit;font-weight:600;cursor:pointer}.err{color:#a33}"
                          ".grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(110px,1fr));gap:8px}"
                          ".grid img{width:100%;aspect-ratio:3/2;object-fit:cover;border-radius:6px;background:#ddd}"
                          "</style></head><body><main>" +
                          body + "</main></body></html>",
                      "text/html; charset=utf-8");
}

// The words given here go into the markup unescaped. That holds because the callers pass fixed
// phrases; a text from a user would need escape() first.
std::string note(const std::string& what) {
  return "<p class=\"note\">This is the stand-in platform's web site: it stands for " + what +
         ". Nothing here reaches the real platform.</p>";
}

// A form field of an application/x-www-form-urlencoded body, decoded.
std::string form_field(const std::string& body, const std::string& name) {
  // Walks the pairs between ampersands. For email=a&password=b the first pair is at 0 to 7 and the
  // second at 8 to 18; min() turns "no more ampersands" into the body's length, so the next start,
  // 19, lies past the end and the loop stops. An empty body gives one empty pair, which has no
  // equals sign and is passed over.
  std::size_t at = 0;
  while (at <= body.size()) {
    const auto end = std::min(body.find('&', at), body.size());
    const std::string pair = body.substr(at, end - at);
    const auto eq = pair.find('=');
    // Names are compared as sent, without decoding, and the first pair with the name wins if it is
    // repeated.
    if (eq != std::string::npos && pair.substr(0, eq) == name) {
      std::string out;
      for (std::size_t i = eq + 1; i < pair.size(); ++i) {
        if (pair[i] == '+') out += ' ';
        else if (pair[i] == '%' && i + 2 < pair.size() && std::isxdigit(static_cast<unsigned char>(pair[i + 1])) &&
                 std::isxdigit(static_cast<unsigned char>(pair[i + 2]))) {
          // %40 becomes character 64, the at sign. Both digits were checked as hexadecimal
          // beforehand, so stoi cannot throw here. The index moves over the two digits, and the
          // loop's own step moves on from there.
          out += static_cast<char>(std::stoi(pair.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          // A percent sign without two hexadecimal digits after it ends up here too and is kept
          // literally, so a malformed value is still read to its end.
          out += pair[i];
        }
      }
      return out;
    }
    at = end + 1;
  }
  // A missing field reads the same as an empty one.
  return "";
}

// After a failed attempt the e-mail typed before is put back into its field, while the password
// has to be entered again. An empty error leaves out the alert paragraph. The names of the two
// inputs must stay those that the POST /login handler asks form_field() for.
std::string sign_in_form(const std::string& email, const std::string& error) {
  return "<h1>Sign in to Quorvane</h1><p>Use your Quorvane e-mail and password. On the platform this page also "
         "offers Sign in with Apple; the stand-in signs in by password only.</p>" +
         (error.empty() ? "" : "<p class=\"err\" role=\"alert\">" + escape(error) + "</p>") +
         "<form method=\"post\" action=\"/login\"><label for=\"email\">E-mail</label>"
         "<input id=\"email\" name=\"email\" type=\"email\" autocomplete=\"username\" value=\"" + escape(email) +
         "\" required><label for=\"password\">Password</label><input id=\"password\" name=\"password\" "
         "type=\"password\" autocomplete=\"current-password\" required><button type=\"submit\">Sign in</button></form>" +
         note("the platform's own sign-in page, which the application shows as “Sign in with Apple”");
}

// Looks the event up under the platform's mutex and returns copies, so the caller can build its
// page after the lock is gone. An empty result is the callers' sign for "no such event" and makes
// them answer 404; an event without a name gives its id instead, so it still counts as found.
std::string event_name(FakePlatform& p, const std::string& id, std::string* join_code = nullptr) {
  std::lock_guard lock(p.mutex());
  auto& lib = library(p);
  auto it = lib.events.find(id);
  if (it == lib.events.end()) return "";
  // The join code is kept in the event's detail, the name in its list item. For an unknown event
  // this is not reached and the caller's string stays as it was.
  if (join_code) *join_code = it->second.detail.value("join_code", "");
  return it->second.item.value("name", id);
}

// Registers a fixed page. The handler captures its texts by value because it runs after this
// function has returned, when the references may no longer be valid.
void info_page(FakePlatform& p, const std::string& path, const std::string& title, const std::string& text,
               const std::string& what) {
  p.site_route("GET", path, [title, text, what](FakeCall& c) {
    c.answer = page(title, "<h1>" + escape(title) + "</h1><p>" + escape(text) + "</p>" + note(what));
  });
}

}  // namespace

// Each handler works by filling c.answer. Refusals assign their page and return at once, with
// void() discarding the value of the assignment.
void add_routes_site(FakePlatform& p) {
  p.site_route("GET", "/", [](FakeCall& c) {
    c.answer = page("Quorvane", "<h1>Quorvane</h1><p>The stand-in platform is running. Its API is under /v1.</p>" +
                                    note("the platform's home page"));
  });
  p.site_route("GET", "/login", [](FakeCall& c) { c.answer = page("Sign in", sign_in_form("", "")); });
  p.site_route("POST", "/login", [](FakeCall& c) {
    const std::string email = form_field(c.request.body, "email");
    auto account = c.platform.account_by_email(email);
    // An unknown e-mail and a wrong password get the same page and the same 401, so the answer
    // does not tell which of the two was wrong.
    if (!account || account->password != form_field(c.request.body, "password"))
      return void(c.answer = page("Sign in", sign_in_form(email, "That e-mail and password don’t match an account."), 401));
    // Asked only once the password has matched: a wrong password on a two-factor account gives
    // 401, the right one 403, and neither sets a cookie.
    if (account->two_factor)
      return void(c.answer = page("Sign in", sign_in_form(email, "This account signs in with two factors, which the stand-in cannot ask for."), 403));
    // The site's own session: the application reads these two cookies of the site's origin.
    c.answer = page("Signed in", "<h1>You’re signed in</h1><p>Signed in as " + escape(account->email) +
                                     ". The application takes it from here.</p>" +
                                     note("the platform's sign-in page after a successful sign-in"));
    // The cookies have to be added after the page is assigned, since that assignment replaces the
    // whole answer, headers included. HttpOnly on the refresh cookie keeps it from scripts in the
    // page; the session cookie goes without it.
    c.answer.header("Set-Cookie", "quorvane.session=" + c.platform.issue_access_token(*account) + "; Path=/; SameSite=Lax");
    c.answer.header("Set-Cookie",
                    "quorvane.refresh=" + c.platform.issue_refresh_token(*account) + "; Path=/; HttpOnly; SameSite=Lax");
  });
  // These pages read nothing from the request, so they look the same whether or not anyone has
  // signed in.
  info_page(p, "/account", "Your account", "Profile, studio details, payouts and verification are edited here on the platform.",
            "the account page, where the profile is edited (“Manage on web”)");
  info_page(p, "/account/join-photographer", "Become a photographer",
            "Apply for a photographer account to create events, upload and deliver galleries.",
            "the page where an organiser or guest applies to become a photographer");
  info_page(p, "/photographer/dashboard", "Photographer dashboard",
            "Events, deliveries, bookings and earnings of the studio, on the web.", "the web dashboard (“Open web dashboard”)");
  info_page(p, "/photographer/go-pro", "Go Pro",
            "Choose a package and pay in the browser; the desktop app stays signed in.",
            "the checkout of a Pro package (“Upgrade in browser”)");
  p.site_route("GET", "/downloads/Quorvane-Lightroom-Plugin.zip", [](FakeCall& c) {
    // The archive is made for each request and holds a single text file, which is enough for a
    // download that must be a real zip.
    c.answer = Answer::text(200,
                            zip_archive({{"Quorvane-Lightroom-Plugin/README.txt",
                                          "This archive stands for the Quorvane plug-in for Lightroom Classic, "
                                          "served by the stand-in platform. It holds no plug-in.\n"}}),
                            "application/zip");
    // Makes a browser save the answer under this name instead of trying to show it.
    c.answer.header("Content-Disposition", "attachment; filename=\"Quorvane-Lightroom-Plugin.zip\"");
  });
  p.site_route("GET", "/events/{}", [](FakeCall& c) {
    std::string code;
    const std::string name = event_name(c.platform, c.params[0], &code);
    if (name.empty()) return void(c.answer = page("No such event", "<h1>This event doesn’t exist</h1>" + note("a guest's join page"), 404));
    // A missing code and an empty one are treated alike: both lead to the advice to ask the
    // photographer.
    const std::string given = c.request.query("code").value_or("");
    // The page answers 200 even for a wrong code; only its sentence differs. With the join code
    // AB12, code=AB12 is accepted and code=ZZ is not this event's. An event without a join code
    // compares as empty and so accepts none, because a given code is never empty at this point.
    c.answer = page("Join " + name,
                    "<h1>Join “" + escape(name) + "”</h1><p>" +
                        (given.empty() ? std::string("Ask the photographer for the join code.")
                                       : given == code ? "Join code #" + escape(given) + " accepted — guests find their photos here."
                                                       : "Join code #" + escape(given) + " is not this event's.") +
                        "</p>" + note("the page where a guest joins an event"));
  });
  p.site_route("GET", "/events/{}/gallery", [](FakeCall& c) {
    const std::string name = event_name(c.platform, c.params[0]);
    if (name.empty()) return void(c.answer = page("No such event", "<h1>This event doesn’t exist</h1>" + note("a delivery gallery"), 404));
    auto ids = gallery_ids(c.platform, c.params[0]);
    // Cut before media_items() is called, so that items are built only for what the page shows.
    // The count in the text is taken after the cut: 200 media read "60 shown."
    if (ids.size() > 60) ids.resize(60);
    std::string grid;
    for (const auto& item : media_items(c.platform, ids))
      grid += "<img alt=\"" + escape(item.value("original_filename", "")) + "\" src=\"" + escape(item.value("thumbnail", "")) + "\">";
    // The name is escaped for the heading but passed raw as the title, which page() escapes
    // itself.
    c.answer = page(name, "<h1>" + escape(name) + "</h1><p>" + std::to_string(ids.size()) + " shown.</p><div class=\"grid\">" +
                              grid + "</div>" + note("the guests' delivery gallery of the event"));
  });
}

}  // namespace qv::test::fake
