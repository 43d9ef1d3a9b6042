// Joining a server path to the server's URL, and reading file:// URLs.

#include <gtest/gtest.h>

#include "ServerURL.h"

using namespace AgentUtils;

namespace {

using namespace std::string_literals;

TEST(ServerURL, JoinsPathToServerWithOneSlash) {
  const struct {
    std::string server, path, url;
  } rows[] = {
      {"https://host", "a", "https://host/a"},
      {"https://host", "/a", "https://host/a"},
      {"https://host/", "a", "https://host/a"},
      {"https://host/", "/a", "https://host/a"},
      {"https://host//", "//a", "https://host/a"},
      {"https://host/repo/", "/a/b/", "https://host/repo/a/b/"},
      {"https://host/repo", "a//b", "https://host/repo/a//b"},
      {"https://host", "", "https://host/"},
      {"file:///", "/a", "file:///a"},
      {"file:///srv/repo", "a", "file:///srv/repo/a"},
      {"https://host/has%20escape", "a", "https://host/has%20escape/a"},
  };
  for (const auto& row : rows) EXPECT_EQ(urlOfServerPath(row.server, row.path), row.url);
}

TEST(ServerURL, EncodesWhatAPathCannotHoldAndLeavesTheRest) {
  const struct {
    std::string path, encoded;
  } rows[] = {
      {"azAZ09-._~", "azAZ09-._~"},
      {"!$&'()*+,;=:@", "!$&'()*+,;=:@"},
      {"a b", "a%20b"},
      {"a?b#c", "a%3Fb%23c"},
      {"\"<>\\^`{|}[]", "%22%3C%3E%5C%5E%60%7B%7C%7D%5B%5D"},
      {"\x01\x7F", "%01%7F"},
      {"\xC3\xA9", "%C3%A9"},
      {"\xFF", "%FF"},
      {"a\0b"s, "a%00b"},
      {"%41", "%41"},
      {"%4g", "%254g"},
      {"%4", "%254"},
      {"%", "%25"},
      {"50%", "50%25"},
      {"%%41", "%25%41"},
      {"%aF", "%aF"},
  };
  for (const auto& row : rows) EXPECT_EQ(urlOfServerPath("s:/", row.path), "s:/" + row.encoded);
}

TEST(ServerURL, OneServerHasOneSchemeHostAndPort) {
  const struct {
    const char *a, *b;
    bool isSame;
  } rows[] = {
      {"https://host/a", "https://host", true},
      {"https://host:443/a", "HTTPS://HOST/b?c", true},
      {"http://host:80", "http://host", true},
      {"https://host:8443/", "https://host:8443/", true},
      {"https://[::1]/", "https://[::1]:443/", true},
      {"https://host", "http://host", false},
      {"https://host", "https://host:8443", false},
      {"https://host:80", "https://host", false},
      {"https://host", "https://host.example", false},
      {"https://host", "https://host@example", false},
      {"https://host", "https://host\\@example", false},
      {"https://host", "https://user@host", false},
      {"host", "host", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(isSameServer(row.a, row.b), row.isSame) << row.a << ' ' << row.b;
    EXPECT_EQ(isSameServer(row.b, row.a), row.isSame) << row.b << ' ' << row.a;
  }
}

TEST(ServerURL, ThisComputerHasItsOwnNames) {
  for (const char* const here : {"http://localhost", "http://LOCALHOST:80/a", "http://127.0.0.1/",
                                 "http://127.1.2.3:8080", "http://[::1]:1/a"}) {
    EXPECT_TRUE(isOnThisComputer(here)) << here;
  }
  for (const char* const there : {"http://host", "http://127.example", "http://127.0.0.1.example/",
                                  "http://localhost.example", "http://[::2]/", "http://1127.0.0.1",
                                  "http://localhost@host/", ""}) {
    EXPECT_FALSE(isOnThisComputer(there)) << there;
  }
}

TEST(ServerURL, IsToldWithoutItsSecrets) {
  const struct {
    const char *url, *told;
  } rows[] = {
      {"https://host/a", "https://host/a"},
      {"https://user:pass@host:1/a?b=c#d", "https://host:1/a"},
      {"https://user@host", "https://host"},
      {"https://user:p/a@host/b", "https://host/b"},
      {"https://host#a@b", "https://host"},
      {"user:pass@host", "host"},
      {"?", ""},
      {"", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(withoutSecrets(row.url), row.told) << row.url;
}

TEST(ServerURL, SchemesCompareWithoutCase) {
  EXPECT_TRUE(hasScheme("https://h/", "https"));
  EXPECT_TRUE(hasScheme("HTTPS://h/", "https"));
  EXPECT_FALSE(hasScheme("https://h/", "http"));
  EXPECT_FALSE(hasScheme("http://h/", "https"));
  EXPECT_FALSE(hasScheme("https:h", "https"));
  EXPECT_FALSE(hasScheme("", "https"));
}

TEST(ServerURL, ARedirectLeadsToHTTPOrHTTPSAndNeverToLess) {
  const struct {
    const char *from, *to;
    bool allowed;
  } rows[] = {
      {"http://h/", "http://g/", true},   {"http://h/", "https://h/", true},
      {"https://h/", "https://g/", true}, {"HTTPS://h/", "HTTPS://g/", true},
      {"https://h/", "http://h/", false}, {"HTTPS://h/", "http://h/", false},
      {"http://h/", "file:///a", false},  {"https://h/", "file:///a", false},
      {"http://h/", "ftp://h/", false},   {"http://h/", "", false},
      {"http://h/", "httpx://h/", false}, {"http://h/", "javascript:https://h/", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(mayRedirect(row.from, row.to), row.allowed) << row.from << ' ' << row.to;
  }
}

TEST(ServerURL, FileURLNamesTheDecodedPath) {
  EXPECT_EQ(pathOfFileURL("file:///srv/a%20b/50%25"), "/srv/a b/50%");
  EXPECT_EQ(pathOfFileURL("FILE://localhost/a"), "/a");
  EXPECT_EQ(pathOfFileURL("file://LocalHost/a"), "/a");
  EXPECT_EQ(pathOfFileURL("file:///a%2"), "/a%2");
}

TEST(ServerURL, FileURLOfAnotherHostOrWithANulNamesNothing) {
  EXPECT_EQ(pathOfFileURL("file://host/a"), std::nullopt);
  EXPECT_EQ(pathOfFileURL("file://"), std::nullopt);
  EXPECT_EQ(pathOfFileURL("file:///a%00b"), std::nullopt);
  EXPECT_EQ(pathOfFileURL("http:///a"), std::nullopt);
}

TEST(ServerURL, ParentComponentIsFoundAnywhereAndOnlyWhole) {
  for (const char* const path : {"..", "../a", "a/..", "a/../b", "/..", "//..//"}) {
    EXPECT_TRUE(hasParentComponent(path)) << path;
  }
  for (const char* const path : {"", "a", "...", "a..", "..a", "a/..b", ".", "./a", "a/.../b"}) {
    EXPECT_FALSE(hasParentComponent(path)) << path;
  }
}

}  // namespace
