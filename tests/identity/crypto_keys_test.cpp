// Keys, key texts, addresses, Base58 and random texts.
#include "identity/base58.h"
#include "identity/codec.h"
#include "identity/crypto.h"
#include "identity/support/crypto_printers.h"
#include "identity/support/peer_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace inkory {
namespace {

const std::string kOrderHex = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
const std::string kGeneratorHex = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
const std::string kGeneratorUncompressedHex =
    "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
    "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";

ECPrivateKey keyFromScalarHex(const std::string& hex64)
{
  // The input must be exactly 64 hex digits, which fill the 32-byte array.
  const std::string bytes = codec::hexDecode(hex64).value();
  std::array<std::uint8_t, 32> d;
  std::copy(bytes.begin(), bytes.end(), d.begin());
  return ECPrivateKey::fromScalar(d);
}

// The key text is the shortest two's-complement form: its length follows the top bits.
TEST(PrivateKeyText, LengthFollowsTheScalar)
{
  struct Case {
    const char* name;
    std::string scalar;  // 64 hex digits
    std::string text;
  };
  // Leading zero bytes are dropped, then one zero byte is added back if the top bit of the first
  // remaining byte is set. For example, 2^247 keeps "00" before 0x80, while 2^247−1 shrinks to 62
  // digits.
  const std::vector<Case> cases = {
      {"one", std::string(63, '0') + "1", "01"},
      {"2^247-1", "007f" + std::string(60, 'f'), "7f" + std::string(60, 'f')},
      {"2^247", "0080" + std::string(60, '0'), "0080" + std::string(60, '0')},
      {"2^248-1", "00" + std::string(62, 'f'), "00" + std::string(62, 'f')},
      {"2^248", "01" + std::string(62, '0'), "01" + std::string(62, '0')},
      {"2^255-1", "7f" + std::string(62, 'f'), "7f" + std::string(62, 'f')},
      {"2^255", "80" + std::string(62, '0'), "0080" + std::string(62, '0')},
      {"n-1", kOrderHex.substr(0, 63) + "0", "00" + kOrderHex.substr(0, 63) + "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ECPrivateKey key = keyFromScalarHex(c.scalar);
    EXPECT_EQ(Crypto::privateKeyToHex(key), c.text);
    // Reading the text back must give the same key.
    EXPECT_EQ(Crypto::privateKeyFromHex(c.text), key);
  }
}

TEST(PrivateKeyText, RandomKeysGiveEvenLengthsAndReadBackInEveryForm)
{
  int longForms = 0;
  for (int i = 0; i < 200; ++i) {
    const ECPrivateKey key = Crypto::generatePrivateKey();
    const std::string text = Crypto::privateKeyToHex(key);
    ASSERT_EQ(text.size() % 2, 0u) << text;
    ASSERT_LE(text.size(), 66u);
    // The first digit is never 8 or above, because a set top bit always gains a "00" prefix.
    ASSERT_TRUE(text[0] >= '0' && text[0] <= '7') << text;
    if (text.size() == 66) {
      ++longForms;
      EXPECT_EQ(text.substr(0, 2), "00");
      EXPECT_EQ(Crypto::privateKeyFromHex(text.substr(2)), key);
    }
    std::string upper = text;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_EQ(Crypto::privateKeyFromHex(upper), key);
    // Upper-case digits and extra leading zeros are accepted on read.
    EXPECT_EQ(Crypto::privateKeyFromHex("0000" + text), key);
  }
  // About half of all keys have the top bit set; 200 draws make 40..160 certain.
  EXPECT_GT(longForms, 40);
  EXPECT_LT(longForms, 160);
}

TEST(PrivateKeyText, UnreadableOrImpossibleKeysRaise)
{
  // Zero and any value of n or above are rejected. No trimming or signs are allowed, and more than
  // 64 significant digits are refused.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"letter g", "0g"},
      {"blank", " 01"},
      {"sign", "-01"},
      {"zero", "0"},
      {"many zeros", std::string(66, '0')},
      {"order n", kOrderHex},
      {"n+1", kOrderHex.substr(0, 63) + "2"},
      {"65 significant digits", "1" + std::string(64, '0')},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THROW(Crypto::privateKeyFromHex(text), CryptoError);
  }
}

TEST(PublicKeyText, BasePointAndItsEncodings)
{
  const ECPrivateKey one = Crypto::privateKeyFromHex("1");
  const ECPublicKey g = Crypto::getPublicKey(one);
  EXPECT_EQ(Crypto::publicKeyToHex(g), kGeneratorHex);
  // Compressed, uncompressed, hybrid, upper case and zero-led texts all name G.
  std::string upper = kGeneratorUncompressedHex;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  for (const std::string& text : {kGeneratorHex, kGeneratorUncompressedHex, "06" + kGeneratorUncompressedHex.substr(2),
                                  upper, "0000" + kGeneratorHex}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Crypto::publicKeyFromHex(text), g);
  }
  // The fixed expected address for the generator.
  EXPECT_EQ(Crypto::getAddress(g), "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH");
}

TEST(PublicKeyText, NonPointsRaise)
{
  const std::string x5 = std::string(63, '0') + "5";  // x = 5 has no point on the curve
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"not hex", "02zz"},
      {"zero", "00"},
      {"x off the curve", "02" + x5},
      {"hybrid with wrong parity", "07" + kGeneratorUncompressedHex.substr(2)},
      {"compressed one byte short", kGeneratorHex.substr(0, 64)},
      {"compressed one byte long", kGeneratorHex + "00"},
      {"uncompressed tag on 33 bytes", "04" + kGeneratorHex.substr(2)},
      {"unknown tag", "05" + kGeneratorHex.substr(2)},
      {"top bit set gains a zero byte", "82" + kGeneratorHex.substr(2)},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THROW(Crypto::publicKeyFromHex(text), CryptoError);
  }
}

TEST(PublicKeyText, RandomKeysRoundTrip)
{
  for (int i = 0; i < 50; ++i) {
    ECPrivateKey d;
    ECPublicKey q;
    Crypto::generateKeyPair(d, q);
    const std::string text = Crypto::publicKeyToHex(q);
    ASSERT_EQ(text.size(), 66u);
    // Compressed form: 33 bytes with tag 02 or 03, so 66 digits.
    ASSERT_TRUE(text.starts_with("02") || text.starts_with("03")) << text;
    EXPECT_EQ(Crypto::publicKeyFromHex(text), q);
    EXPECT_EQ(Crypto::publicKeyFromHex(codec::hexEncodeLower(codec::asText(q.uncompressed()))), q);
  }
}

TEST(Address, IsBase58CheckOfVersionZero)
{
  for (int i = 0; i < 20; ++i) {
    const ECPublicKey q = Crypto::getPublicKey(Crypto::generatePrivateKey());
    const std::string address = Crypto::getAddress(q);
    ASSERT_EQ(address[0], '1');
    EXPECT_EQ(Crypto::getAddress(q), address);
    // The leading '1' stands for the zero version byte. The 25 decoded bytes are the version byte,
    // 20 hash bytes and a 4-byte checksum.
    const std::string raw = base58::decode(address).value();
    ASSERT_EQ(raw.size(), 25u);
    EXPECT_EQ(raw[0], '\0');
    // The checksum is the first 4 bytes of a double SHA-256 over the first 21 bytes.
    EXPECT_EQ(raw.substr(21), Crypto::sha256(Crypto::sha256(raw.substr(0, 21))).substr(0, 4));
  }
}

TEST(Base58, KnownVectors)
{
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"61", "2g"},
      {"626262", "a3gV"},
      {"636363", "aPEr"},
      {"73696d706c792061206c6f6e6720737472696e67", "2cFupjhnEsSn59qHXstmK2ffpLv2"},
      {"00eb15231dfceb60925886b67d065299925915aeb172c06647", "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L"},
      {"516b6fcd0f", "ABnLTmg"},
      {"bf4f89001e670274dd", "3SEo3LWLoPntC"},
      {"572e4794", "3EFU7m"},
      {"ecac89cad93923c02321", "EJDM8drfXA6uyA"},
      {"10c8511e", "Rt5zm"},
      {"00000000000000000000", "1111111111"},
  };
  // Each vector is checked in both directions. Ten zero bytes become ten '1' characters, one for
  // each leading zero byte.
  for (const auto& [hex, text] : cases) {
    SCOPED_TRACE(hex);
    const std::string bytes = codec::hexDecode(hex).value();
    EXPECT_EQ(base58::encode(bytes), text);
    EXPECT_EQ(base58::decode(text), bytes);
  }
  // None of these four characters is in the Base58 alphabet, so decoding fails.
  EXPECT_FALSE(base58::decode("0OIl").has_value());
}

// The reference library derives the same public key and address from the same scalar.
TEST(KeysPeer, PublicKeysAndAddressesAgreeWithStacksEncryption)
{
  std::vector<ECPrivateKey> keys;
  nlohmann::json request = nlohmann::json::array();
  for (int i = 0; i < 64; ++i) {
    keys.push_back(Crypto::generatePrivateKey());
    request.push_back(codec::hexEncodeLower(codec::asText(keys.back().scalar())));  // exactly 64 digits
  }
  // The peer answers with a publicKey and an address for each scalar, in order.
  const nlohmann::json answer = test::nodePeerJson("crypto-keys.js", request);
  ASSERT_EQ(answer.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const ECPublicKey q = Crypto::getPublicKey(keys[i]);
    EXPECT_EQ(answer[i]["publicKey"], Crypto::publicKeyToHex(q)) << request[i];
    EXPECT_EQ(answer[i]["address"], Crypto::getAddress(q)) << request[i];
  }
}

TEST(RandomText, LengthsAndAlphabets)
{
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int count : {1, 10, 100}) {
    const std::string s = Crypto::randomString(count);
    ASSERT_EQ(s.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(s.find_first_not_of(alphabet), std::string::npos) << s;
  }
  EXPECT_EQ(Crypto::randomString(0), "");
  // A count of zero or below gives an empty string.
  EXPECT_EQ(Crypto::randomString(-3), "");

  for (int n : {1, 4, 32}) {
    const std::string hex = Crypto::fillRandomHex(n);
    ASSERT_EQ(hex.size(), static_cast<std::size_t>(2 * n));
    // Two upper-case hex digits per random byte.
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;
  }
  // Two 16-byte draws are expected to differ.
  EXPECT_NE(Crypto::fillRandomHex(16), Crypto::fillRandomHex(16));
}

// A plain "byte mod 62" would make "a".."h" 25% more likely than the rest.
TEST(RandomText, HasNoModuloBias)
{
  std::map<char, int> counts;
  for (char c : Crypto::randomString(62 * 4000))
    ++counts[c];
  ASSERT_EQ(counts.size(), 62u);
  double favoured = 0, others = 0;
  for (const auto& [c, n] : counts)
    (c >= 'a' && c <= 'h' ? favoured : others) += n;
  // 256 = 4×62 + 8, so a plain modulo would map 5 byte values to each of a..h and 4 to each other
  // character, giving a ratio of 1.25. The test instead expects a ratio within 0.06 of 1.
  const double ratio = (favoured / 8) / (others / 54);
  EXPECT_NEAR(ratio, 1.0, 0.06);
}

}  // namespace
}  // namespace inkory
