// Downloads over HTTP from servers that fail, lie, or mean harm.

#include <unistd.h>

#include "DownloadPace.h"
#include "DownloadTarget.h"
#include "support/DownloadFixture.h"
#include "support/Gzip.h"
#include "support/HttpServer.h"

namespace {

using Names = std::vector<std::string>;

class HttpFailure : public DownloadFixture {
 protected:
  void SetUp() override { useServer(server.url()); }

  HttpServer server;
};

TEST_F(HttpFailure, AnotherStatusThan200NamesIt) {
  for (const char* const status : {"201", "204", "206", "304", "400", "401", "403", "404", "500"}) {
    server.answer("/a", httpAnswer(status + std::string(" Status"), "page"));
    expectFailure("a", std::string("the server answered with status ") + status);
  }
}

TEST_F(HttpFailure, AnErrorPageWithoutEndIsOne) {
  server.answer("/a", "HTTP/1.0 404 Not Found\r\n\r\n" + std::string(10000, 'x'),
                HttpServer::Then::again);
  expectFailure("a", "the server answered with status 404");
}

TEST_F(HttpFailure, ATruncatedBodyIsOne) {
  const std::string whole = httpAnswer("200 OK", std::string(1000, 'x'));
  for (const std::size_t missing : {1u, 500u, 1000u}) {
    server.answer("/a", whole.substr(0, whole.size() - missing));
    // "bytes remaining to read" or "bytes missing", by the age of the HTTP library.
    expectFailureWith("a", " with " + std::to_string(missing) + " bytes ");
  }
}

TEST_F(HttpFailure, AnAnswerCutShortAtAnyByteIsOne) {
  const struct {
    std::string answer;
    std::size_t mayMiss = 0;
  } rows[] = {
      {httpAnswer("200 OK", "abc", "X-Filler: x\r\nETag: \"v1\"\r\n")},
      {"HTTP/1.1 100 Continue\r\n\r\n" + httpAnswer("200 OK", "abc")},
      // Older HTTP libraries do without the line feed behind the end of the body.
      {"HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n3\r\nabc\r\n0\r\n\r\n", 1},
      {httpAnswer("200 OK", gzipped("abc"), "Content-Encoding: gzip\r\n")},
      {"HTTP/1.1 200 OK\r\n\r\n"},
  };
  for (const auto& [answer, mayMiss] : rows) {
    for (std::size_t length = 0; length < answer.size() - mayMiss; ++length) {
      SCOPED_TRACE(answer.substr(0, length));
      server.answer("/a", answer.substr(0, length));
      expectFailureWith("a", "");
    }
    server.answer("/a", answer);
    EXPECT_TRUE(download("a", base / "target"));
  }
}

TEST_F(HttpFailure, ABodyLongerThanAnnouncedIsOne) {
  server.answer("/a", httpAnswer("200 OK", "abc") + "d");
  expectFailure("a", "the body is longer than announced");
  server.answer("/a", httpAnswer("200 OK", "abc") + httpAnswer("200 OK", "def"));
  expectFailure("a", "the body is longer than announced");
}

TEST_F(HttpFailure, AChunkedBodyCutShortIsOne) {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (const char* const body : {"", "3\r\nab", "3\r\nabc\r\n", "3\r\nabc\r\n0\r\n"}) {
    server.answer("/a", head + body);
    expectFailureWith("a", "");
  }
  server.answer("/a", head + "zz\r\nabc\r\n0\r\n\r\n");
  expectFailureWith("a", "");
}

TEST_F(HttpFailure, AResetConnectionIsOne) {
  const std::string whole = httpAnswer("200 OK", std::string(100000, 'x'));
  server.answer("/a", whole.substr(0, 50000), HttpServer::Then::reset);
  expectFailureWith("a", "");
  server.answer("/a", "", HttpServer::Then::reset);
  expectFailureWith("a", "");
}

TEST_F(HttpFailure, AnAnswerThatIsNotHTTPIsOne) {
  server.answer("/a", "hello\r\n\r\n");
  expectFailureWith("a", "HTTP/0.9");
  server.answer("/a", "");
  expectFailureWith("a", "Empty reply");
}

TEST_F(HttpFailure, ContradictingLengthsAreOne) {
  server.answer("/a", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nabc");
  expectFailureWith("a", "");
  server.answer("/a", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nabc");
  expectFailureWith("a", "");
}

TEST_F(HttpFailure, NoServerIsOne) {
  std::string url;
  {
    const HttpServer gone;
    url = gone.url();
  }
  useServer(url);
  expectFailureWith("a", "Failed to connect");
  useServer("http://no-such-host.invalid");
  expectFailureWith("a", "Could not resolve host");
}

TEST_F(HttpFailure, MoreThanMayBeDownloadedIsOneWhateverTheEncoding) {
  settings.maxDownload = 1000;
  useServer(server.url());
  server.answer("/fits", httpAnswer("200 OK", std::string(1000, 'x')));
  EXPECT_TRUE(download("fits", base / "target"));
  const std::string cause = "larger than max_download allows (1000 bytes)";
  server.answer("/a", httpAnswer("200 OK", std::string(1001, 'x')));
  expectFailure("a", cause);
  server.answer("/a", "HTTP/1.0 200 OK\r\n\r\n" + std::string(1001, 'x'));
  expectFailure("a", cause);
  const std::string bomb = gzipped(std::string(std::size_t{64} << 20, '\0'));
  server.answer("/a", httpAnswer("200 OK", bomb, "Content-Encoding: gzip\r\n"));
  expectFailure("a", cause);
  std::string nothing;
  while (nothing.size() <= 1000) nothing += gzipped("");
  server.answer("/a", httpAnswer("200 OK", nothing, "Content-Encoding: gzip\r\n"));
  expectFailure("a", cause);
}

TEST_F(HttpFailure, ACompressedBodyThatIsDamagedOrCutShortIsOne) {
  const std::string body = gzipped(std::string(1000, 'x'));
  const std::string gzip = "Content-Encoding: gzip\r\n";
  server.answer("/a", httpAnswer("200 OK", body.substr(0, body.size() - 1), gzip));
  expectFailure("a", "the compressed body is cut short");
  server.answer("/a", httpAnswer("200 OK", "", gzip));
  expectFailure("a", "the compressed body is cut short");
  server.answer("/a", httpAnswer("200 OK", "plain text", gzip));
  expectFailure("a", "the compressed body is damaged");
  server.answer("/a", httpAnswer("200 OK", body, "Content-Encoding: br\r\n"));
  expectFailure("a", "the body's encoding is not known: br");
}

TEST_F(HttpFailure, AMebibyteOfHeadersIsOne) {
  std::string many;
  for (int header = 0; header < 16384; ++header)
    many += "X-Filler: " + std::string(52, 'x') + "\r\n";
  server.answer("/a", httpAnswer("200 OK", "abc", many));
  expectFailure("a", "the response's headers are too long");
  server.answer("/a",
                httpAnswer("200 OK", "abc", "X-Filler: " + std::string(1 << 20, 'x') + "\r\n"));
  expectFailureWith("a", "");
}

TEST_F(HttpFailure, ABodyWithoutEndIsOne) {
  settings.maxDownload = 1000000;
  useServer(server.url());
  server.answer("/a", "HTTP/1.0 200 OK\r\n\r\n" + std::string(10000, 'x'), HttpServer::Then::again);
  expectFailure("a", "larger than max_download allows (1000000 bytes)");
}

TEST_F(HttpFailure, ADownloadThatCrawlsIsOne) {
  settings.slowestWindow = std::chrono::milliseconds(1);
  useServer(server.url());
  server.answer("/a", "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\nabc",
                HttpServer::Then::keep);
  expectFailureWith("a", "too slow: ");
  server.answer("/a", "HTTP/1.1 200 OK\r\nX-Filler: ", HttpServer::Then::keep);
  expectFailureWith("a", "too slow: ");
}

TEST(DownloadPace, GivesUpBelowOneKibibytePerSecondOverAWindow) {
  using AgentUtils::DownloadPace;
  using std::chrono::milliseconds;
  const DownloadPace::Clock::time_point begin(milliseconds(1000));
  struct Step {
    milliseconds at;
    std::size_t received;
    bool isEnough;
  };
  const std::vector<Step> rows[] = {
      {{milliseconds(299'999), 0, true}},
      {{milliseconds(300'000), 307'199, false}},
      {{milliseconds(300'000), 307'200, true}},
      // What came in one window does not count for the next.
      {{milliseconds(300'000), 1'000'000, true}, {milliseconds(600'000), 307'199, false}},
      {{milliseconds(1), 1'000'000, true},
       {milliseconds(300'000), 0, true},
       {milliseconds(599'999), 0, true},
       {milliseconds(600'000), 0, false}},
  };
  for (const std::vector<Step>& row : rows) {
    DownloadPace pace(milliseconds(300'000), begin);
    for (const Step& step : row) {
      pace.receive(step.received);
      bool isEnough = true;
      try {
        pace.check(begin + step.at);
      } catch (const AgentUtils::DownloadFailure&) {
        isEnough = false;
      }
      EXPECT_EQ(isEnough, step.isEnough) << step.at.count() << ' ' << step.received;
    }
  }
}

TEST_F(HttpFailure, ATargetThatIsNoFileIsOneBeforeTheServerIsAsked) {
  EXPECT_FALSE(download("a", base.path()));
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(HttpFailure, ARedirectLoopIsOne) {
  server.answer("/a", httpAnswer("302 Found", "", "Location: /a\r\n"));
  expectFailure("a", "more than 5 redirects");
  EXPECT_EQ(server.requests().size(), 6u);
}

TEST_F(HttpFailure, ARedirectToAnythingButHTTPIsOne) {
  for (const char* const target :
       {"file:///etc/passwd", "ftp://127.0.0.1/a", "gopher://127.0.0.1/a"}) {
    server.answer("/a", httpAnswer("302 Found", "", std::string("Location: ") + target + "\r\n"));
    expectFailure("a", std::string("redirected to ") + target);
  }
}

TEST_F(HttpFailure, ARedirectWithALoginIsOne) {
  server.answer("/b", httpAnswer("200 OK", "abc"));
  const std::string port = server.url().substr(std::string("http://").size());
  server.answer("/a",
                httpAnswer("302 Found", "", "Location: http://user:secret@" + port + "/b\r\n"));
  expectFailureWith("a", "");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpFailure, IsToldWithoutTheSecretsOfARedirect) {
  const std::string port = server.url().substr(std::string("http://").size());
  const std::string targets[] = {"ftp://user:secret@host/a?secret#secret", "ftp://secret:@host/a",
                                 "ftp://host/a?secret", "ftp://user:se/cret@host/a",
                                 "http://user:secret@" + port + "/b?secret"};
  for (const std::string& target : targets) {
    server.answer("/a", httpAnswer("302 Found", "", "Location: " + target + "\r\n"));
    expectFailureWith("a", "");
    EXPECT_EQ(log.lines().back().find("cret"), std::string::npos) << log.lines().back();
  }
  server.answer("/a", httpAnswer("302 Found", "", "Location: ftp://u:p@host:1/a/b?c#d\r\n"));
  expectFailure("a", "redirected to ftp://host:1/a/b");
}

TEST_F(HttpFailure, IsToldWithoutTheSecretsOfAProxy) {
  for (const char* const proxy :
       {"nonsense://user:secret@127.0.0.1:1", "http://user:secret@127.0.0.1:1",
        "http://user:se cret@127.0.0.1:1", "http://user:secret@127.0.0.1:x",
        "user:secret@:::", "http://user:secret@no-such-host.invalid:1"}) {
    useServer(server.url());
    ::unsetenv("no_proxy");
    settings.proxy = proxy;
    AgentUtils::configure(settings);
    expectFailureWith("a", "");
    EXPECT_EQ(log.lines().back().find("cret"), std::string::npos) << log.lines().back();
  }
}

TEST_F(HttpFailure, ARedirectWithoutATargetIsOne) {
  server.answer("/a", httpAnswer("302 Found", "abc"));
  expectFailure("a", "the server answered with status 302");
}

TEST_F(HttpFailure, AnotherProtocolBehindAnHTTPSURLIsOne) {
  useServer("https" + server.url().substr(4));
  expectFailureWith("a", "");
  useServer("https://127.0.0.1:1");
  expectFailureWith("a", "Failed to connect");
}

TEST_F(HttpFailure, AMissingAuthorityFileIsOne) {
  settings.caFile = base / "no-such-file.pem";
  useServer("https" + server.url().substr(4));
  expectFailureWith("a", "no-such-file.pem");
}

TEST_F(HttpFailure, DoesNotSpoilTheNextDownload) {
  expectFailure("missing", "the server answered with status 404");
  server.answer("/a", httpAnswer("200 OK", "abc"));
  EXPECT_TRUE(download("a", base / "target"));
  EXPECT_EQ(readFile(base / "target"), "abc");
}

}  // namespace
