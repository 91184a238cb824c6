/*
 * Checks the text the share records produce and the link payload of a share: the JSON string
 * escaper, a file's recipe JSON and its part counters, how a share reacts to errors, the history
 * record, and the base64url link payload. Payloads are opened outside this process by a peer
 * script, and its decoded answers let the tests compare the exact compact JSON a reader gets back,
 * both plain and password-wrapped. The payload tests also show when a share reuses its cached
 * payload, when it computes a new one, and when it gives none.
 */
#include "sharing/kx_records.h"

#include "identity/codec.h"
#include "identity/crypto.h"
#include "identity/support/peer_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <regex>
#include <string>
#include <vector>

using namespace inkory;
using nlohmann::json;

namespace {

// Fixed 64-character hex text used as the share key in the history and payload cases, so the
// expected JSON can be built by joining strings.
const std::string kKey = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";
// Hex text used as a stored part's value. An empty string in a parts list marks a part without
// one, as the upload counter below shows.
const std::string kPart = "9a0b1c2d3e4f5061728394a5b6c7d8e9f00112233445566778899aabbccddeeff";

TEST(JsonString, EscapesOnlyWhatJsonNeeds)
{
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir\\f", R"("C:\\dir\\f")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x0b\x0e\x1b\x1f", 6), R"("\u0000\u0001\u000B\u000E\u001B\u001F")"},
      {" \x7f", "\" \x7f\""},  // space and DEL are not below 32
      {"https://hub.example/read/1Ab/cde", R"("https://hub.example/read/1Ab/cde")"},
      {"fotó-日本.png", "\"fotó-日本.png\""},
      {"bad \xff\xfe\xc3 bytes", "\"bad \xff\xfe\xc3 bytes\""},
  };
  for (const auto &[text, escaped] : cases) {
    EXPECT_EQ(kxJsonString(text), escaped) << text;
    // A JSON reader gives back the text (for text that is UTF-8 at all).
    if (text.find('\xff') == std::string::npos) {
      // The round trip is skipped for the case holding 0xff, because nlohmann's parser rejects
      // input that is not UTF-8.
      EXPECT_EQ(json::parse(kxJsonString(text)).get<std::string>(), text) << text;
    }
  }
}

// One row of the recipe table: the setter inputs of a KXFile and the compact JSON that toJSON must
// produce from them.
struct RecipeCase {
  const char *name;
  std::string fileName;
  std::int64_t size;
  std::vector<std::string> recipe;
  std::int64_t partSize;
  std::vector<std::string> parts;
  std::string json;
};

TEST(Recipe, MembersInOrderAndRecipeOnlyWhenThereAreSteps)
{
  // Cases cover a Recipe member left out when the step list is empty, empty strings in Parts for a
  // file with none stored yet, a default record, an escaped name, and a size of 536870912 × 16 =
  // 8589934592, which would not fit a 32-bit int and must print in full.
  const std::vector<RecipeCase> cases = {
      {"one stored part, no compression",
       "photo.png",
       1000,
       {},
       524288,
       {kPart},
       R"({"Name":"photo.png","Size":1000,"PartSize":524288,"Parts":[")" + kPart + R"("]})"},
      {"compressed",
       "photo.bmp",
       1000,
       {"deflateRaw"},
       524288,
       {kPart},
       R"({"Name":"photo.bmp","Size":1000,"Recipe":["deflateRaw"],"PartSize":524288,"Parts":[")" + kPart + R"("]})"},
      {"first save of three parts",
       "big.tiff",
       3000000,
       {},
       1048576,
       {"", "", ""},
       R"({"Name":"big.tiff","Size":3000000,"PartSize":1048576,"Parts":["","",""]})"},
      {"new record", "", 0, {}, 0, {}, R"({"Name":"","Size":0,"PartSize":0,"Parts":[]})"},
      {"names are escaped",
       "a \"b\"\\c ü.png",
       5,
       {},
       524288,
       {""},
       "{\"Name\":\"a \\\"b\\\"\\\\c ü.png\",\"Size\":5,\"PartSize\":524288,\"Parts\":[\"\"]}"},
      {"sizes beyond 32 bits",
       "x",
       536870912LL * 16,
       {},
       2097152,
       {kPart, ""},
       R"({"Name":"x","Size":8589934592,"PartSize":2097152,"Parts":[")" + kPart + R"(",""]})"},
  };
  for (const RecipeCase &c : cases) {
    SCOPED_TRACE(c.name);
    KXFile file;
    file.setName(c.fileName);
    file.setSize(c.size);
    file.setRecipe(c.recipe);
    file.setPartSize(c.partSize);
    // resetParts sizes the list before setPart fills it. Because setPart ignores an index past the
    // end, nothing would be stored without this call.
    file.resetParts(c.parts.size());
    for (std::size_t i = 0; i < c.parts.size(); ++i)
      file.setPart(i, c.parts[i]);
    EXPECT_EQ(file.toJSON(), c.json);
    // Parsing the output back shows it is valid JSON, that Name survives escaping, and that the
    // Parts count matches.
    const json parsed = json::parse(file.toJSON());
    EXPECT_EQ(parsed["Name"], c.fileName);
    EXPECT_EQ(parsed["Parts"].size(), c.parts.size());
  }
}

TEST(Recipe, PartCounts)
{
  KXFile file;
  EXPECT_EQ(file.getPartCount(), 0);
  EXPECT_EQ(file.getUploadedCount(), 0);
  file.resetParts(3);
  EXPECT_EQ(file.getPartCount(), 3);
  EXPECT_EQ(file.getUploadedCount(), 0);
  file.setPart(2, kPart);
  file.setPart(3, kPart);  // no such part: ignored
  EXPECT_EQ(file.getPartCount(), 3);
  // Only non-empty parts count as uploaded. Index 2 was set and index 3 was dropped, so the count
  // is 1 of 3.
  EXPECT_EQ(file.getUploadedCount(), 1);
  file.setPart(0, kPart);
  EXPECT_EQ(file.getUploadedCount(), 2);
  EXPECT_EQ(file.parts(), (std::vector<std::string>{kPart, "", kPart}));
  // Resizing clears every part, even one still inside the new size: index 0 held kPart before, yet
  // the count falls from 2 to 0.
  file.resetParts(2);
  EXPECT_EQ(file.getUploadedCount(), 0);
}

// setError changes the state to kssStoped only when the kind differs from the one already held.
// kekNone on a fresh share is no change, so the share stays Pending.
TEST(ShareRecord, SetErrorStopsOnlyOnAChange)
{
  KXShare share;
  EXPECT_EQ(share.state(), kssPending);
  EXPECT_EQ(share.error(), kekNone);
  share.setError(kekNone);
  EXPECT_EQ(share.state(), kssPending);

  share.setState(kssFinished);
  share.setError(kekEncryptError);
  EXPECT_EQ(share.error(), kekEncryptError);
  EXPECT_EQ(share.state(), kssStoped);

  // The same kind again changes nothing, not even a state set since.
  share.setState(kssRunning);
  share.setError(kekEncryptError);
  EXPECT_EQ(share.state(), kssRunning);
  // A different kind stops the share again and replaces the stored kind.
  share.setError(kekUnknown);
  EXPECT_EQ(share.state(), kssStoped);
  EXPECT_EQ(share.error(), kekUnknown);
}

TEST(HistoryRecord, MembersInOrder)
{
  // History members come in the fixed order KXV, PK, FN, KY, SHPK, SHPA, with KXV = 8 and FN
  // escaped like any JSON string, as the second case shows.
  EXPECT_EQ(historyRecordJSON("00ab", "https://h/read/1A/abc123", kKey, "7f01", "Ab3dE5gH9k"),
            R"({"KXV":8,"PK":"00ab","FN":"https://h/read/1A/abc123","KY":")" + kKey +
                R"(","SHPK":"7f01","SHPA":"Ab3dE5gH9k"})");
  // Without a short link both of its members are empty strings.
  EXPECT_EQ(historyRecordJSON("", "u\"\\", kKey, "", ""),
            R"({"KXV":8,"PK":"","FN":"u\"\\","KY":")" + kKey + R"(","SHPK":"","SHPA":""})");
}

// ---- link payload ----

// The payloads opened by Node's own zlib and crypto: {json, plain} with texts.
std::vector<json> openPayloads(const std::vector<json> &cases)
{
  // Sends all cases in one request. The answer is an array in case order, with null for a payload
  // the peer could not open and hex texts otherwise; plain may itself be null.
  json answer = test::nodePeerJson("sharing-link.js", json{{"op", "payload"}, {"cases", cases}});
  std::vector<json> out;
  // An answer that is not an array gives an empty vector, which the callers' size assertions then
  // report.
  if (!answer.is_array())
    return out;
  for (json &a : answer) {
    if (a.is_null()) {
      out.push_back(nullptr);
      continue;
    }
    json texts;
    texts["json"] = codec::hexDecodeOrEmpty(a["json"].get<std::string>());
    texts["plain"] = a["plain"].is_null() ? json() : json(codec::hexDecodeOrEmpty(a["plain"].get<std::string>()));
    out.push_back(texts);
  }
  return out;
}

bool isBase64url(const std::string &text)
{
  // The match is anchored and covers the URL-safe base64 alphabet without '=' padding. An empty
  // string fails because of the +.
  return std::regex_match(text, std::regex("[A-Za-z0-9_-]+"));
}

TEST(LinkPayload, DecodesToTheExactCompactJSON)
{
  KXShare plain;
  plain.setFileName("https://hub.example/read/1BoatSLRHtKNngkdXEeobR76b53LETtpyT/a1b2c3");
  plain.setKey(kKey);
  KXShare odd;
  odd.setFileName("http://127.0.0.1:1/read/x/\"é\\");
  odd.setKey(kKey);

  // Both payloads must stay link-safe, even when the file name holds a quote, a backslash and a
  // non-ASCII letter.
  const std::string p1 = plain.getLinkPayload();
  const std::string p2 = odd.getLinkPayload();
  EXPECT_TRUE(isBase64url(p1)) << p1;
  EXPECT_TRUE(isBase64url(p2)) << p2;
  // Without a password the payload carries exactly this compact JSON: KXV, FN and KY, with no
  // spaces.
  EXPECT_EQ(
      plain.plainPayloadJSON(),
      R"({"KXV":8,"FN":"https://hub.example/read/1BoatSLRHtKNngkdXEeobR76b53LETtpyT/a1b2c3","KY":")" + kKey + R"("})");

  const auto opened = openPayloads({json{{"payload", p1}}, json{{"payload", p2}}});
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0]["json"], plain.plainPayloadJSON());
  EXPECT_EQ(opened[1]["json"], R"({"KXV":8,"FN":"http://127.0.0.1:1/read/x/\"é\\","KY":")" + kKey + R"("})");
  // Parsing the opened text proves that the escaping gives back the original file name.
  EXPECT_EQ(json::parse(opened[1]["json"].get<std::string>())["FN"], odd.fileName());
}

TEST(LinkPayload, PasswordWrappedFormOpensWithThePassword)
{
  KXShare share;
  share.setFileName("https://hub.example/read/1A/abc123");
  share.setKey(kKey);
  share.setPassword("pässword 1");
  const std::string payload = share.getLinkPayload();
  ASSERT_TRUE(isBase64url(payload)) << payload;

  const auto opened = openPayloads(
      {json{{"payload", payload}, {"password", "pässword 1"}}, json{{"payload", payload}, {"password", "wrong"}}});
  ASSERT_EQ(opened.size(), 2u);
  ASSERT_FALSE(opened[0].is_null());
  const std::string wrapped = opened[0]["json"];
  // With a password, the outer JSON carries a salt SL of 32 upper-case hex digits and a base64url
  // ciphertext CN in place of FN and KY. The peer's plain field holds the decrypted inner JSON.
  EXPECT_TRUE(std::regex_match(wrapped, std::regex(R"(\{"KXV":8,"SL":"[0-9A-F]{32}","CN":"[A-Za-z0-9_-]+"\})")))
      << wrapped;
  EXPECT_EQ(opened[0]["plain"], share.plainPayloadJSON());
  // A wrong password does not open it (bad padding, or at best other bytes).
  EXPECT_TRUE(opened[1].is_null() || opened[1]["plain"] != share.plainPayloadJSON());
}

// With a password every computation draws a new salt, which makes the cache visible.
TEST(LinkPayload, CacheLivesUntilAReadTextChanges)
{
  KXShare share;
  share.setFileName("https://hub.example/read/1A/abc123");
  share.setKey(kKey);
  share.setPassword("secret");
  // Each computation draws a new salt, so an equal result on the next call proves that the cached
  // payload was returned.
  const std::string first = share.getLinkPayload();
  EXPECT_EQ(share.getLinkPayload(), first);

  // Equal texts keep it, and so does the short link.
  share.setFileName("https://hub.example/read/1A/abc123");
  // Setting a text to the value it already has does not count as a change.
  share.setKey(kKey);
  share.setPassword("secret");
  // The short link is not an input of the payload, so setting it leaves the cache in place.
  share.setShortURL("Ab3dE5gH9k1BoatSLRHtKNngkdXEeobR76b53LETtpyT");
  EXPECT_EQ(share.getLinkPayload(), first);

  struct Change {
    const char *name;
    std::function<void(KXShare &)> apply;
  };
  // Each entry changes one input of the payload. The payload must then differ from the one before
  // and stay the same on a repeat call.
  const std::vector<Change> changes = {
      {"key", [](KXShare &s) { s.setKey(std::string(64, 'a')); }},
      {"file name", [](KXShare &s) { s.setFileName("https://hub.example/read/1A/def456"); }},
      {"password", [](KXShare &s) { s.setPassword("other"); }},
  };
  std::string before = first;
  for (const Change &c : changes) {
    SCOPED_TRACE(c.name);
    c.apply(share);
    const std::string next = share.getLinkPayload();
    EXPECT_NE(next, before);
    EXPECT_EQ(share.getLinkPayload(), next);
    before = next;
  }
  // The last payload opens with the last password and holds the last key and file name, so every
  // change reached the computed text.
  const auto opened = openPayloads({json{{"payload", before}, {"password", "other"}}});
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0]["plain"],
            R"({"KXV":8,"FN":"https://hub.example/read/1A/def456","KY":")" + std::string(64, 'a') + R"("})");
}

TEST(LinkPayload, AStoppedShareGivesNothingEvenWhenCached)
{
  KXShare share;
  share.setFileName("https://hub.example/read/1A/abc123");
  share.setKey(kKey);
  ASSERT_FALSE(share.getLinkPayload().empty());
  // A new error kind stops the share. From then on getLinkPayload returns empty, although a
  // payload was computed and cached before.
  share.setError(kekTemporarilyUnavailable);
  EXPECT_EQ(share.getLinkPayload(), "");
  EXPECT_EQ(share.getLinkPayload(), "");
}

}  // namespace
