/*
 * Checks what the asset server answers to a request and what the program's embedded table holds. A
 * method, a URI and a table go into serve, and the status, type, length, body and fixed headers of
 * its Response are compared with literal values. The AssetServer tests that make requests pass a
 * small sample table, so the bytes and lengths are known in advance. The AssetTable tests use the
 * program's own table instead, and one of them walks the built page's folder, which must be on
 * disk when the test runs.
 */
#include "shell/assets.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace orvel::assets {
namespace {

std::string text(std::span<const unsigned char> b) { return {b.begin(), b.end()}; }

// These arrays end in the literal's NUL, so the sample gives each length by hand to keep it out:
// page has 16 elements but is served as 15 bytes.
constexpr unsigned char page[] = "<!doctype html>";
constexpr unsigned char script[] = "let x;";
constexpr unsigned char style[] = "p{}";
constexpr unsigned char notice[] = "n";
// Entries stand in ascending byte order of path, the order SortedAndUnique demands of the
// program's table; put a new one in its place, not at the end.
const Asset sample[] = {
    {"/.orvel-ui.json", {notice, 1}},
    {"/bootstrap.mjs", {script, 6}},
    {"/index.html", {page, 15}},
    {"/manifest.webmanifest", {notice, 1}},
    {"/ui.css", {style, 3}},
    {"/ui.js", {script, 6}},
    {"/vendor/NOTICE", {notice, 1}},
};

// Refusals have a type too: their short message goes out as plain text, so type is filled in for
// each row.
struct Case {
  std::string_view method;
  std::string_view uri;
  int status;
  std::string_view type;
};

TEST(AssetServer, RequestMatrix) {
  constexpr std::string_view html = "text/html; charset=utf-8";
  constexpr std::string_view js = "text/javascript; charset=utf-8";
  constexpr std::string_view css = "text/css; charset=utf-8";
  constexpr std::string_view plain = "text/plain; charset=utf-8";
  // Both address forms reach the same assets, but by different rules. The https form ignores the
  // case of its host, drops port 443 and reads a backslash as a slash; the orvel-app form takes
  // its host and its backslashes literally. Dot segments are resolved before the lookup, so
  // /vendor/../ui.js finds /ui.js, while %2E is not decoded. A bare ? or # is enough for a 404.
  // The method is case-sensitive and judged before the path, so POST to a missing file gives 405,
  // not 404.
  const Case cases[] = {
      {"GET", "orvel-app://localhost/index.html", 200, html},
      {"GET", "https://orvel-app.localhost/ui.js", 200, js},
      {"GET", "https://orvel-app.localhost:443/ui.css", 200, css},
      {"GET", "HTTPS://ORVEL-APP.LOCALHOST/ui.css", 200, css},
      {"GET", "ORVEL-APP://localhost/ui.css", 200, css},
      {"GET", "orvel-app://localhost/vendor/../ui.js", 200, js},
      {"GET", "https://orvel-app.localhost\\ui.js", 200, js},
      {"GET", "orvel-app://localhost/vendor/NOTICE", 200, "application/octet-stream"},
      {"GET", "orvel-app://localhost/manifest.webmanifest", 200, "application/json"},
      {"GET", "orvel-app://localhost/.orvel-ui.json", 200, "application/json"},
      {"GET", "orvel-app://localhost/bootstrap.mjs", 200, js},
      {"HEAD", "orvel-app://localhost/ui.css", 200, css},
      {"GET", "orvel-app://localhost:8080/ui.css", 404, plain},
      {"GET", "http://orvel-app.localhost/ui.css", 404, plain},
      {"GET", "https://orvel-app.localhost:444/ui.css", 404, plain},
      {"GET", "orvel-app://localhost/index.html?", 404, plain},
      {"GET", "orvel-app://localhost/index.html#", 404, plain},
      {"GET", "orvel-app://localhost/index.html?a=1", 404, plain},
      {"GET", "orvel-app://user@localhost/index.html", 404, plain},
      {"GET", "orvel-app://:pw@localhost/index.html", 404, plain},
      {"GET", "orvel-app://LOCALHOST/index.html", 404, plain},
      {"GET", "orvel-app://example.org/index.html", 404, plain},
      {"GET", "orvel-app://localhost/INDEX.HTML", 404, plain},
      {"GET", "orvel-app://localhost/ui%2Ejs", 404, plain},
      {"GET", "orvel-app://localhost/ui .js", 404, plain},
      {"GET", "orvel-app://localhost/vendor\\NOTICE", 404, plain},
      {"GET", "orvel-app://localhost", 404, plain},
      {"GET", "orvel-app://localhost/", 404, plain},
      {"GET", "orvel-app://localhost/index.html/", 404, plain},
      {"GET", "orvel-app:/index.html", 404, plain},
      {"GET", "not a url", 404, plain},
      {"get", "orvel-app://localhost/index.html", 405, plain},
      {"POST", "orvel-app://localhost/index.html", 405, plain},
      {"PUT", "orvel-app://localhost/index.html", 405, plain},
      {"OPTIONS", "orvel-app://localhost/index.html", 405, plain},
      {"POST", "orvel-app://localhost/missing", 405, plain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.uri));
    Response r = serve(c.method, c.uri, sample);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.content_type, c.type);
    // Checked for refusals as well as hits. It must be an ASSERT, since the lines below index the
    // list; they also fix the order of the headers, of which entries 1 and 2 are checked in
    // PolicyIsTheFixedText.
    ASSERT_EQ(r.fixed_headers.size(), 5u);
    EXPECT_EQ(r.fixed_headers[0], (std::pair<std::string_view, std::string_view>{"X-Content-Type-Options", "nosniff"}));
    EXPECT_EQ(r.fixed_headers[3].second, content_security_policy);
    EXPECT_EQ(r.fixed_headers[4].second, "camera=(), microphone=(), geolocation=(), payment=(), usb=()");
  }
}

TEST(AssetServer, BodiesAndLengths) {
  Response get = serve("GET", "orvel-app://localhost/index.html", sample);
  EXPECT_EQ(text(get.body), "<!doctype html>");
  EXPECT_EQ(get.body.data(), page);  // borrowed, not copied
  EXPECT_EQ(get.content_length, 15u);

  // HEAD reports the length GET would have, here the 3 bytes of the style sheet, with no body. The
  // same holds for an error: 9 is the length of "Not found".
  Response head = serve("HEAD", "orvel-app://localhost/ui.css", sample);
  EXPECT_EQ(head.content_length, 3u);
  EXPECT_TRUE(head.body.empty());

  Response missing = serve("GET", "orvel-app://localhost/nothing", sample);
  EXPECT_EQ(text(missing.body), "Not found");
  Response missing_head = serve("HEAD", "orvel-app://localhost/nothing", sample);
  EXPECT_EQ(missing_head.content_length, 9u);
  EXPECT_TRUE(missing_head.body.empty());

  Response post = serve("POST", "orvel-app://localhost/index.html", sample);
  EXPECT_EQ(text(post.body), "Method not allowed");
  EXPECT_EQ(post.content_length, 18u);
}

TEST(AssetServer, PolicyIsTheFixedText) {
  // RequestMatrix compares the header with this same constant, so it would follow any edit. The
  // length is the independent check: a policy that grows or shrinks needs a new number here.
  EXPECT_EQ(content_security_policy.size(), 271u);
  auto r = serve("GET", "orvel-app://localhost/ui.js", sample);
  EXPECT_EQ(r.fixed_headers[1].second, "no-store");
  EXPECT_EQ(r.fixed_headers[2].second, "no-referrer");
}

TEST(AssetServer, ContentTypes) {
  // Only a lower-case extension of the last path segment counts. /a.PNG, the empty extension of
  // /a. and the dot in the folder name of /v.d/NOTICE all fall back to application/octet-stream.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/a.svg", "image/svg+xml"}, {"/a.png", "image/png"},       {"/a.jpeg", "image/jpeg"},
      {"/a.jpg", "image/jpeg"},    {"/a.gif", "image/gif"},       {"/a.webp", "image/webp"},
      {"/a.avif", "image/avif"},   {"/a.woff", "font/woff"},      {"/a.woff2", "font/woff2"},
      {"/a.wasm", "application/wasm"}, {"/a.PNG", "application/octet-stream"},
      {"/v.d/NOTICE", "application/octet-stream"}, {"/a.", "application/octet-stream"},
  };
  for (auto [path, type] : cases) EXPECT_EQ(content_type(path), type) << path;
}

TEST(AssetTable, SortedAndUnique) {
  auto t = table();
  // An empty table would pass both loops below without checking anything.
  ASSERT_FALSE(t.empty());
  // Strictly less proves order and uniqueness at once, since two equal paths would stand side by
  // side and fail.
  for (std::size_t i = 1; i < t.size(); ++i) EXPECT_LT(t[i - 1].path, t[i].path);
  // Compares addresses: find must return the table's own entry, not an equal one elsewhere.
  for (const auto& a : t) EXPECT_EQ(find(t, a.path), &a);
  EXPECT_NE(find(t, "/index.html"), nullptr);
}

// The program's table holds exactly the files of the page's built folder,
// byte for byte, and serves each of them.
TEST(AssetTable, EqualsTheBuiltPage) {
  namespace fs = std::filesystem;
  fs::path root = ORVEL_WEB_ASSETS;
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // Table paths start with a slash and use forward slashes, which generic_string gives on any
    // platform.
    std::string path = "/" + fs::relative(entry.path(), root).generic_string();
    const Asset* asset = find(table(), path);
    // Stops the test here, because the entry is dereferenced below.
    ASSERT_NE(asset, nullptr) << path;
    // Binary mode keeps line endings untranslated, as the comparison is byte for byte.
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text(asset->bytes), bytes) << path;
    // The path goes into the URI unescaped, so a built file needs a name that a URI carries
    // unchanged.
    Response r = serve("GET", "orvel-app://localhost" + path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.content_length, bytes.size()) << path;
  }
  // The loop proves that each file has an entry; equal counts then rule out extra ones. With 20
  // files all found and 21 entries, one entry has no file and this fails.
  EXPECT_EQ(table().size(), files);
}

// What the page loads at start is there, with the type its loader needs.
TEST(AssetTable, ServesWhatThePageLoads) {
  // The exact type matters because responses carry nosniff, under which a browser refuses a script
  // or style sheet sent with the wrong type.
  const std::pair<std::string_view, std::string_view> loaded[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/design-tokens.css", "text/css; charset=utf-8"},
      {"/ui.css", "text/css; charset=utf-8"},
      {"/app-i18n.js", "text/javascript; charset=utf-8"},
      {"/app-locales.js", "text/javascript; charset=utf-8"},
      {"/app-locales-ar.js", "text/javascript; charset=utf-8"},
      {"/app-locales-zh.js", "text/javascript; charset=utf-8"},
      {"/bootstrap.js", "text/javascript; charset=utf-8"},
      {"/ui.js", "text/javascript; charset=utf-8"},
      {"/vendor/markdown-library.js", "text/javascript; charset=utf-8"},
      {"/vendor/markdown-editor.js", "text/javascript; charset=utf-8"},
      {"/manifest.webmanifest", "application/json"},
      {"/.orvel-ui.json", "application/json"},
      {"/icons/icon.svg", "image/svg+xml"},
  };
  for (auto [path, type] : loaded) {
    // The string_view is copied into a string first, as a literal and a string_view cannot be
    // joined with +.
    Response r = serve("GET", "orvel-app://localhost" + std::string(path));
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.content_type, type) << path;
  }
}

}  // namespace
}  // namespace orvel::assets
