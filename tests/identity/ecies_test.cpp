// ECIES byte form and hex-JSON reader, AES under hex and password keys, and the
// @stacks/encryption peer.
#include "identity/aes.h"
#include "identity/codec.h"
#include "identity/crypto.h"
#include "identity/support/crypto_printers.h"
#include "identity/support/peer_process.h"

#include <gtest/gtest.h>
#include <openssl/hmac.h>
#include <secp256k1.h>
#include <secp256k1_ecdh.h>

#include <cstring>
#include <optional>

namespace inkory {
namespace {

using codec::asBytes;
using codec::hexDecode;
using codec::hexEncodeLower;

// The four parts of the byte form, held as raw text in the order the form lays them out.
struct Sealed {
  std::string iv, epk, mac, cipherText;
};

Sealed split(const std::string& form)
{
  // Fixed offsets of the byte form: a 16-byte IV at 0, a 33-byte compressed ephemeral key at 16, a
  // 32-byte MAC at 49, and the ciphertext from 81 to the end. For an empty plaintext the form is
  // 97 bytes, so the ciphertext is the single padding block at 81.
  return {form.substr(0, 16), form.substr(16, 33), form.substr(49, 32), form.substr(81)};
}

// Hands the four parts to the text overload of decryptECIES; the byte overload is exercised
// separately in the round-trip test.
bool open(const ECPrivateKey& key, const Sealed& s, std::string& plain)
{
  return Crypto::decryptECIES(key, s.iv, s.epk, s.mac, s.cipherText, plain);
}

// The MAC key a sender with ephemeral scalar e shares with recipient q, derived here
// with the library directly so that tampered messages can carry a matching tag.
struct Sender {
  // The sender's ephemeral scalar, kept as raw bytes for secp256k1_ecdh.
  std::array<std::uint8_t, 32> e;
  // epk is the compressed ephemeral key as text; encKey is used as a 32-byte AES key and macKey as
  // the HMAC-SHA256 key.
  std::string epk, encKey, macKey;
};

Sender senderFor(const ECPublicKey& q)
{
  Sender s;
  // A fresh ephemeral key per call, so each Sender yields different keys.
  const ECPrivateKey e = Crypto::generatePrivateKey();
  s.e = e.scalar();
  const auto c = Crypto::getPublicKey(e).compressed();
  s.epk = std::string(codec::asText(c));
  // The context lives only for this call and is destroyed before returning.
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  secp256k1_pubkey point;
  const auto enc = q.compressed();
  // EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
  // returning void.
  EXPECT_TRUE(secp256k1_ec_pubkey_parse(ctx, &point, enc.data(), enc.size()));
  std::array<std::uint8_t, 32> x;
  // secp256k1_ecdh by default hashes the shared point with SHA-256; this callback instead copies
  // the raw 32-byte x coordinate, which is what deriveSharedKeys takes.
  auto copyX = [](unsigned char* out, const unsigned char* x32, const unsigned char*, void*) {
    std::memcpy(out, x32, 32);
    return 1;
  };
  EXPECT_TRUE(secp256k1_ecdh(ctx, x.data(), &point, s.e.data(), copyX, nullptr));
  secp256k1_context_destroy(ctx);
  std::vector<std::uint8_t> ek, mk;
  // The same derivation the decrypting side runs, so tags made with macKey match what decryptECIES
  // recomputes.
  Crypto::deriveSharedKeys(x, ek, mk);
  s.encKey.assign(ek.begin(), ek.end());
  s.macKey.assign(mk.begin(), mk.end());
  return s;
}

// HMAC-SHA256 through OpenSSL; always 32 bytes, which is the MAC width the byte form expects.
std::string hmac(const std::string& key, const std::string& data)
{
  unsigned char out[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

TEST(Ecies, ByteFormSizesAndRoundTrip)
{
  ECPrivateKey d;
  ECPublicKey q;
  Crypto::generateKeyPair(d, q);
  // Lengths chosen around the 16-byte block edge, plus empty and a multi-block text.
  for (std::size_t len : {0u, 1u, 15u, 16u, 17u, 100u, 4096u}) {
    SCOPED_TRACE(len);
    const std::string plain = Crypto::randomBytes(static_cast<int>(len));
    std::string form;
    ASSERT_TRUE(Crypto::encryptECIES(q, plain, form));
    // 81 bytes of header plus PKCS padded ciphertext, which always adds at least one byte: 15
    // bytes give 97, 16 give 113, 4096 give 4193.
    EXPECT_EQ(form.size(), 97 + 16 * (len / 16));
    // Byte 16 is the first byte of the ephemeral key, so it must be a compressed-point tag.
    EXPECT_TRUE(form[16] == '\x02' || form[16] == '\x03');
    const Sealed s = split(form);
    std::string back;
    // The span overload must accept the same parts as the text overload.
    ASSERT_TRUE(
        Crypto::decryptECIESBytes(d, asBytes(s.iv), asBytes(s.epk), asBytes(s.mac), asBytes(s.cipherText), back));
    EXPECT_EQ(back, plain);
  }
  std::string a, b;
  Crypto::encryptECIES(q, "same", a);
  Crypto::encryptECIES(q, "same", b);
  // Two encryptions of the same text must differ, since each draws new random material.
  EXPECT_NE(a, b);
}

TEST(Ecies, TamperedOrMalformedMessagesGiveFalse)
{
  ECPrivateKey d;
  ECPublicKey q;
  Crypto::generateKeyPair(d, q);
  std::string form;
  Crypto::encryptECIES(q, "the app private key", form);
  const Sealed good = split(form);

  // Messages whose tag matches but whose AES part is broken: only the length and
  // padding checks can refuse them.
  const Sender sender = senderFor(q);
  // Builds a message with a valid tag for an arbitrary IV and ciphertext, so it gets past the MAC
  // check and reaches the length and padding checks.
  auto withTag = [&](std::string iv, std::string cipherText) {
    return Sealed{iv, sender.epk, hmac(sender.macKey, iv + sender.epk + cipherText), cipherText};
  };
  const std::string iv16 = Crypto::randomBytes(16);
  // A block of zeros encrypted without padding decrypts to zeros: a pad byte of 0.
  std::string zeros(16, '\0');
  // No padding is added here: exactly 16 zero bytes are encrypted, so decryption yields a last
  // byte of 0, which is not a legal pad length.
  aes::cbcEncryptInPlace(
      std::span<const std::uint8_t, 32>(reinterpret_cast<const std::uint8_t*>(sender.encKey.data()), 32),
      std::span<const std::uint8_t, 16>(reinterpret_cast<const std::uint8_t*>(iv16.data()), 16),
      reinterpret_cast<std::uint8_t*>(zeros.data()), 16);

  // Each case starts from a copy of the good message and changes one field.
  auto mutate = [&](auto change) {
    Sealed s = good;
    change(s);
    return s;
  };
  const std::vector<std::tuple<const char*, Sealed, ECPrivateKey>> cases = {
      {"flipped MAC bit", mutate([](Sealed& s) { s.mac[5] ^= 0x10; }), d},
      {"MAC of 31 bytes", mutate([](Sealed& s) { s.mac.pop_back(); }), d},
      {"empty MAC", mutate([](Sealed& s) { s.mac.clear(); }), d},
      {"flipped ciphertext bit", mutate([](Sealed& s) { s.cipherText[0] ^= 1; }), d},
      {"flipped IV bit", mutate([](Sealed& s) { s.iv[0] ^= 1; }), d},
      {"wrong private key", good, Crypto::generatePrivateKey()},
      {"empty ephemeral key", mutate([](Sealed& s) { s.epk.clear(); }), d},
      {"ephemeral tag 0x00", mutate([](Sealed& s) { s.epk[0] = 0; }), d},
      {"ephemeral key cut short", mutate([](Sealed& s) { s.epk.pop_back(); }), d},
      {"ephemeral x off the curve",
       mutate([](Sealed& s) { s.epk = std::string("\x02", 1) + std::string(31, '\0') + "\x05"; }), d},
      {"ciphertext of 15 bytes, tag matches", withTag(iv16, Crypto::randomBytes(15)), d},
      {"empty ciphertext, tag matches", withTag(iv16, ""), d},
      {"IV of 15 bytes, tag matches", withTag(iv16.substr(1), Crypto::randomBytes(16)), d},
      {"bad padding, tag matches", withTag(iv16, zeros), d},
  };
  for (const auto& [name, sealed, key] : cases) {
    SCOPED_TRACE(name);
    // Seeding the output with "stale" shows that a refused message clears it instead of leaving
    // old text behind.
    std::string plain = "stale";
    EXPECT_FALSE(open(key, sealed, plain));
    EXPECT_EQ(plain, "");
  }
  // Bytes after the point are not part of the point but are covered by the MAC.
  const std::string ivFirst = aes::encryptIVFirst(
      std::span<const std::uint8_t, 32>(reinterpret_cast<const std::uint8_t*>(sender.encKey.data()), 32), "hello", 5);
  // The ephemeral field carries five bytes after the 33-byte point; the point parses from the
  // front while the MAC is computed over the whole field.
  Sealed extended{ivFirst.substr(0, 16), sender.epk + "extra", "", ivFirst.substr(16)};
  extended.mac = hmac(sender.macKey, extended.iv + extended.epk + extended.cipherText);
  std::string plain;
  EXPECT_TRUE(open(d, extended, plain));
  EXPECT_EQ(plain, "hello");
  // A tag over the key without the trailing bytes no longer matches, which shows the extra bytes
  // are covered by the MAC.
  extended.mac = hmac(sender.macKey, extended.iv + sender.epk + extended.cipherText);
  EXPECT_FALSE(open(d, extended, plain));
}

// Messages built by hand with a matching tag: every SEC 1 form of the ephemeral key
// opens, and the padding of the last block is checked byte by byte.
TEST(Ecies, HandBuiltMessagesWithMatchingTags)
{
  ECPrivateKey d;
  ECPublicKey q;
  Crypto::generateKeyPair(d, q);
  const Sender sender = senderFor(q);
  // Expands the compressed ephemeral key to 65 bytes: tag 0x04, then x, then y.
  const auto full = ECPublicKey::fromEncoded(asBytes(sender.epk)).uncompressed();
  const std::string uncompressed(codec::asText(full));
  // The hybrid tag carries the parity of y: 0x06 when the last byte of y is even, 0x07 when it is
  // odd.
  const char hybridTag = (full[64] & 1) ? '\x07' : '\x06';
  const std::string hybrid = hybridTag + uncompressed.substr(1);
  // XOR with 1 swaps 0x06 and 0x07, so the tag claims the wrong parity of y.
  const std::string wrongHybrid = static_cast<char>(hybridTag ^ 1) + uncompressed.substr(1);

  // Encrypts whole blocks as given (their padding is part of `blocks`) and tags them.
  auto seal = [&](const std::string& epk, std::string blocks) {
    // The caller gives whole blocks with their padding already in place, so illegal pads can be
    // encrypted and tagged too.
    const std::string iv = Crypto::randomBytes(16);
    aes::cbcEncryptInPlace(
        std::span<const std::uint8_t, 32>(reinterpret_cast<const std::uint8_t*>(sender.encKey.data()), 32),
        std::span<const std::uint8_t, 16>(reinterpret_cast<const std::uint8_t*>(iv.data()), 16),
        reinterpret_cast<std::uint8_t*>(blocks.data()), blocks.size());
    return Sealed{iv, epk, hmac(sender.macKey, iv + epk + blocks), blocks};
  };
  // Fourteen bytes and two pad bytes of 2 fill one block and open to the 14 bytes; pad16 is a
  // block made only of padding and opens to the empty string.
  const std::string x14(14, 'x');
  const std::string pad16(16, '\x10');
  struct Case {
    const char* name;
    Sealed sealed;
    std::optional<std::string> plain;  // nullopt: must be refused
  };
  // Refused cases: 0x04 needs 65 bytes, not 33; a pad byte of 0 or of 17 is out of the range 1 to
  // 16; a last byte of 2 needs the byte before it to be 2 as well; a last byte of 16 needs all 16
  // bytes to be 16.
  const std::vector<Case> cases = {
      {"compressed key", seal(sender.epk, x14 + "\x02\x02"), x14},
      {"uncompressed key", seal(uncompressed, x14 + "\x02\x02"), x14},
      {"hybrid key", seal(hybrid, pad16), ""},
      {"two blocks, padding only in the last", seal(sender.epk, std::string(16, '\x01') + pad16),
       std::string(16, '\x01')},
      {"hybrid key with the wrong parity", seal(wrongHybrid, pad16), std::nullopt},
      {"uncompressed tag on 33 bytes", seal('\x04' + sender.epk.substr(1), pad16), std::nullopt},
      {"pad byte 0", seal(sender.epk, std::string(16, '\0')), std::nullopt},
      {"pad byte 17", seal(sender.epk, std::string(15, '\0') + "\x11"), std::nullopt},
      {"pad bytes disagree", seal(sender.epk, x14 + "\x01\x02"), std::nullopt},
      {"full-block pad with its first byte off", seal(sender.epk, "\x0f" + pad16.substr(1)), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string plain = "stale";
    // A refused message must also leave the output empty, which value_or("") checks.
    EXPECT_EQ(open(d, c.sealed, plain), c.plain.has_value());
    EXPECT_EQ(plain, c.plain.value_or(""));
  }
}

TEST(Ecies, HexJsonReader)
{
  ECPrivateKey d;
  ECPublicKey q;
  Crypto::generateKeyPair(d, q);
  std::string form;
  Crypto::encryptECIES(q, "secret", form);
  const Sealed s = split(form);
  // Upper-cases a text, for both the inner hex values and the outer hex.
  auto upper = [](std::string t) {
    for (auto& c : t)
      c = static_cast<char>(::toupper(c));
    return t;
  };
  // Written by hand to control the key order and duplicates.
  const std::string iv = hexEncodeLower(s.iv), epk = hexEncodeLower(s.epk), mac = hexEncodeLower(s.mac),
                    ct = hexEncodeLower(s.cipherText);
  // The reader matches key names without regard to case, keeps the first of two duplicates even
  // when only a later one is good, ignores unknown keys, and refuses a missing field, a non-hex
  // value and anything that is not an object.
  const std::vector<std::tuple<const char*, std::string, bool>> cases = {
      {"canonical",
       R"({"iv":")" + iv + R"(","ephemeralPK":")" + epk + R"(","mac":")" + mac + R"(","cipherText":")" + ct + R"("})",
       true},
      {"reordered, upper-case digits, extra keys",
       R"({"wasString":true,"cipherText":")" + upper(ct) + R"(","mac":")" + upper(mac) + R"(","ephemeralPK":")" +
           upper(epk) + R"(","iv":")" + upper(iv) + R"("})",
       true},
      {"key names in other case",
       R"({"IV":")" + iv + R"(","EPHEMERALpk":")" + epk + R"(","Mac":")" + mac + R"(","ciphertext":")" + ct + R"("})",
       true},
      {"first duplicate wins",
       R"({"iv":")" + iv + R"(","iv":"00","ephemeralPK":")" + epk + R"(","mac":")" + mac + R"(","cipherText":")" + ct +
           R"("})",
       true},
      {"first duplicate is bad",
       R"({"iv":"00","iv":")" + iv + R"(","ephemeralPK":")" + epk + R"(","mac":")" + mac + R"(","cipherText":")" + ct +
           R"("})",
       false},
      {"missing mac", R"({"iv":")" + iv + R"(","ephemeralPK":")" + epk + R"(","cipherText":")" + ct + R"("})", false},
      {"value not hex",
       R"({"iv":")" + iv + R"(","ephemeralPK":")" + epk + R"(","mac":")" + mac + R"(","cipherText":"zz"})", false},
      {"not JSON", "iv=" + iv, false},
      {"JSON array", "[\"" + iv + "\"]", false},
  };
  for (const auto& [name, json, ok] : cases) {
    SCOPED_TRACE(name);
    std::string plain = "stale";
    // The JSON text is hex-encoded once more, since the reader takes hex of the whole object.
    EXPECT_EQ(Crypto::decryptECIESFromHex(d, hexEncodeLower(json), plain), ok);
    EXPECT_EQ(plain, ok ? "secret" : "");
  }
  const std::string good = hexEncodeLower(std::get<1>(cases[0]));
  std::string plain;
  // Upper-case hex is accepted for the outer layer too.
  EXPECT_TRUE(Crypto::decryptECIESFromHex(d, upper(good), plain));
  // Dropping one character leaves an odd number of digits, and the rest is misaligned as well.
  EXPECT_FALSE(Crypto::decryptECIESFromHex(d, good.substr(1), plain));
  EXPECT_FALSE(Crypto::decryptECIESFromHex(d, good + "g0", plain));
  EXPECT_FALSE(Crypto::decryptECIESFromHex(d, "", plain));
}

// The reference library opens our byte form, and we open its hex-JSON objects.
TEST(EciesPeer, InteropsBothWaysWithStacksEncryption)
{
  // Plain lengths of i * 13 run from 0 to 377 bytes and cover both whole and partial last blocks.
  constexpr int kCases = 30;
  std::vector<ECPrivateKey> keys;
  std::vector<std::string> plains;
  // One batch per direction; each goes to the node script as a single JSON request.
  nlohmann::json decrypt = {{"op", "decrypt"}, {"cases", nlohmann::json::array()}};
  nlohmann::json encrypt = {{"op", "encrypt"}, {"cases", nlohmann::json::array()}};
  for (int i = 0; i < kCases; ++i) {
    keys.push_back(Crypto::generatePrivateKey());
    plains.push_back(Crypto::randomBytes(i * 13));
    const ECPublicKey q = Crypto::getPublicKey(keys[i]);
    std::string form;
    ASSERT_TRUE(Crypto::encryptECIES(q, plains[i], form));
    const Sealed s = split(form);
    // The peer gets the recipient's private key and every part of our byte form as lower-case hex.
    decrypt["cases"].push_back({{"privateKey", hexEncodeLower(codec::asText(keys[i].scalar()))},
                                {"iv", hexEncodeLower(s.iv)},
                                {"ephemeralPK", hexEncodeLower(s.epk)},
                                {"mac", hexEncodeLower(s.mac)},
                                {"cipherText", hexEncodeLower(s.cipherText)}});
    encrypt["cases"].push_back({{"publicKey", Crypto::publicKeyToHex(q)}, {"plain", hexEncodeLower(plains[i])}});
  }
  // One more case, a copy of case 0 with an all-zero MAC, must be refused by the peer: its answer
  // at index kCases has to be null.
  nlohmann::json tampered = decrypt["cases"][0];
  tampered["mac"] = std::string(64, '0');
  decrypt["cases"].push_back(tampered);

  const nlohmann::json opened = test::nodePeerJson("crypto-ecies.js", decrypt);
  ASSERT_EQ(opened.size(), kCases + 1u);
  for (int i = 0; i < kCases; ++i)
    EXPECT_EQ(opened[i], hexEncodeLower(plains[i])) << "case " << i;
  EXPECT_TRUE(opened[kCases].is_null());

  const nlohmann::json objects = test::nodePeerJson("crypto-ecies.js", encrypt);
  ASSERT_EQ(objects.size(), static_cast<std::size_t>(kCases));
  for (int i = 0; i < kCases; ++i) {
    const nlohmann::json& o = objects[i];
    // Keys in another order than the peer wrote them; every other text in upper-case
    // hex, and every third with upper-case digits inside the values too.
    auto value = [&](const char* name) {
      std::string v = o[name].get<std::string>();
      if (i % 3 == 0)
        for (auto& c : v)
          c = static_cast<char>(::toupper(c));
      return v;
    };
    // The peer's fields are written back in another order, with an extra wasString key the reader
    // must ignore.
    std::string json = R"({"mac":")" + value("mac") + R"(","cipherText":")" + value("cipherText") +
                       R"(","wasString":false,"ephemeralPK":")" + value("ephemeralPK") + R"(","iv":")" + value("iv") +
                       R"("})";
    std::string text = hexEncodeLower(json);
    // Odd cases use upper-case outer hex, even cases lower-case.
    if (i % 2)
      text = codec::hexEncodeUpper(json);
    std::string plain;
    EXPECT_TRUE(Crypto::decryptECIESFromHex(keys[i], text, plain)) << o;
    EXPECT_EQ(plain, plains[i]);
  }
}

// ---- AES ----

const std::string kKeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// Decrypts IV-first output with the openssl command line as an independent check.
std::string opensslDecrypt(const std::string& keyHex, const std::string& ivFirst)
{
  // openssl enc -d takes the key as hex with -K and the IV from the first 16 bytes, reads the
  // ciphertext on stdin and strips the PKCS#7 padding itself.
  const test::PeerResult r = test::runPeerProgram(
      "openssl", {"enc", "-d", "-aes-256-cbc", "-K", keyHex, "-iv", hexEncodeLower(ivFirst.substr(0, 16))},
      ivFirst.substr(16));
  // EXPECT and not ASSERT, since this helper returns a value; on failure r.err holds openssl's
  // message.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

TEST(Aes, OutputSizesAndOpensslDecryption)
{
  // The size is 16 bytes of IV plus a padded ciphertext: 15 bytes give 32, 16 give 48, 1000 give
  // 1024 because 63 blocks make 1008.
  for (const auto& [len, size] :
       std::vector<std::pair<int, std::size_t>>{{0, 32}, {1, 32}, {15, 32}, {16, 48}, {17, 48}, {1000, 1024}}) {
    SCOPED_TRACE(len);
    const std::string data = Crypto::randomBytes(len);
    std::string out;
    ASSERT_TRUE(Crypto::encryptAES(kKeyHex, data.data(), len, out));
    EXPECT_EQ(out.size(), size);
    EXPECT_EQ(opensslDecrypt(kKeyHex, out), data);
  }
  std::string empty;
  // A null pointer with a length of 0 is accepted and gives one full padding block.
  ASSERT_TRUE(Crypto::encryptAES(kKeyHex, nullptr, 0, empty));
  const auto key = aes::keyFromHex(kKeyHex).value();
  // cbcDecrypt takes the IV and ciphertext apart and strips the padding, so the block of pure
  // padding opens to the empty string.
  EXPECT_EQ(aes::cbcDecrypt(key, asBytes(empty.substr(0, 16)), asBytes(empty.substr(16))), "");
  // The only block is pure padding: sixteen bytes of 16, visible without removing it.
  EXPECT_EQ(opensslDecrypt(kKeyHex, empty), "");
}

TEST(Aes, KeyTextRules)
{
  std::string upper = kKeyHex;
  for (auto& c : upper)
    c = static_cast<char>(::toupper(c));
  const std::string data = "part bytes";
  // Only the first 64 characters are read as the key: trailing text is ignored, while fewer digits
  // or a non-hex digit among them is refused.
  const std::vector<std::tuple<const char*, std::string, bool>> cases = {
      {"lower case", kKeyHex, true},
      {"upper case", upper, true},
      {"extra characters ignored", kKeyHex + "not hex at all", true},
      {"63 digits", kKeyHex.substr(0, 63), false},
      {"non-hex among the first 64", kKeyHex.substr(0, 40) + "g" + kKeyHex.substr(41), false},
      {"empty", "", false},
  };
  for (const auto& [name, key, ok] : cases) {
    SCOPED_TRACE(name);
    std::string out = "stale";
    // Failing cases must also clear the "stale" output.
    EXPECT_EQ(Crypto::encryptAES(key, data.data(), static_cast<std::int32_t>(data.size()), out), ok);
    if (ok) {
      // Every accepted spelling is checked against kKeyHex, which shows upper case and trailing
      // text give the same key.
      EXPECT_EQ(opensslDecrypt(kKeyHex, out), data);
    } else {
      EXPECT_EQ(out, "");
    }
  }
  std::string out;
  // A negative length is refused.
  EXPECT_FALSE(Crypto::encryptAES(kKeyHex, data.data(), -1, out));
  std::string a, b;
  Crypto::encryptAES(kKeyHex, data.data(), 10, a);
  Crypto::encryptAES(kKeyHex, data.data(), 10, b);
  // The first 16 bytes are the IV; it must be new on every call.
  EXPECT_NE(a.substr(0, 16), b.substr(0, 16));
}

TEST(Aes, PasswordKeyIsPbkdf2Sha256)
{
  // Known answers from Python's hashlib.pbkdf2_hmac("sha256", ...).
  EXPECT_EQ(hexEncodeLower(codec::asText(aes::pbkdf2Sha256("Xy7pQ2mK9a", "1BxXS5ixW9dp6TLpPn8ZiuTu42XD93YWXU", 60000))),
            "674a8939b07adf80ddaae3cff5951ebb82798752b1acdad3a32011780c5e37c5");
  EXPECT_EQ(hexEncodeLower(codec::asText(aes::pbkdf2Sha256("", "salt", 1))),
            "f135c27993baf98773c5cdb40a5706ce6a345cde61b000a67858650cd6a324d7");
  // Zero iterations throw CryptoError rather than returning a key.
  EXPECT_THROW(aes::pbkdf2Sha256("p", "s", 0), CryptoError);

  const std::string payload = R"({"U":"https://inkory.ostrel.app/#abc"})";
  const std::string out =
      Crypto::encryptAESWithPassword("Xy7pQ2mK9a", "1BxXS5ixW9dp6TLpPn8ZiuTu42XD93YWXU", 60000, payload);
  // Output is 16 bytes of IV plus PKCS padded data: the 38-byte payload pads to 48, for 64 bytes
  // in all.
  EXPECT_EQ(out.size(), 16 + (payload.size() / 16 + 1) * 16);
  // The key openssl uses is the PBKDF2 answer checked above, so the password key feeds AES-256-CBC
  // as is.
  EXPECT_EQ(opensslDecrypt("674a8939b07adf80ddaae3cff5951ebb82798752b1acdad3a32011780c5e37c5", out), payload);
}

}  // namespace
}  // namespace inkory
