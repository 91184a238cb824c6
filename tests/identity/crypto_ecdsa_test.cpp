// ES256K signatures: deterministic raw-s signing against python3-ecdsa, and verification.
#include "identity/codec.h"
#include "identity/crypto.h"
#include "identity/support/crypto_printers.h"
#include "identity/support/peer_process.h"

#include <gtest/gtest.h>

namespace inkory {
namespace {

// The 32 raw bytes of the order n. They are used for negating s and as an out-of-range value for r
// and s.
const std::string kOrder = codec::hexDecode("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141").value();

// n - s over 32 big-endian bytes.
std::string negated(const std::string& s32)
{
  // Subtracts byte by byte from the last byte to the first, carrying a borrow. For example, an
  // order byte of 0x41 minus an s byte of 0x50 gives -15, so the output byte is 241 and 1 is
  // borrowed from the next byte up.
  std::string out(32, '\0');
  int borrow = 0;
  for (int i = 31; i >= 0; --i) {
    int v = static_cast<unsigned char>(kOrder[i]) - static_cast<unsigned char>(s32[i]) - borrow;
    borrow = v < 0;
    out[i] = static_cast<char>(v + (borrow ? 256 : 0));
  }
  return out;
}

bool isHigh(const std::string& s32)
{
  const std::string half = codec::hexDecode("7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0").value();
  return s32 > half;  // both 32 bytes: byte-wise comparison is numeric
}

// python3-ecdsa signs with RFC 6979 nonces and keeps s as computed: byte-for-byte the
// same signatures are expected, including the half with s above n/2.
TEST(Ecdsa, MatchesPythonEcdsaDeterministicSignatures)
{
  struct Case {
    ECPrivateKey key;
    std::string data;
  };
  std::vector<Case> cases;
  nlohmann::json request = nlohmann::json::array();
  // Edge keys: the scalar 1, and the scalar one below the order, signing empty data.
  cases.push_back({Crypto::privateKeyFromHex("1"), "abc"});
  cases.push_back({Crypto::privateKeyFromHex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140"), ""});
  // Sixty random keys with data lengths 0, 7, 14 and so on up to 413 bytes.
  for (int i = 0; i < 60; ++i)
    cases.push_back({Crypto::generatePrivateKey(), Crypto::randomBytes(i * 7)});
  for (const auto& c : cases)
    request.push_back({{"privateKey", codec::hexEncodeLower(codec::asText(c.key.scalar()))},
                       {"data", codec::hexEncodeLower(c.data)}});
  // The peer reads hex key and data pairs as JSON on stdin and prints one hex signature per case,
  // in the same order.
  const test::PeerResult peer = test::runPythonPeer("crypto-ecdsa-sign.py", {}, request.dump());
  ASSERT_EQ(peer.exitCode, 0) << peer.err;
  const auto expected = nlohmann::json::parse(peer.out);
  ASSERT_EQ(expected.size(), cases.size());

  int high = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string sig = Crypto::sign(cases[i].data, cases[i].key);
    ASSERT_EQ(sig.size(), 64u);
    EXPECT_EQ(codec::hexEncodeLower(sig), expected[i].get<std::string>()) << "case " << i;
    // Signing the same input twice must give identical bytes, because the nonce is deterministic.
    EXPECT_EQ(Crypto::sign(cases[i].data, cases[i].key), sig);
    // Bytes 32 to 63 hold s.
    high += isHigh(sig.substr(32));
  }
  // The test is only meaningful if it met signatures that a low-s signer would change.
  EXPECT_GT(high, 5);
  EXPECT_LT(high, 55);
}

TEST(Ecdsa, VerifyAcceptsBothHalvesOfS)
{
  for (int i = 0; i < 20; ++i) {
    ECPrivateKey d;
    ECPublicKey q;
    Crypto::generateKeyPair(d, q);
    const std::string data = "payload " + std::to_string(i);
    const std::string sig = Crypto::sign(data, d);
    EXPECT_TRUE(Crypto::verify(data, sig, q));
    // n − s also verifies, so verify accepts high s as well as low s.
    EXPECT_TRUE(Crypto::verify(data, sig.substr(0, 32) + negated(sig.substr(32)), q));
  }
}

TEST(Ecdsa, VerifyRejectsMalformedAndWrongSignatures)
{
  ECPrivateKey d;
  ECPublicKey q;
  Crypto::generateKeyPair(d, q);
  const std::string data = "signed text";
  const std::string sig = Crypto::sign(data, d);
  const std::string zero32(32, '\0');
  std::string flipped = sig;
  // Byte 40 falls inside s.
  flipped[40] ^= 0x01;
  const std::vector<std::tuple<const char*, std::string, std::string, ECPublicKey>> cases = {
      {"63 bytes", data, sig.substr(0, 63), q},
      {"65 bytes", data, sig + '\0', q},
      {"empty", data, "", q},
      {"64 zero bytes", data, std::string(64, '\0'), q},
      {"r zero", data, zero32 + sig.substr(32), q},
      {"s zero", data, sig.substr(0, 32) + zero32, q},
      {"r is n", data, kOrder + sig.substr(32), q},
      {"s is n", data, sig.substr(0, 32) + kOrder, q},
      {"s plus n overflows", data, sig.substr(0, 32) + std::string(32, '\xff'), q},
      {"flipped bit", data, flipped, q},
      {"other data", data + ".", sig, q},
      {"other key", data, sig, Crypto::getPublicKey(Crypto::generatePrivateKey())},
      {"null key", data, sig, ECPublicKey()},
  };
  for (const auto& [name, text, signature, key] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(Crypto::verify(text, signature, key));
  }
}

}  // namespace
}  // namespace inkory
