// Whole shares judged by an independent receiver (tests/peers/korvex-receiver.js): it
// opens the link as the person it was sent to would, checks every stored object's form,
// reassembles the file and opens the share history record with the user's key.
#include "identity/support/peer_process.h"
#include "sharing/support/engine_fixture.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace inkory::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string readAll(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test body asserts this before it reads the answer: a refused share's answer lacks
// the members of an accepted one, and reading a missing member takes the whole binary down.
#define ASSERT_RECEIVED(answer) ASSERT_TRUE((answer).value("ok", false)) << (answer).dump()

class ShareReceiverTest : public EngineTest {
protected:
  // Shares path, lets the receiver open the link and compares what it rebuilt. The answer
  // is always an object: {"ok": false, "error": ...} when the share or the receiver failed.
  // The receiver should report the name expectedName (by default the file's own name).
  json shareAndReceive(const std::string &path, bool shortLink = true, const std::string &expectedName = {})
  {
    auto request = shareAndWait(path, shortLink);
    return receive(request, linkAtRunning, path, expectedName);
  }

  // Lets the receiver open a share made earlier (its link as copied at the time) and its
  // history record as it is on the hub now.
  json receive(const std::shared_ptr<KXShareRequest> &request, const std::string &link, const std::string &path,
               const std::string &expectedName = {})
  {
    if (request->share().state() != kssFinished)
      return json{{"ok", false},
                  {"error", "the share did not finish: " + std::string(shortName(request->share().error()))}};
    auto *user = dynamic_cast<KXGaiaProvider *>(manager->provider().get());
    const std::string out = scratch + "received.bin";
    const json answer = nodePeerJson("korvex-receiver.js", json{{"link", link},
                                                                {"base", "https://inkory.test/#"},
                                                                {"shortenerHubUrl", publicHub->url()},
                                                                {"outFile", out},
                                                                {"history",
                                                                 {{"url", user->getURL(request->historyFileName())},
                                                                  {"userPrivateKey", Crypto::privateKeyToHex(userKey)},
                                                                  {"deviceId", "0A1B2C3D"}}}});
    if (!answer.is_object() || !answer.value("ok", false))
      return answer.is_object() ? answer : json{{"ok", false}, {"error", "the receiver gave no answer"}};
    EXPECT_TRUE(readAll(out) == readAll(path)) << "the received file differs from the shared one";
    EXPECT_EQ(answer["name"], expectedName.empty() ? fs::path(path).filename().string() : expectedName);
    EXPECT_EQ(answer["size"], fs::file_size(path));
    EXPECT_EQ(answer["history"]["FN"], request->share().fileName());
    EXPECT_EQ(answer["history"]["KY"], request->share().key());
    EXPECT_EQ(answer["history"]["SHPA"], request->shortPass());
    EXPECT_EQ(answer["history"]["SHPK"], request->shortPrivateKey());
    fs::remove(out);
    return answer;
  }
};

TEST_F(ShareReceiverTest, ASmallPictureBehindAShortLink)
{
  signIn();
  const json answer = shareAndReceive(writeFile("screenshot.png", 70000));
  ASSERT_RECEIVED(answer);
  EXPECT_EQ(answer["form"], "short");
  EXPECT_EQ(answer["compressed"], false);
  EXPECT_EQ(answer["parts"], 1);
}

TEST_F(ShareReceiverTest, ATenMebibyteTextIsCompressed)
{
  signIn();
  const json answer = shareAndReceive(writeFile("notes.txt", 10485760, true));
  ASSERT_RECEIVED(answer);
  EXPECT_EQ(answer["compressed"], true);
  EXPECT_LT(answer["storedSize"].get<long long>(), 10485760);
}

TEST_F(ShareReceiverTest, ThirtyMebibytesOfRandomDataInManyParallelParts)
{
  signIn();
  const json answer = shareAndReceive(writeFile("noise.bin", 30 * 1024 * 1024));
  ASSERT_RECEIVED(answer);
  EXPECT_EQ(answer["compressed"], false);  // probed, compressed, dropped: it did not shrink
  EXPECT_EQ(answer["partSize"], 30 * 1024 * 1024 / 50);
  EXPECT_EQ(answer["parts"], 51);
}

TEST_F(ShareReceiverTest, AFileWithoutExtensionAndBurstsOfUnavailability)
{
  signIn();
  userHub->faultPattern("^/store/[^/]+/[0-9a-f]{64}$", json::array({503, 503, 503, 500, "close"}));
  const json answer = shareAndReceive(writeFile("README", 2 * 1024 * 1024 + 7, true));
  ASSERT_RECEIVED(answer);
  EXPECT_EQ(answer["compressed"], true);
  EXPECT_GE(sleeper->calls.load(), 4);
}

TEST_F(ShareReceiverTest, ARefusingShortenerGivesALongLinkThatStillOpens)
{
  signIn();
  publicHub->faultPattern("^/store/[^/]+/url$", json::array({401}));
  const json answer = shareAndReceive(writeFile("diagram.bmp", 300000, true));
  ASSERT_RECEIVED(answer);
  EXPECT_EQ(answer["form"], "long");
}

// The fake clock stands still, so both shares end in the same second: the second record
// must not take the first one's name, or the first share's keys are lost for good.
TEST_F(ShareReceiverTest, TwoSharesEndingInTheSameSecondKeepTwoRecords)
{
  signIn();
  const std::string first = writeFile("first.png", 5000);
  const std::string second = writeFile("second.png", 6000);
  auto one = shareAndWait(first);
  const std::string oneLink = linkAtRunning;
  auto two = shareAndWait(second);
  EXPECT_EQ(one->historyFileName(), "0A1B2C3D_1700000000");  // a lone share: the current second
  EXPECT_EQ(two->historyFileName(), "0A1B2C3D_1700000001");
  // Each record, as stored after both shares, still holds its own share's keys.
  const json firstAnswer = receive(one, oneLink, first);
  ASSERT_RECEIVED(firstAnswer);
  const json secondAnswer = receive(two, linkAtRunning, second);
  ASSERT_RECEIVED(secondAnswer);
  // Once the clock has passed the numbers used, records are named by the second again.
  clock->seconds = 1700000005;
  auto three = shareAndWait(writeFile("third.png", 7000));
  EXPECT_EQ(three->historyFileName(), "0A1B2C3D_1700000005");
}

// The recipe's name is what follows the last "\", "/" or ":" on every system, so that no
// receiver reads a folder into it; the file itself is still read under its whole name.
TEST_F(ShareReceiverTest, ANameWithQuotesControlsAndNonAsciiLetters)
{
  signIn();
  const std::pair<std::string, std::string> names[] = {
      {"Zoë \"draft\" one\x01.png", "Zoë \"draft\" one\x01.png"},
      {"back\\slash.png", "slash.png"},
      {"a:b.png", "b.png"},
      {"C:\\Users\\zoë\\draft:2.png", "2.png"},
  };
  for (const auto &[local, received] : names) {
    SCOPED_TRACE(local);
    userHub->reset();
    // The receiver's reported name is compared with the expected one in there.
    const json answer = shareAndReceive(writeFile(local, 4000), true, received);
    ASSERT_RECEIVED(answer);
  }
}

}  // namespace
}  // namespace inkory::test
