// ES256K tokens: the form we make, the checks on tokens we read, and the jsontokens peer.
#include "identity/codec.h"
#include "identity/crypto.h"
#include "identity/support/crypto_printers.h"
#include "identity/support/peer_process.h"

#include <gtest/gtest.h>

namespace inkory {
namespace {

// Every token createJWT makes must start with this segment followed by a dot, whatever the
// payload.
const std::string kHeaderSegment = "eyJhbGciOiJFUzI1NksiLCJ0eXAiOiJKV1QifQ";
// 64 bytes of 0x11 encode to 86 characters: 21 whole groups of three give 84, and the last byte
// gives 2. That is the same length as a raw 64-byte signature. The parse tests need only its
// shape, never its validity.
const std::string kSig = codec::base64urlEncode(std::string(64, '\x11'));

std::string b64(std::string_view s)
{
  return codec::base64urlEncode(s);
}

// A JSON header of exactly `bytes` bytes (its segment then has a known length).
std::string headerOfSize(std::size_t bytes)
{
  std::string h = R"({"alg":"ES256K","typ":"JWT","pad":""})";
  // The template is 37 bytes and the fill goes between the two quotes of pad, so bytes must be at
  // least 37. For example, 383 adds 346 x's.
  h.insert(h.size() - 2, bytes - h.size(), 'x');
  return h;
}

// A payload JSON text of exactly `bytes` bytes.
std::string payloadOfSize(std::size_t bytes)
{
  std::string p = R"({"p":""})";
  // The template is 8 bytes and the fill lands between its quotes. 2024 bytes encode to 2699
  // characters: 674 groups make 2696, and the two spare bytes add 3.
  p.insert(p.size() - 2, bytes - p.size(), 'y');
  return p;
}

struct Parsed {
  bool ok;
  std::string signingInput, payload, signature;
};

Parsed parse(const std::string& token, bool inflate)
{
  Parsed p{};
  // Seeding the outputs with non-empty text lets the tests see that a failed parse clears all
  // three rather than leaving them untouched.
  p.signingInput = p.payload = p.signature = "stale";
  p.ok = Crypto::parseJWT(token, p.signingInput, p.payload, p.signature, inflate);
  return p;
}

TEST(CreateJWT, HasTheFixedHeaderAndARawSignature)
{
  ECPrivateKey d;
  ECPublicKey q;
  Crypto::generateKeyPair(d, q);
  // A JSON payload, an empty one, and bytes holding a NUL and 0xff must all round-trip under the
  // same leading segment.
  for (const std::string& payload : {std::string(R"({"iss":"x"})"), std::string(), std::string("a\0b\xff", 4)}) {
    const std::string token = Crypto::createJWT(payload, d);
    ASSERT_TRUE(token.starts_with(kHeaderSegment + ".")) << token;
    // Segments are unpadded base64url, so no '=' may appear anywhere in the token.
    EXPECT_EQ(token.find('='), std::string::npos);
    const auto p2 = token.rfind('.');
    // 86 characters is the unpadded encoding of a 64-byte signature.
    EXPECT_EQ(token.size() - p2 - 1, 86u);

    const Parsed p = parse(token, false);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.payload, payload);
    // The signing input is everything before the last dot, exactly as the token carries it.
    EXPECT_EQ(p.signingInput, token.substr(0, p2));
    EXPECT_EQ(p.signature.size(), 64u);
    EXPECT_TRUE(Crypto::verify(p.signingInput, p.signature, q));
  }
}

TEST(ParseJWT, LimitsAndStructure)
{
  const std::string header = b64(R"({"alg":"ES256K","typ":"JWT"})");
  const std::string payload = b64(R"({"a":1})");
  struct Case {
    const char* name;
    std::string token;
    bool ok;
  };
  // A 383-byte header encodes to 511 characters and passes, while 384 bytes give 512 and fail. A
  // 2024-byte payload gives 2699 and passes, while 2025 gives 2700 and fails. Appending AAA to the
  // 38-character header segment makes 41, a length no base64 encoding produces.
  const std::vector<Case> cases = {
      {"plain", header + "." + payload + "." + kSig, true},
      {"header segment of 511", b64(headerOfSize(383)) + "." + payload + "." + kSig, true},
      {"header segment of 512", b64(headerOfSize(384)) + "." + payload + "." + kSig, false},
      {"payload segment of 2699", header + "." + b64(payloadOfSize(2024)) + "." + kSig, true},
      {"payload segment of 2700", header + "." + b64(payloadOfSize(2025)) + "." + kSig, false},
      {"empty", "", false},
      {"no dot", header, false},
      {"one dot", header + "." + payload, false},
      {"three dots", header + "." + payload + "." + kSig + ".x", true},
      {"empty payload and signature", header + "..", true},
      {"padded header", b64(R"({"alg":"ES256K","typ":"JWT"}0)") + "==." + payload + "." + kSig, false},
      {"standard base64 header", "eyJhbGciOiJFUzI1NksiLCJ0eXAiOiJKV1QifQ+." + payload + "." + kSig, false},
      {"header of 4k+1 characters", header + "AAA." + payload + "." + kSig, false},
      {"header not JSON", b64("alg=ES256K") + "." + payload + "." + kSig, false},
      {"header is an array", b64(R"(["alg","ES256K"])") + "." + payload + "." + kSig, false},
      {"header with trailing text", b64(R"({"alg":"ES256K","typ":"JWT"}x)") + "." + payload + "." + kSig, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed p = parse(c.token, false);
    EXPECT_EQ(p.ok, c.ok);
    if (!p.ok) {
      // Whatever the reason for a failure, no output keeps its stale seed.
      EXPECT_TRUE(p.signingInput.empty() && p.payload.empty() && p.signature.empty());
    }
  }
  // Further dots stay in the signature segment, which then does not decode.
  const Parsed threeDots = parse(header + "." + payload + "." + kSig + ".x", false);
  EXPECT_EQ(threeDots.signature, "");
  EXPECT_EQ(threeDots.payload, R"({"a":1})");
  // A payload segment that does not decode gives an empty payload, not a failure.
  const Parsed badPayload = parse(header + ".a=b." + kSig, false);
  EXPECT_TRUE(badPayload.ok);
  EXPECT_EQ(badPayload.payload, "");
}

TEST(ParseJWT, HeaderFieldsMatchIgnoringCaseFirstOccurrenceWins)
{
  // Names and values compare without regard to case, and only the first alg counts. An extra field
  // such as kid is allowed. typ must be present and a string, and fields nested in another object
  // do not count.
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"alg":"ES256K","typ":"JWT"})", true},
      {R"({"typ":"JWT","alg":"ES256K"})", true},
      {R"({"alg":"es256k","typ":"jwt"})", true},
      {R"({"ALG":"ES256K","Typ":"JWT","kid":1})", true},
      {R"({"alg":"ES256K","typ":"JWT","alg":"none"})", true},
      {R"({"alg":"none","typ":"JWT","alg":"ES256K"})", false},
      {R"({"alg":"ES256","typ":"JWT"})", false},
      {R"({"alg":"ES256K ","typ":"JWT"})", false},
      {R"({"alg":"ES256K"})", false},
      {R"({"alg":"ES256K","typ":["JWT"]})", false},
      {R"({"hdr":{"alg":"ES256K","typ":"JWT"}})", false},
  };
  for (const auto& [header, ok] : cases) {
    SCOPED_TRACE(header);
    EXPECT_EQ(parse(b64(header) + ".e30." + kSig, false).ok, ok);
  }
}

TEST(ParseJWT, InflatedPayloadIsWhatTheSignatureCovers)
{
  ECPrivateKey d;
  ECPublicKey q;
  Crypto::generateKeyPair(d, q);
  const std::string json = R"({"private_key":"abc","profile":{"name":"x"}})";
  // The sender signs the plain payload and sends it raw-deflated.
  const std::string signedToken = Crypto::createJWT(json, d);
  // The signature comes from a token over the plain JSON, so it verifies only if the parser
  // rebuilds that same signing input.
  const std::string sig = signedToken.substr(signedToken.rfind('.') + 1);
  const std::string deflated = codec::rawDeflate(json, 6);
  const std::string sent = kHeaderSegment + "." + b64(deflated) + "." + sig;

  const Parsed p = parse(sent, true);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.payload, json);
  // With inflate set, the signing input is rebuilt from the inflated text, so it differs from the
  // payload segment actually sent.
  EXPECT_EQ(p.signingInput, kHeaderSegment + "." + b64(json));
  EXPECT_TRUE(Crypto::verify(p.signingInput, p.signature, q));

  // Bytes after the end of the stream are ignored.
  EXPECT_TRUE(parse(kHeaderSegment + "." + b64(deflated + "trailing") + "." + sig, true).ok);

  // A run of kMaxInflatedPayload + 1 spaces compresses so far that its segment stays below 2700
  // characters, as the next line asserts. So only the cap on inflated size can reject it.
  const std::string bomb = codec::rawDeflate(std::string(Crypto::kMaxInflatedPayload + 1, ' '), 9);
  ASSERT_LT(b64(bomb).size(), 2700u);
  // An empty payload passes when inflate is off, but here there is no stream to inflate. Only raw
  // deflate is read, so a wrapped stream fails.
  const std::vector<std::pair<const char*, std::string>> broken = {
      {"empty payload", kHeaderSegment + ".." + sig},
      {"cut short", kHeaderSegment + "." + b64(deflated.substr(0, deflated.size() - 2)) + "." + sig},
      {"padded payload segment", kHeaderSegment + "." + b64(deflated) + "=." + sig},
      {"not deflate", kHeaderSegment + "." + b64("\xff\xff\xff\xff") + "." + sig},
      {"zlib wrapper", kHeaderSegment + "." + b64("\x78\x9c" + deflated) + "." + sig},
      {"inflates past the cap", kHeaderSegment + "." + b64(bomb) + "." + sig},
  };
  for (const auto& [name, token] : broken) {
    SCOPED_TRACE(name);
    const Parsed b = parse(token, true);
    EXPECT_FALSE(b.ok);
    EXPECT_TRUE(b.payload.empty() && b.signingInput.empty() && b.signature.empty());
  }
}

// The reference library verifies our tokens, and we verify its tokens.
TEST(JwtPeer, TokensVerifyBothWaysWithJsontokens)
{
  constexpr int kCases = 40;
  std::vector<ECPrivateKey> keys;
  nlohmann::json verify = {{"op", "verify"}, {"cases", nlohmann::json::array()}};
  nlohmann::json sign = {{"op", "sign"}, {"cases", nlohmann::json::array()}};
  for (int i = 0; i < kCases; ++i) {
    keys.push_back(Crypto::generatePrivateKey());
    // Text lengths run from 0 to 117 characters, three per case, so an empty string is covered
    // too.
    const nlohmann::json payload = {
        {"jti", Crypto::fillRandomHex(5)}, {"iat", 1700000000 + i}, {"text", Crypto::randomString(i * 3)}};
    const std::string pub = Crypto::publicKeyToHex(Crypto::getPublicKey(keys[i]));
    verify["cases"].push_back({{"token", Crypto::createJWT(payload.dump(), keys[i])}, {"publicKey", pub}});
    sign["cases"].push_back(
        {{"payload", payload}, {"privateKey", codec::hexEncodeLower(codec::asText(keys[i].scalar()))}});
  }
  // A token under the wrong key shows the peer does reject.
  verify["cases"].push_back({{"token", verify["cases"][0]["token"]}, {"publicKey", verify["cases"][1]["publicKey"]}});

  const nlohmann::json verdicts = test::nodePeerJson("crypto-jwt.js", verify);
  // One verdict comes back per case, plus the wrong-key case appended last.
  ASSERT_EQ(verdicts.size(), kCases + 1u);
  for (int i = 0; i < kCases; ++i)
    EXPECT_TRUE(verdicts[i].get<bool>()) << verify["cases"][i];
  EXPECT_FALSE(verdicts[kCases].get<bool>());

  const nlohmann::json tokens = test::nodePeerJson("crypto-jwt.js", sign);
  ASSERT_EQ(tokens.size(), static_cast<std::size_t>(kCases));
  for (int i = 0; i < kCases; ++i) {
    const Parsed p = parse(tokens[i].get<std::string>(), false);
    ASSERT_TRUE(p.ok) << tokens[i];
    EXPECT_EQ(nlohmann::json::parse(p.payload), sign["cases"][i]["payload"]);
    EXPECT_TRUE(Crypto::verify(p.signingInput, p.signature, Crypto::getPublicKey(keys[i])));
    // The next key, wrapping to key 0 for the last case, must not verify.
    EXPECT_FALSE(Crypto::verify(p.signingInput, p.signature, Crypto::getPublicKey(keys[(i + 1) % kCases])));
  }
}

}  // namespace
}  // namespace inkory
