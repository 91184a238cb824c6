/*
 * Tests KXLinkShortener against a local hub started once for the suite: connect fetches the hub
 * info, then shorten stores an object named url under the key's address and returns the password
 * followed by that address. A peer script opens the stored objects independently, fault scripts on
 * the hub drive the refused, retried and unreachable cases, and a counting sleeper records the
 * pauses between tries.
 */
#include "sharing/kx_link_shortener.h"

#include "identity/codec.h"
#include "identity/network.h"
#include "identity/support/hub_local_hub.h"
#include "identity/support/peer_process.h"
#include "sharing/support/kx_test_fakes.h"

#include <gtest/gtest.h>

#include <regex>

using namespace inkory;
using inkory::test::CountingSleeper;
using inkory::test::LocalGaiaHub;
using nlohmann::json;

namespace {

// The hub lives for the whole suite, so SetUp resets it and gives each test a fresh sleeper; in
// every test connect comes before shorten.
class LinkShortenerTest : public ::testing::Test {
protected:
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
    sleeper = std::make_shared<CountingSleeper>();
  }
  static std::string addressOf(const ECPrivateKey &key) { return Crypto::getAddress(Crypto::getPublicKey(key)); }
  // The bytes of the "url" object as anyone reads them.
  static std::string readURLObject(const std::string &address)
  {
    int status = 0;
    std::string body;
    EXPECT_TRUE(Network::request(server->url() + "/read/" + address + "/url", status, body, {}, "GET")) << status;
    return body;
  }

  static LocalGaiaHub *server;
  std::shared_ptr<CountingSleeper> sleeper;
};
LocalGaiaHub *LinkShortenerTest::server = nullptr;

TEST_F(LinkShortenerTest, StoresThePayloadThatThePasswordAndAddressOpen)
{
  KXLinkShortener shortener(server->url(), sleeper);
  ASSERT_EQ(shortener.connect(), kekNone);
  ASSERT_NE(shortener.provider(), nullptr);
  EXPECT_EQ(shortener.provider()->hub().urlPerfix(), server->url() + "/read");
  EXPECT_EQ(server->count("GET", "/hub_info"), 1u);

  const std::string payload = "pZBLb4JAFIX_i3tjBkQeS8GBFsVH0QhsDMIVRx6DMyA6xv-u1k3TpptfRzv";
  struct Made {
    ECPrivateKey key;
    std::string password;
    std::string link;
  };
  std::vector<Made> made;
  // Two links with fresh keys and passwords; the index appended to the payload tells the two
  // stored objects apart once opened.
  for (int i = 0; i < 2; ++i) {
    Made m{Crypto::generatePrivateKey(), Crypto::randomString(10), {}};
    m.link = shortener.shorten(payload + std::to_string(i), m.key, m.password);
    EXPECT_EQ(m.link, m.password + addressOf(m.key));
    EXPECT_TRUE(std::regex_match(m.link, std::regex("[A-Za-z0-9]{10}1[1-9A-HJ-NP-Za-km-z]{25,33}"))) << m.link;
    made.push_back(m);
  }
  // The hub was asked for its info once; each link only signed a token for its key.
  EXPECT_EQ(server->count("GET", "/hub_info"), 1u);

  // Each case hands the peer the link, the stored bytes as lowercase hex and the key's scalar as
  // hex; its answers, in the same order, must give back the payload and the address.
  std::vector<json> cases;
  for (const Made &m : made)
    cases.push_back(json{{"shortLink", m.link},
                         {"cipher", codec::hexEncodeLower(readURLObject(addressOf(m.key)))},
                         {"privateKey", codec::hexEncodeLower(codec::asText(m.key.scalar()))}});
  const json opened = test::nodePeerJson("sharing-link.js", json{{"op", "url"}, {"cases", cases}});
  ASSERT_TRUE(opened.is_array());
  ASSERT_EQ(opened.size(), 2u);
  for (std::size_t i = 0; i < made.size(); ++i) {
    ASSERT_FALSE(opened[i].is_null()) << i;
    EXPECT_EQ(codec::hexDecodeOrEmpty(opened[i]["plain"].get<std::string>()), payload + std::to_string(i));
    EXPECT_EQ(opened[i]["address"], addressOf(made[i].key));
  }
}

TEST_F(LinkShortenerTest, RefusedOrRetriedUploads)
{
  KXLinkShortener shortener(server->url(), sleeper);
  ASSERT_EQ(shortener.connect(), kekNone);
  struct Case {
    const char *name;
    json script;
    bool linked;
    std::size_t attempts;
    int sleeps;
  };
  // A 401 ends at once; 403 is retried without a pause through all 180 tries; 503 pauses before
  // each retry, and once the script runs out the hub stores the object, giving 3 tries and 2
  // pauses.
  const std::vector<Case> cases = {
      {"refused token", json::array({401}), false, 1, 0},
      {"never accepted", json(std::vector<int>(180, 403)), false, 180, 0},
      {"busy twice", json::array({503, 503}), true, 3, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sleeper->calls = 0;
    const ECPrivateKey key = Crypto::generatePrivateKey();
    const std::string path = "/store/" + addressOf(key) + "/url";
    server->fault(path, c.script);
    const std::string link = shortener.shorten("payload", key, "Ab3dE5gH9k");
    EXPECT_EQ(link, c.linked ? "Ab3dE5gH9k" + addressOf(key) : "");
    EXPECT_EQ(server->count("POST", path), c.attempts);
    EXPECT_EQ(sleeper->calls.load(), c.sleeps);
  }
}

TEST_F(LinkShortenerTest, UnreachableHubAtConnect)
{
  // A refused port, a 404 and a closed connection at hub_info each leave the shortener with no
  // provider, after which shorten returns an empty link without any store request or pause.
  const std::vector<std::pair<std::string, json>> hubs = {
      {"http://127.0.0.1:" + std::to_string(server->refusedPort()), nullptr},
      {server->url(), 404},
      {server->url(), "close"},
  };
  for (const auto &[url, fault] : hubs) {
    SCOPED_TRACE(url + " " + fault.dump());
    if (!fault.is_null())
      server->fault("/hub_info", json::array({fault}));
    KXLinkShortener shortener(url, sleeper);
    EXPECT_EQ(shortener.connect(), kekUnavailableShortenerProvider);
    EXPECT_EQ(shortener.provider(), nullptr);
    EXPECT_EQ(shortener.shorten("payload", Crypto::generatePrivateKey(), "Ab3dE5gH9k"), "");
  }
  EXPECT_EQ(server->count("POST", "/store"), 0u);
  EXPECT_EQ(sleeper->calls.load(), 0);
}

TEST_F(LinkShortenerTest, ANullKeyGivesNoLink)
{
  KXLinkShortener shortener(server->url(), sleeper);
  ASSERT_EQ(shortener.connect(), kekNone);
  // A default-constructed key gives an empty link before any POST reaches the hub.
  EXPECT_EQ(shortener.shorten("payload", ECPrivateKey(), "Ab3dE5gH9k"), "");
  for (const auto &r : server->requests())
    EXPECT_NE(r.value("method", ""), "POST");
}

}  // namespace
