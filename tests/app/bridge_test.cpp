/*
 * Checks the texts that pass between the page and the app: a message is parsed into a command, its
 * arguments and a channel, and the outcome goes back as one JSON text. Around that it checks which
 * calls count as plugin calls, which addresses may be opened, how file filters and dropped files
 * are translated, and the page's security policy and media types. The tests call free functions
 * with literal input and share no state, so their order doesn't matter.
 */
#include "app/bridge.h"

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "app/page_policy.h"
#include "error/app_error.h"

namespace qv::app {
namespace {

TEST(Bridge, ParsesOneCallPerMessage) {
  const auto call = parse_bridge_call(R"({"cmd":"staged_list","args":{"eventId":"e1"},"channel":3})");
  EXPECT_EQ(call.cmd, "staged_list");
  // The arguments stay JSON text; parsing the message doesn't turn them into fields.
  EXPECT_EQ(call.args, R"({"eventId":"e1"})");
  EXPECT_EQ(call.channel, 3);
  // Missing and null arguments both become an empty object, so a command needn't tell them apart.
  EXPECT_EQ(parse_bridge_call(R"({"cmd":"session_info"})").args, "{}");
  EXPECT_EQ(parse_bridge_call(R"({"cmd":"session_info","args":null})").args, "{}");
  // In turn: empty text, not an object, no command, a command that isn't a string, arguments that
  // are a list, and a message cut short.
  for (const char* bad : {"", "[1]", R"({"args":{}})", R"({"cmd":7})", R"({"cmd":"x","args":[1]})", "{\"cmd\":"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parse_bridge_call(bad), AppError);
  }
}

TEST(Bridge, DeeplyNestedMessagesAreRefused) {
  const auto deep = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  try {
    // The brackets balance, so depth is the only thing wrong here. The refusal has to come as an
    // ordinary error: a parser recursing once per level could exhaust the stack and end the whole
    // test program.
    parse_bridge_call(R"({"cmd":"update_event","args":{"eventId":"e","payload":)" + deep(100000) + "}}");
    ADD_FAILURE() << "accepted";
  } catch (const AppError& e) {
    EXPECT_EQ(e.display(), "invalid bridge message: JSON nested deeper than 256 levels");
  }
  // Nesting that the bound allows reaches the command unchanged.
  const std::string payload = deep(200);
  // 200 lists inside the arguments object inside the message make 202 levels, under the limit of
  // 256.
  EXPECT_EQ(parse_bridge_call(R"({"cmd":"update_event","args":{"payload":)" + payload + "}}").args,
            R"({"payload":)" + payload + "}");
}

TEST(Bridge, RepliesAreOneJsonText) {
  // The value is put in as it stands, with "b" still ahead of "a", whereas an error is plain text
  // and has its quotes escaped.
  EXPECT_EQ(bridge_reply(true, R"({"b":1,"a":2})"), R"({"ok":true,"value":{"b":1,"a":2}})");
  EXPECT_EQ(bridge_error("backend 500: \"x\""), R"({"ok":false,"error":"backend 500: \"x\""})");
}

TEST(Bridge, PluginCallsAreNamedByTheirPrefix) {
  // The match is on the exact lower-case prefix with its colon, so the bare prefix counts and
  // "plugins_list" doesn't.
  for (const char* name : {"plugin:process|exit", "plugin:opener|open_url", "plugin:"}) EXPECT_TRUE(is_plugin_call(name));
  EXPECT_FALSE(is_plugin_call("plugins_list"));
  EXPECT_FALSE(is_plugin_call("Plugin:opener|open_url"));
  EXPECT_EQ(plugin_refused_text("plugin:fs|read_file"), "plugin:fs|read_file not allowed");
}

TEST(Bridge, OpenerScope) {
  for (const char* ok : {"https://quorvane.app/x", "http://127.0.0.1:1/", "HTTPS://x", "mailto:a@b.c", "tel:+4912"})
    EXPECT_TRUE(opener_allows(ok)) << ok;
  // Besides other schemes, this covers text with no scheme, a scheme without its colon, and an
  // allowed address spoilt by a line break.
  for (const char* no : {"file:///etc/passwd", "javascript:alert(1)", "app://localhost/", "ftp://x", "//x", "https",
                         "", "https://x/\n", "smb://server/share"})
    EXPECT_FALSE(opener_allows(no)) << no;
}

TEST(Bridge, DialogFilterExtensionsMatchInAnyCase) {
  // Each letter becomes a set of its two cases and digits stay as they are. A leading dot is
  // dropped, and `*`, `[` and `]` inside an extension are bracketed to match themselves; "*" alone
  // or nothing matches every file.
  const std::pair<const char*, const char*> cases[] = {
      {"jpg", "*.[jJ][pP][gG]"}, {".HEIC", "*.[hH][eE][iI][cC]"}, {"tar.gz", "*.[tT][aA][rR].[gG][zZ]"},
      {"mp4", "*.[mM][pP]4"},        {"*", "*"},                       {"", "*"},
      {"a*b", "*.[aA][*][bB]"},  {"[x]", "*.[[][xX][]]"}};
  for (const auto& [ext, pattern] : cases) EXPECT_EQ(extension_pattern(ext), pattern) << ext;
}

TEST(Bridge, DroppedUriListsBecomeAbsolutePaths) {
  const auto paths = paths_from_uri_list(
      "# a comment\r\n"
      "file:///Volumes/Card%201/DCIM/IMG_0001.JPG\r\n"
      "file://localhost/home/p/s%C3%A9ance\r\n"
      "file://otherhost/share/x.jpg\r\n"
      "https://example.com/x.jpg\r\n"
      "file:///bad%00name\r\n"
      "file:///not%FFutf8\r\n"
      "file:///tmp/a%2Bb+c%zz\n");
  // Three of the seven addresses survive. An escape that isn't valid hex, `%zz`, is kept as
  // written, and a plain `+` is not read as a space. The literal is split before "ance" because
  // the `a` would otherwise be taken as part of the hex escape.
  EXPECT_EQ(paths, (std::vector<std::string>{"/Volumes/Card 1/DCIM/IMG_0001.JPG", "/home/p/s\xc3\xa9" "ance",
                                             "/tmp/a+b+c%zz"}));
  EXPECT_EQ(to_text(drag_drop_payload("drop", {"/a"}, 12, 34)),
            R"({"type":"drop","paths":["/a"],"position":{"x":12.0,"y":34.0}})");
}

TEST(PagePolicy, SecurityPolicyText) {
  EXPECT_EQ(content_security_policy("abc=", "http://127.0.0.1:4321"),
            "default-src 'self'; script-src 'self' 'sha256-abc='; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob: https:; media-src 'self' data: blob: https: qvxmedia: http://127.0.0.1:4321; "
            "font-src 'self' data:; connect-src 'self' https:; object-src 'none'; frame-src 'none'; "
            "base-uri 'self'; form-action 'none'");
  // Without a hash, `'self'` is followed directly by the semicolon, leaving no empty hash source.
  // The offset 20 is the length of "default-src 'self'; " before it.
  EXPECT_EQ(content_security_policy("", "").find("script-src 'self'; "), 20u);
  EXPECT_STREQ(mime_for_path("/assets/index-1KrsqOrT.js"), "text/javascript");
  EXPECT_STREQ(mime_for_path("/index.html"), "text/html");
  EXPECT_STREQ(mime_for_path("/Sunset.PNG"), "image/png");
  EXPECT_STREQ(mime_for_path("/README"), "application/octet-stream");
}

}  // namespace
}  // namespace qv::app
