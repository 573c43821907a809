/*
 * Checks the steps a request target goes through: it is split into a decoded path and a raw query,
 * the path is cleaned, and a redirect location is built by escaping the path again. Each step is
 * tested alone on plain strings.
 */
#include "server/http/request_path.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hostloom::server::http {
namespace {

TEST(RequestPathTest, CleanPathDropsEmptyAndDotSegmentsAndKeepsATrailingSlash) {
  // ".." at the root stays at the root, and "..." is an ordinary name. A trailing slash survives
  // just where one was written: "/a/b/../" gives "/a/", but "/graph/." gives "/graph".
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/", "/"},
      {"/graph", "/graph"},
      {"//graph", "/graph"},
      {"/./graph", "/graph"},
      {"/a/../graph", "/graph"},
      {"/../graph", "/graph"},
      {"/graph/", "/graph/"},
      {"/graph//", "/graph/"},
      {"/graph/.", "/graph"},
      {"/a/b/../", "/a/"},
      {"/..", "/"},
      {"/a/..", "/"},
      {"/a/../", "/"},
      {"/...", "/..."},
      {"/a/./b/./c", "/a/b/c"},
  };
  for (const auto& [path, clean] : cases) EXPECT_EQ(cleanPath(path), clean) << path;
}

TEST(RequestPathTest, TargetsSplitIntoDecodedPathAndRawQuery) {
  const auto plain = parseTarget("/graph?t=1&x=%41");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->path, "/graph");
  // The query keeps its "%41", whereas "%61" in a path becomes "a" below.
  EXPECT_EQ(plain->rawQuery, "t=1&x=%41");
  const auto escaped = parseTarget("/gr%61ph");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->path, "/graph");
  // A target must begin with a slash, and each "%" needs two hex digits after it.
  for (const auto* bad : {"graph", "", "*", "http://localhost/graph", "/%", "/%4", "/%zz"}) {
    EXPECT_FALSE(parseTarget(bad)) << bad;
  }
}

TEST(RequestPathTest, RedirectLocationsEscapeThePathAndKeepTheQuery) {
  EXPECT_EQ(redirectLocation("/graph", ""), "/graph");
  EXPECT_EQ(redirectLocation("/graph", "t=1"), "/graph?t=1");
  // Escaping works byte by byte, so the two UTF-8 bytes of one letter give two escapes.
  EXPECT_EQ(redirectLocation("/a b/\xc3\xa9", ""), "/a%20b/%C3%A9");
  // Left bare, these characters would start a query or a fragment.
  EXPECT_EQ(redirectLocation("/a?b#c", ""), "/a%3Fb%23c");
  EXPECT_EQ(redirectLocation("/a:b@c;d=e,f+g$h&i~j", ""), "/a:b@c;d=e,f+g$h&i~j");
}

}  // namespace
}  // namespace hostloom::server::http
