/*
 * Tests a Gaia hub client: how it keeps host and key, how it reads the hub's info answer, how it
 * builds "v1:" tokens with a fresh salt, how it forms store and read URLs, and how uploads and
 * reads turn out. Network tests share one LocalGaiaHub for the suite, reset before each test,
 * whose per-path scripted faults are used up one per request; another test uses a raw server that
 * sends one fixed answer. The tests rest on this order: setHubInfo or connect remakes the token,
 * while setPrivateKey and setHost leave it naming the old key and host until the next connect.
 */
#include "identity/gaia_hub.h"
#include "identity/codec.h"
#include "identity/network.h"
#include "identity/support/hub_local_hub.h"
#include "identity/support/net_raw_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

using inkory::Crypto;
using inkory::GaiaHub;
using inkory::test::LocalGaiaHub;
using nlohmann::json;

namespace {

// The payload text of a "v1:" hub token.
std::string tokenPayload(const std::string &token)
{
  // rfind at position 0 only checks the "v1:" prefix; after it comes the three dot-separated JWT
  // parts.
  EXPECT_EQ(token.rfind("v1:", 0), 0u) << token;
  const auto first = token.find('.');
  const auto second = token.find('.', first + 1);
  // The payload is the base64url text between the first and second dots; a decode failure gives
  // "".
  return inkory::codec::base64urlDecode(token.substr(first + 1, second - first - 1)).value_or("");
}

GaiaHub hubWithKey(const inkory::ECPrivateKey &key, const std::string &host)
{
  GaiaHub hub;
  hub.setPrivateKey(key);
  hub.setHost(host);
  return hub;
}

TEST(GaiaHubSetters, HostLosesOneTrailingSlashAndKeyFixesTheAddress)
{
  // Only one trailing slash or backslash is removed: "//" keeps one slash, and empty stays empty.
  const std::vector<std::pair<std::string, std::string>> hosts = {
      {"https://hub.example", "https://hub.example"},
      {"https://hub.example/", "https://hub.example"},
      {"https://hub.example//", "https://hub.example/"},
      {"https://hub.example\\", "https://hub.example"},
      {"", ""},
  };
  for (const auto &[given, stored] : hosts) {
    GaiaHub hub;
    hub.setHost(given);
    EXPECT_EQ(hub.host(), stored) << given;
  }

  GaiaHub hub;
  const auto key = Crypto::generatePrivateKey();
  hub.setPrivateKey(key);
  EXPECT_EQ(hub.address(), Crypto::getAddress(Crypto::getPublicKey(key)));
  // The token is made here, from the key and host set so far.
  hub.setHubInfo("https://read.example/", "challenge");
  const std::string token = hub.token();
  // Neither setter remakes the token: it still names the old key and host.
  hub.setPrivateKey(Crypto::generatePrivateKey());
  hub.setHost("https://elsewhere.example");
  EXPECT_EQ(hub.token(), token);
  EXPECT_NE(hub.address(), Crypto::getAddress(Crypto::getPublicKey(key)));
}

TEST(GaiaHubInfo, ParsesTheAnswerLikeTheHubsDo)
{
  struct Case {
    const char *answer;
    bool ok;
    std::string prefix;
    std::string challenge;
  };
  // The answer is taken from its first '{' on; key names match without regard to case; the first
  // duplicate wins; nested keys are not read; a missing field is empty; no object or a cut-off
  // object gives nullopt. challenge_text keeps its inner JSON as plain text.
  const std::vector<Case> cases = {
      {R"({"read_url_prefix":"https://r.example/","challenge_text":"[\"a\",\"b\"]"})", true, "https://r.example/",
       R"(["a","b"])"},
      {R"(junk before {"challenge_text":"c","read_url_prefix":"p"})", true, "p", "c"},
      {R"({"READ_URL_PREFIX":"p","Challenge_Text":"c"})", true, "p", "c"},
      {R"({"read_url_prefix":"first","read_url_prefix":"second","challenge_text":"c"})", true, "first", "c"},
      {R"({"nested":{"read_url_prefix":"inner"},"challenge_text":"c"})", true, "", "c"},
      {R"({})", true, "", ""},
      {R"({"latest_auth_version":"v1"})", true, "", ""},
      {"", false, "", ""},
      {"not json at all", false, "", ""},
      {"[1,2,3]", false, "", ""},
      {R"({"read_url_prefix":"p")", false, "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.answer);
    const auto info = GaiaHub::parseHubInfo(c.answer);
    ASSERT_EQ(info.has_value(), c.ok);
    if (info) {
      EXPECT_EQ(info->readUrlPrefix, c.prefix);
      EXPECT_EQ(info->challengeText, c.challenge);
    }
  }
}

TEST(GaiaHubToken, HoldsChallengeHubKeyAndFreshSaltInOrder)
{
  const auto key = Crypto::generatePrivateKey();
  GaiaHub hub = hubWithKey(key, "https://hub.example/");
  hub.setHubInfo("https://read.example/", R"(["gaiahub","0","x","sign \"me\""])");
  const std::string first = hub.token();
  // The same challenge again still gives a new token, because each token draws a new salt.
  hub.setHubInfo("https://read.example/", hub.challengeText());
  EXPECT_NE(hub.token(), first);

  const std::string iss = Crypto::publicKeyToHex(Crypto::getPublicKey(key));
  // 66 hex digits: the compressed public key of 33 bytes.
  ASSERT_EQ(iss.size(), 66u);
  // The payload keys come in a fixed order; the challenge is JSON-escaped and the hub URL has lost
  // its trailing slash.
  const std::string head = R"({"gaiaChallenge":"[\"gaiahub\",\"0\",\"x\",\"sign \\\"me\\\"\"]",)"
                           R"("hubUrl":"https://hub.example","iss":")" +
                           iss + R"(","salt":")";
  const std::regex salt("[0-9A-F]{32}");
  std::string salts[2];
  int i = 0;
  for (const std::string &token : {first, hub.token()}) {
    const std::string payload = tokenPayload(token);
    ASSERT_EQ(payload.substr(0, head.size()), head);
    // 34 bytes follow the fixed head: 32 salt digits and the closing quote and brace.
    ASSERT_EQ(payload.size(), head.size() + 34) << payload;
    EXPECT_EQ(payload.substr(head.size() + 32), "\"}");
    salts[i] = payload.substr(head.size(), 32);
    EXPECT_TRUE(std::regex_match(salts[i++], salt));
  }
  EXPECT_NE(salts[0], salts[1]);
}

TEST(GaiaHubUrls, StoreAndReadUrlsOfAnObject)
{
  GaiaHub hub = hubWithKey(Crypto::generatePrivateKey(), "https://hub.example/");
  hub.setHubInfo("https://read.example/pre", "c");
  // Store URLs use host, "/store/", the address and the name; read URLs use the prefix, a slash,
  // the address and the name.
  EXPECT_EQ(hub.getFileURL("url", true), "https://hub.example/store/" + hub.address() + "/url");
  EXPECT_EQ(hub.getFileURL("url", false), "https://read.example/pre/" + hub.address() + "/url");
}

class GaiaHubLocalTest : public ::testing::Test {
protected:
  // One server serves the whole suite; SetUp resets it so that counts and faults do not leak
  // between tests.
  static void SetUpTestSuite() { server = new LocalGaiaHub(); }
  static void TearDownTestSuite()
  {
    delete server;
    server = nullptr;
  }
  void SetUp() override
  {
    ASSERT_TRUE(server->running());
    server->reset();
    // The trailing slash is given on purpose and stripped by setHost.
    hub = hubWithKey(Crypto::generatePrivateKey(), server->url() + "/");
  }

  static LocalGaiaHub *server;
  GaiaHub hub;
};
LocalGaiaHub *GaiaHubLocalTest::server = nullptr;

TEST_F(GaiaHubLocalTest, ConnectsUploadsAndReadsBack)
{
  ASSERT_TRUE(hub.connect());
  EXPECT_EQ(hub.urlPerfix(), server->url() + "/read");
  EXPECT_EQ(hub.challengeText(), server->challenge());

  // The length is passed because the literal contains a NUL; the NUL, 0xff and CRLF bytes must
  // survive the upload unchanged.
  const std::string content("\0\x01\xffpart bytes\r\n", 15);
  std::string publicURL;
  EXPECT_EQ(hub.putFile("0123abcd", content, publicURL), 0);
  EXPECT_EQ(publicURL, hub.getFileURL("0123abcd", false));

  std::string read;
  EXPECT_EQ(hub.getFile("0123abcd", read), 0);
  EXPECT_EQ(read, content);

  // 2 is the result for a missing object; read then holds the error body and not the old content.
  EXPECT_EQ(hub.getFile("missing", read), 2);
  EXPECT_EQ(read, "not found");  // the error answer's body
}

TEST_F(GaiaHubLocalTest, ConnectAsksOnlyWhileInfoIsMissing)
{
  ASSERT_TRUE(hub.connect());
  const std::string first = hub.token();
  // A second connect remakes the token with a new salt but does not ask for hub_info again.
  ASSERT_TRUE(hub.connect());
  EXPECT_NE(hub.token(), first);
  EXPECT_EQ(server->count("GET", "/hub_info"), 1u);

  // Another object takes the info without asking, and its tokens are accepted.
  GaiaHub share = hubWithKey(Crypto::generatePrivateKey(), server->url());
  // setHubInfo alone is enough to upload; the request count stays at 1.
  share.setHubInfo(hub.urlPerfix() + "/", hub.challengeText());
  EXPECT_EQ(share.urlPerfix(), hub.urlPerfix() + "/");
  std::string publicURL;
  EXPECT_EQ(share.putFile("x", "y", publicURL), 0);
  EXPECT_EQ(server->count("GET", "/hub_info"), 1u);
}

TEST_F(GaiaHubLocalTest, FailedOrEmptyHubInfo)
{
  struct Case {
    const char *name;
    json action;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"404", 404, false},
      {"not json", json{{"status", 200}, {"body", "<html>hub</html>"}}, false},
      {"closed", "close", false},
      {"empty object", json{{"status", 200}, {"body", "{}"}}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    server->reset();
    GaiaHub h = hubWithKey(Crypto::generatePrivateKey(), server->url());
    // An empty challenge is what makes connect ask; a failed ask must leave this prefix and the
    // token as they were.
    h.setHubInfo("keep-prefix", "");  // empty challenge: connect must ask
    const std::string token = h.token();
    // The fault list is used up one entry per request to /hub_info.
    server->fault("/hub_info", json::array({c.action}));
    EXPECT_EQ(h.connect(), c.ok);
    if (c.ok) {
      EXPECT_EQ(h.urlPerfix(), "");
      EXPECT_EQ(h.challengeText(), "");
      EXPECT_NE(h.token(), token);
      // An empty info answer still remakes the token, with an empty gaiaChallenge in its payload.
      EXPECT_NE(tokenPayload(h.token()).find(R"("gaiaChallenge":"")"), std::string::npos);
      // Still nothing known: the next connect asks again.
      EXPECT_TRUE(h.connect());
      EXPECT_EQ(server->count("GET", "/hub_info"), 2u);
    } else {
      EXPECT_EQ(h.urlPerfix(), "keep-prefix");
      EXPECT_EQ(h.token(), token);
    }
  }
}

TEST_F(GaiaHubLocalTest, UploadResultCodes)
{
  ASSERT_TRUE(hub.connect());
  const std::string path = "/store/" + hub.address() + "/obj";
  struct Case {
    const char *name;
    json action;
    int code;
    bool publicURL;
  };
  // Status to result: 202 gives 0; 201 gives 1 but still sets the URL; 401 gives 5; 403 gives 3;
  // 404 gives 2; 418 gives 1; 500 gives 4; 503 gives 6; a closed connection gives 1.
  const std::vector<Case> cases = {
      {"stored", nullptr, 0, true},
      {"201 still reads the URL", json{{"accept", 201}}, 1, true},
      {"401", 401, 5, false},
      {"403", 403, 3, false},
      {"404", 404, 2, false},
      {"418", 418, 1, false},
      {"500", 500, 4, false},
      {"503", 503, 6, false},
      {"closed without status", "close", 1, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.action.is_null())
      server->fault(path, json::array({c.action}));
    std::string publicURL = "stale";
    EXPECT_EQ(hub.putFile("obj", "data", publicURL), c.code);
    // Every failure must clear the "stale" URL.
    EXPECT_EQ(publicURL, c.publicURL ? hub.getFileURL("obj", false) : "");
  }

  GaiaHub unreachable = hubWithKey(hub.privateKey(), "http://127.0.0.1:" + std::to_string(server->refusedPort()));
  unreachable.setHubInfo("p", "c");
  std::string publicURL;
  // Nothing listens on the refused port, and that connection failure gives 4, like a 500.
  EXPECT_EQ(unreachable.putFile("obj", "data", publicURL), 4);
}

// A refusal can carry a body that looks like a success; only an accepted upload may hand
// out the object's address, or a caller would publish a link to nothing.
TEST(GaiaHubUpload, PublicUrlOnlyFromAnAcceptedUpload)
{
  struct Case {
    const char *statusLine;
    int code;
    const char *publicURL;
  };
  const std::vector<Case> cases = {
      {"202 Accepted", 0, "http://x/y"},
      {"401 Unauthorized", 5, ""},
      {"500 Internal Server Error", 4, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.statusLine);
    // Every answer carries the same publicURL body; only the 202 case may copy it out.
    NetRawServer server(NetRawServer::Mode::Answer, NetRawServer::answer(c.statusLine, R"({"publicURL":"http://x/y"})",
                                                                         "Content-Type: application/json\r\n"));
    GaiaHub hub = hubWithKey(Crypto::generatePrivateKey(), server.url(""));
    hub.setHubInfo("http://x", "c");
    std::string publicURL = "stale";
    EXPECT_EQ(hub.putFile("y", "data", publicURL), c.code);
    EXPECT_EQ(publicURL, c.publicURL);
    // The request line must name the store path of this key's address, whatever the answer.
    EXPECT_EQ(server.request(0).rfind("POST /store/" + hub.address() + "/y ", 0), 0u);
  }
}

// Scripted answers are taken one per request, in order, and every attempt is recorded:
// what retry tests of the sharing engine count on.
TEST_F(GaiaHubLocalTest, ScriptedFaultsTakeOneRequestEachThenTheHubWorks)
{
  ASSERT_TRUE(hub.connect());
  const std::string path = "/store/" + hub.address() + "/retry";
  // Three 503 answers and a closed connection, then the hub answers normally again.
  server->fault(path, json::array({503, 503, 503, "close"}));
  std::vector<int> codes;
  std::string publicURL;
  for (int i = 0; i < 5; ++i)
    codes.push_back(hub.putFile("retry", "data", publicURL));
  // Each call makes one request with no retry inside putFile, so five calls make five POSTs.
  EXPECT_EQ(codes, (std::vector<int>{6, 6, 6, 1, 0}));
  EXPECT_EQ(publicURL, hub.getFileURL("retry", false));
  EXPECT_EQ(server->count("POST", path), 5u);
}

TEST_F(GaiaHubLocalTest, HubRefusesTokensThatDoNotOwnTheBucket)
{
  ASSERT_TRUE(hub.connect());
  std::string publicURL;
  // A new key moves the bucket, but the old token stays until the next connect.
  hub.setPrivateKey(Crypto::generatePrivateKey());
  // The token still names the old key while the address now names the new bucket: 403 gives 3.
  EXPECT_EQ(hub.putFile("x", "y", publicURL), 3);
  ASSERT_TRUE(hub.connect());
  EXPECT_EQ(hub.putFile("x", "y", publicURL), 0);

  // A token for another hub URL or another challenge is refused too.
  GaiaHub other = hubWithKey(Crypto::generatePrivateKey(), server->url() + "/other");
  // setHubInfo makes a token whose hubUrl is the "/other" host; setHost after it does not remake
  // the token, so the hub gets a token for another URL and answers 401, which gives 5.
  other.setHubInfo(hub.urlPerfix(), hub.challengeText());
  other.setHost(server->url());
  EXPECT_EQ(other.putFile("x", "y", publicURL), 5);
  other.setHubInfo(hub.urlPerfix(), "another challenge");
  EXPECT_EQ(other.putFile("x", "y", publicURL), 5);
}

// The hub checks the signature itself: a token that names the bucket's key but was signed
// by another key, or that lost its "v1:" mark, writes nothing.
TEST_F(GaiaHubLocalTest, HubRefusesTokensItCannotVerify)
{
  ASSERT_TRUE(hub.connect());
  const std::string iss = Crypto::publicKeyToHex(Crypto::getPublicKey(hub.privateKey()));
  // A payload written by hand with ordered_json, in the same key order as the client's own tokens,
  // so that only the signature and the "v1:" mark vary between cases.
  const std::string payload = nlohmann::ordered_json{
      {"gaiaChallenge", hub.challengeText()},
      {"hubUrl", hub.host()},
      {"iss", iss},
      {"salt",
       Crypto::fillRandomHex(16)}}.dump();
  struct Case {
    const char *name;
    std::string authorization;
    int status;
  };
  const std::vector<Case> cases = {
      {"own key", "bearer v1:" + Crypto::createJWT(payload, hub.privateKey()), 202},
      {"signed by another key", "bearer v1:" + Crypto::createJWT(payload, Crypto::generatePrivateKey()), 401},
      {"without v1", "bearer " + Crypto::createJWT(payload, hub.privateKey()), 401},
      {"no token", "bearer ", 401},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    int status = 0;
    std::string body;
    inkory::Network::request(hub.getFileURL("forged", true), status, body, {"Authorization: " + c.authorization},
                             "POST", "data", "application/octet-stream");
    EXPECT_EQ(status, c.status);
    std::string read;
    // Only the accepted upload may leave an object to read; reset then empties the hub before the
    // next case.
    EXPECT_EQ(hub.getFile("forged", read), c.status == 202 ? 0 : 2);
    server->reset();
  }
}

TEST_F(GaiaHubLocalTest, ParallelUploadsOnOneObject)
{
  ASSERT_TRUE(hub.connect());
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 4; ++i) {
        std::string publicURL;
        const std::string name = "p" + std::to_string(t) + "_" + std::to_string(i);
        if (hub.putFile(name, std::string(100000, char('a' + t)), publicURL) != 0)
          ++failures;
      }
    });
  for (auto &t : threads)
    t.join();
  EXPECT_EQ(failures, 0);
  std::string read;
  // p3_2 was written by thread 3, so it must read back as 100000 'd' bytes.
  EXPECT_EQ(hub.getFile("p3_2", read), 0);
  EXPECT_EQ(read, std::string(100000, 'd'));
}

}  // namespace
