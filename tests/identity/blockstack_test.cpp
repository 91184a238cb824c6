/*
 * Checks the sign-in identity against a JavaScript peer process that stands in for the reference
 * libraries. The peer verifies the auth request this code builds, and it signs or encrypts the
 * response tokens this code must accept or reject. Each peer call sends one JSON array of
 * operations and gets back an answer array in the same order, so results are matched by index. The
 * response fixture makes its keys and encrypted app keys once per suite. Each case then starts
 * from a signed-in identity, checks the numeric result code, and checks that a failure leaves the
 * key, hub and user name as they were.
 */
#include "identity/blockstack.h"
#include "identity/blockstack_settings.h"
#include "identity/codec.h"
#include "identity/network.h"
#include "identity/support/crypto_printers.h"
#include "identity/support/peer_process.h"

#include <gtest/gtest.h>

#include <regex>

using inkory::BlockStack;
using inkory::BlockStackAuthResponse;
using inkory::Crypto;
using inkory::ECPrivateKey;
using nlohmann::json;

namespace {

// 64 hex digits, the form the JavaScript peers take.
std::string hex64(const ECPrivateKey &key)
{
  // The raw 32-byte scalar is hex-encoded directly, so the text is always 64 lower-case digits.
  // This differs from Crypto::privateKeyToHex, whose length follows the scalar's top bits.
  const auto &s = key.scalar();
  return inkory::codec::hexEncodeLower(std::string(s.begin(), s.end()));
}

std::string pubHex(const ECPrivateKey &key)
{
  // Compressed public-key hex, the form that the request's public_keys member is compared with.
  return Crypto::publicKeyToHex(Crypto::getPublicKey(key));
}

std::string did(const ECPrivateKey &key)
{
  return "did:btc-addr:" + Crypto::getAddress(Crypto::getPublicKey(key));
}

json peer(const json &requests)
{
  // All operations go to the peer script in one batch, and the answers come back in request order.
  return inkory::test::nodePeerJson("blockstack-auth.js", requests);
}

TEST(BlockStackIdentity, StartsInactiveOnTheDefaultHubAndAKeyActivatesIt)
{
  BlockStack identity;
  EXPECT_FALSE(identity.active());
  // A new identity has no key and no user name, but it already points at the default hub.
  EXPECT_EQ(identity.hubURL(), inkory::defaultGaiaHubURL());
  EXPECT_TRUE(identity.privateKey().isNull());
  EXPECT_TRUE(identity.publicKey().isNull());
  EXPECT_EQ(identity.username(), "");

  identity.setPrivateKey(ECPrivateKey());  // no key is not a sign-in
  EXPECT_FALSE(identity.active());

  const auto key = Crypto::generatePrivateKey();
  identity.setPrivateKey(key);
  // Setting a real key is enough to make the identity active, and the public key is derived from
  // it.
  EXPECT_TRUE(identity.active());
  EXPECT_EQ(identity.publicKey(), Crypto::getPublicKey(key));
}

TEST(BlockStackAuthRequest, IsAcceptedByTheReferenceVerifierWithMembersInOrder)
{
  const auto transit = Crypto::generatePrivateKey();
  BlockStack identity;
  // The arguments are the redirect, the manifest, the domain, the transit key, and an extra member
  // name and value that end up last in the payload.
  const std::string url =
      identity.makeAuthRequestURL("https://inkory.example/redirect", "https://inkory.example/manifest.json",
                                  "https://inkory.example", transit, "kxv", "8");

  const std::string page = inkory::signInPageOrigin() + "/auth?authRequest=";
  // A result of 0 from rfind with start position 0 means the URL begins with the sign-in page
  // prefix.
  ASSERT_EQ(url.rfind(page, 0), 0u) << url;
  const std::string token = url.substr(page.size());
  // The token must have three base64url segments with no padding, separated by dots.
  EXPECT_TRUE(std::regex_match(token, std::regex(R"([A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+)")));

  const json answer = peer(json::array({{{"op", "verifyRequest"}, {"token", token}}}));
  ASSERT_TRUE(answer.is_array());
  const json &r = answer[0];
  EXPECT_TRUE(r["valid"].get<bool>());
  EXPECT_EQ(r["header"], (json{{"alg", "ES256K"}, {"typ", "JWT"}}));

  // ordered_json keeps members in text order, whereas plain json would sort them, so only this
  // type makes the order check meaningful.
  const auto payload = nlohmann::ordered_json::parse(r["payloadText"].get<std::string>());
  std::vector<std::string> keys;
  for (const auto &[k, v] : payload.items())
    keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"jti", "iat", "exp", "domain_name", "manifest_uri", "redirect_uri",
                                            "version", "do_not_include_profile", "supports_hub_url", "scopes",
                                            "public_keys", "iss", "solicitGaiaHubUrl", "kxv"}));
  // jti is ten upper-case hex digits.
  EXPECT_TRUE(std::regex_match(payload["jti"].get<std::string>(), std::regex("[0-9A-F]{10}")));
  ASSERT_TRUE(payload["iat"].is_number_integer());
  ASSERT_TRUE(payload["exp"].is_number_integer());
  const auto life = payload["exp"].get<long long>() - payload["iat"].get<long long>();
  // One hour of lifetime, with one second of slack between the iat and exp values.
  EXPECT_TRUE(life == 3600 || life == 3601) << life;
  EXPECT_EQ(payload["domain_name"], "https://inkory.example");
  EXPECT_EQ(payload["manifest_uri"], "https://inkory.example/manifest.json");
  EXPECT_EQ(payload["redirect_uri"], "https://inkory.example/redirect");
  EXPECT_EQ(payload["version"], "1.3.1");
  EXPECT_EQ(payload["do_not_include_profile"], true);
  EXPECT_EQ(payload["supports_hub_url"], true);
  EXPECT_EQ(payload["scopes"], (nlohmann::ordered_json{"store_write", "publish_data"}));
  EXPECT_EQ(payload["public_keys"], nlohmann::ordered_json::array({pubHex(transit)}));
  EXPECT_EQ(payload["iss"], did(transit));
  // Character 13 is the first character of the address, and an address with a zero version byte
  // starts with '1'.
  EXPECT_EQ(payload["iss"].get<std::string>().substr(13, 1), "1");
  EXPECT_EQ(payload["solicitGaiaHubUrl"], true);
  EXPECT_EQ(payload["kxv"], "8");  // a string, although it holds digits
}

TEST(BlockStackAuthRequest, ExtraPairNeverReplacesAStandardMember)
{
  const auto transit = Crypto::generatePrivateKey();
  // The extra member is named "iss" on purpose, to see whether it can overwrite the issuer derived
  // from the transit key.
  const std::string payload =
      BlockStack::authRequestPayload("r", "m", "d\"quoted\"", Crypto::getPublicKey(transit), "iss", "forged");
  // The quotes inside the domain must come out escaped, as \".
  EXPECT_NE(payload.find("\"domain_name\":\"d\\\"quoted\\\"\""), std::string::npos);
  EXPECT_NE(payload.find("\"iss\":\"" + did(transit) + "\""), std::string::npos);
  // The extra pair is kept in addition to the standard iss and is appended last. The tail
  // ,"iss":"forged"} is exactly 16 characters.
  EXPECT_EQ(payload.substr(payload.size() - 16), ",\"iss\":\"forged\"}");
}

TEST(BlockStackAuthResponseMapping, ReadsMembersByNameFirstOneCounts)
{
  struct Case {
    const char *json;
    bool ok;
    std::string iss;
    size_t keys;
    std::string username;
  };
  // Member names match regardless of case, and the first occurrence wins. Nested objects are never
  // searched, and a null member counts as absent. A wrong type, a non-object, trailing text or
  // empty text makes fromJson return false.
  const std::vector<Case> cases = {
      {R"({"iss":"a","public_keys":["k"],"username":"u"})", true, "a", 1, "u"},
      {R"({"ISS":"first","iss":"second","Public_Keys":["1","2"]})", true, "first", 2, ""},
      {R"({"username":null,"hubUrl":null,"public_keys":null,"profile":{"iss":"deep"}})", true, "", 0, ""},
      {R"({"iss":"a","other":[1,{"x":2}],"core_token":null,"iat":1})", true, "a", 0, ""},
      {R"({"iss":7})", false, "", 0, ""},
      {R"({"public_keys":"k"})", false, "", 0, ""},
      {R"({"public_keys":[1]})", false, "", 0, ""},
      {R"({"public_keys":[null,"k"]})", true, "", 2, ""},  // a null entry is empty text
      {R"({"username":{"name":"x"}})", false, "", 0, ""},
      {R"(["iss"])", false, "", 0, ""},
      {R"({"iss":"a"} trailing)", false, "", 0, ""},
      {"", false, "", 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.json);
    BlockStackAuthResponse r;
    // Fields are still checked after a rejection, and the expected values are the empty defaults.
    ASSERT_EQ(r.fromJson(c.json), c.ok);
    EXPECT_EQ(r.iss, c.iss);
    EXPECT_EQ(r.public_keys.size(), c.keys);
    EXPECT_EQ(r.username, c.username);
  }
}

// Tokens made by the reference libraries, each failing at exactly one step.
class BlockStackResponseTest : public ::testing::Test {
protected:
  // Runs once before the suite's tests. payload() reads encryptedKeys[0], so it needs this step to
  // have run first.
  static void SetUpTestSuite()
  {
    transit = Crypto::generatePrivateKey();
    user = Crypto::generatePrivateKey();
    app = Crypto::generatePrivateKey();
    other = Crypto::generatePrivateKey();
    const auto otherTransit = Crypto::generatePrivateKey();
    // The five results, by index, are: the app key under the transit key, the app key under a
    // different transit key, text that is not a key, zero, and the order value.
    const json encrypted = peer(json::array({
        {{"op", "encryptKey"}, {"publicKey", pubHex(transit)}, {"plaintext", hex64(app)}},
        {{"op", "encryptKey"}, {"publicKey", pubHex(otherTransit)}, {"plaintext", hex64(app)}},
        {{"op", "encryptKey"}, {"publicKey", pubHex(transit)}, {"plaintext", "not a key"}},
        {{"op", "encryptKey"}, {"publicKey", pubHex(transit)}, {"plaintext", "0"}},
        {{"op", "encryptKey"},
         {"publicKey", pubHex(transit)},
         {"plaintext", "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141"}},
    }));
    ASSERT_TRUE(encrypted.is_array());
    for (const auto &e : encrypted)
      encryptedKeys.push_back(e["hex"].get<std::string>());
  }

  // A response payload as an authenticator writes it, signed by the user's key.
  static json payload()
  {
    return {{"jti", "5b3f0c4e-0000-4000-8000-000000000000"},
            {"iat", 1700000000},
            {"exp", 1700000001},  // long gone: expiry is not examined
            {"iss", did(user)},
            {"private_key", encryptedKeys[0]},
            {"public_keys", json::array({pubHex(user)})},
            {"profile", {{"@type", "Person"}, {"name", "Alice"}}},
            {"username", "alice.id"},
            {"core_token", nullptr},
            {"email", nullptr},
            {"hubUrl", "https://hub.example.org"},
            {"version", "1.3.1"}};
  }

  // deflate defaults to true, and a response whose payload is not deflated is rejected with code
  // 3.
  static json sign(const json &p, const ECPrivateKey &key, bool deflate = true)
  {
    return {{"op", "sign"}, {"payload", p}, {"privateKey", hex64(key)}, {"deflate", deflate}};
  }

  // An identity that was signed in before: a failed check must leave all of it.
  static BlockStack signedIn(const ECPrivateKey &key)
  {
    BlockStack identity;
    identity.setPrivateKey(key);
    identity.setHubURL("https://old.example");
    identity.setUsername("old");
    return identity;
  }

  // Shared by every test in the suite and generated afresh on each run.
  static inline ECPrivateKey transit, user, app, other;
  static inline std::vector<std::string> encryptedKeys;
};

TEST_F(BlockStackResponseTest, EachCraftedResponseFailsAtItsStep)
{
  struct Case {
    const char *name;
    json request;
    int code;
  };
  // Both lambdas copy a fresh payload(), so one case's change never leaks into another.
  auto with = [](const char *member, json value) {
    json p = payload();
    p[member] = std::move(value);
    return p;
  };
  auto without = [](const char *member) {
    json p = payload();
    p.erase(member);
    return p;
  };
  // Flips the case of the first letter in the address part, so the issuer differs from the real
  // one only in letter case.
  std::string flipped = did(user);
  for (size_t i = 13; i < flipped.size(); ++i)
    if (std::isalpha(static_cast<unsigned char>(flipped[i]))) {
      flipped[i] = std::isupper(static_cast<unsigned char>(flipped[i])) ? char(std::tolower(flipped[i]))
                                                                        : char(std::toupper(flipped[i]));
      break;
    }
  // The codes follow the order of the checks: 3 for token or member format, 4 for the public key,
  // 5 for the signature, 6 for the issuer, and 8 for decrypting the private key. Each case fails
  // at exactly one of these steps.
  const std::vector<Case> cases = {
      {"valid", sign(payload(), user), 0},
      {"payload not deflated", sign(payload(), user, false), 3},
      {"public_keys not an array", sign(with("public_keys", pubHex(user)), user), 3},
      {"iss a number", sign(with("iss", 12), user), 3},
      {"hub over plain http", sign(with("hubUrl", "http://hub.example.org"), user), 3},
      {"hub not a URL", sign(with("hubUrl", "hub.example.org"), user), 3},
      {"no public keys", sign(with("public_keys", json::array()), user), 4},
      {"public keys missing", sign(without("public_keys"), user), 4},
      {"two public keys", sign(with("public_keys", {pubHex(user), pubHex(other)}), user), 4},
      {"not a point", sign(with("public_keys", {"02abcdef"}), user), 4},
      {"null key entry", sign(with("public_keys", json::array({nullptr})), user), 4},
      {"signed by another key", sign(payload(), other), 5},
      {"issuer in another case", sign(with("iss", flipped), user), 6},
      {"issuer of another key", sign(with("iss", did(other)), user), 6},
      {"issuer missing", sign(without("iss"), user), 6},
      {"key for another transit key", sign(with("private_key", encryptedKeys[1]), user), 8},
      {"key text not hex", sign(with("private_key", encryptedKeys[2]), user), 8},
      {"key zero", sign(with("private_key", encryptedKeys[3]), user), 8},
      {"key equal to the order", sign(with("private_key", encryptedKeys[4]), user), 8},
      {"private_key not encrypted", sign(with("private_key", hex64(app)), user), 8},
      {"private_key null", sign(with("private_key", nullptr), user), 8},
  };
  json requests = json::array();
  for (const auto &c : cases)
    requests.push_back(c.request);
  const json tokens = peer(requests);
  ASSERT_EQ(tokens.size(), cases.size());

  // A separate key, so that keeping the old state after a failure can be told apart from taking
  // the app key.
  const auto before = Crypto::generatePrivateKey();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    BlockStack identity = signedIn(before);
    EXPECT_EQ(identity.handleAuthResponse(tokens[i]["token"].get<std::string>(), transit), cases[i].code);
    if (cases[i].code == 0) {
      EXPECT_EQ(identity.privateKey(), app);
      EXPECT_EQ(identity.publicKey(), Crypto::getPublicKey(app));
      EXPECT_EQ(identity.hubURL(), "https://hub.example.org");
      EXPECT_EQ(identity.username(), "alice.id");
    } else {
      EXPECT_EQ(identity.privateKey(), before);
      EXPECT_EQ(identity.publicKey(), Crypto::getPublicKey(before));
      EXPECT_EQ(identity.hubURL(), "https://old.example");
      EXPECT_EQ(identity.username(), "old");
    }
    // The identity is active either way, because signedIn already gave it a key.
    EXPECT_TRUE(identity.active());
  }
}

TEST_F(BlockStackResponseTest, MalformedTokensAndMissingTransitKey)
{
  const json valid = peer(json::array({sign(payload(), user)}));
  ASSERT_TRUE(valid.is_array());
  const std::string token = valid[0]["token"];
  // Swaps in an HS256 header but keeps the original payload and signature, which gives code 3.
  const std::string hs256 =
      inkory::codec::base64urlEncode(R"({"alg":"HS256","typ":"JWT"})") + token.substr(token.find('.'));
  // A validly deflated payload that holds an array instead of an object. It is rejected with code
  // 3 before the signature is checked.
  const std::string notObject = inkory::codec::base64urlEncode(R"({"alg":"ES256K","typ":"JWT"})") + "." +
                                inkory::codec::base64urlEncode(inkory::codec::rawDeflate("[1,2]", 6)) + "." +
                                token.substr(token.rfind('.') + 1);

  const std::vector<std::pair<std::string, int>> cases = {
      {"", 3},    {"abc", 3},     {"a.b", 3},        {"a.b.c", 3},
      {hs256, 3}, {notObject, 3}, {token + ".x", 5},  // a third dot belongs to the signature, which then fails
  };
  for (const auto &[text, code] : cases) {
    BlockStack identity = signedIn(app);
    EXPECT_EQ(identity.handleAuthResponse(text, transit), code) << text;
    EXPECT_EQ(identity.username(), "old");
  }

  BlockStack identity;
  // Without a transit key the result is 2 even for an empty or valid token, so this check comes
  // before any parsing.
  EXPECT_EQ(identity.handleAuthResponse("", ECPrivateKey()), 2);
  EXPECT_EQ(identity.handleAuthResponse(token, ECPrivateKey()), 2);
  EXPECT_FALSE(identity.active());
}

// A response as the reference library makes it: many null members, a profile object,
// no user name; a missing or empty hub takes the public default hub.
TEST_F(BlockStackResponseTest, RealisticResponsesFromTheReferenceLibraryPass)
{
  // The peer builds a complete response from the given keys and hub. Only hubUrl changes between
  // the three tokens.
  auto make = [](const json &hubUrl) {
    return json{{"op", "makeResponse"},
                {"userPrivateKey", hex64(user)},
                {"appPrivateKey", hex64(app)},
                {"transitPublicKey", pubHex(transit)},
                {"hubUrl", hubUrl},
                {"profile", {{"@type", "Person"}, {"@context", "http://schema.org"}}},
                {"deflate", true}};
  };
  const json tokens = peer(json::array({make("https://gaia.example.org/hub/"), make(nullptr), make("")}));
  ASSERT_EQ(tokens.size(), 3u);
  const std::vector<std::string> hubs = {"https://gaia.example.org/hub/", inkory::defaultGaiaHubURL(),
                                         inkory::defaultGaiaHubURL()};
  for (size_t i = 0; i < hubs.size(); ++i) {
    SCOPED_TRACE(i);
    // Success overwrites the old user name "old" with the empty name from the response.
    BlockStack identity = signedIn(other);
    ASSERT_EQ(identity.handleAuthResponse(tokens[i]["token"], transit), 0);
    EXPECT_EQ(identity.privateKey(), app);
    EXPECT_EQ(identity.hubURL(), hubs[i]);
    EXPECT_EQ(identity.username(), "");
  }
}

TEST(BlockStackHubUrl, OnlyHttpsOrLoopbackHttpIsTaken)
{
  const std::vector<std::pair<std::string, bool>> table = {
      {"https://hub.example.org", true},
      {"https://hub.example.org:8443/x/", true},
      {"HTTPS://hub.example.org", true},
      {"http://127.0.0.1:4000", true},
      {"http://localhost:4000/", true},
      {"http://[::1]:4000", true},
      {"http://hub.example.org", false},
      {"http://127.0.0.1.evil.example", false},
      {"ftp://hub.example.org", false},
      {"javascript:alert(1)", false},
      {"//hub.example.org", false},
      {"hub.example.org", false},
      {"https://", false},
      {"https://hub.example.org/\r\nX: 1", false},
      {"https://hub example.org", false},
  };
  for (const auto &[url, ok] : table)
    EXPECT_EQ(inkory::Network::isSecureOrLoopbackURL(url), ok) << url;
}

}  // namespace
