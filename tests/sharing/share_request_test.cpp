// One share from file to link: checks, compression, parts, notifications, failures and
// release of a running request. Whole shares run against the local hub.
#include "identity/codec.h"
#include "platform/private_files.h"
#include "sharing/support/engine_fixture.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include <sys/stat.h>

namespace inkory::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const char *const kPartPath = "^/store/[^/]+/[0-9a-f]{64}$";
const char *const kRecipePath = "^/store/[^/]+/[0-9a-f]{6}$";

class ShareRequestTest : public EngineTest {
protected:
  std::vector<KXShareState> states() const
  {
    std::vector<KXShareState> out;
    for (const SeenChange &c : seen)
      out.push_back(c.state);
    return out;
  }
  int stores(const std::string &pattern)
  {
    const std::regex re(pattern);
    int n = 0;
    for (const auto &r : userHub->requests())
      if (r["method"] == "POST" && std::regex_search(r["path"].get<std::string>(), re))
        ++n;
    return n;
  }
};

TEST(ShareRequestRules, PartSizes)
{
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {1, 524288},          {26214400, 524288},   {26214401, 524288},   {30000000, 600000},
      {104857599, 2097151}, {104857600, 2097152}, {536870912, 2097152},
  };
  for (const auto &[size, part] : cases)
    EXPECT_EQ(KXShareRequest::partSizeFor(size), part) << size;
  // Part counts that follow: 50, 51, 50 and 256.
  const std::pair<std::int64_t, std::int64_t> counts[] = {
      {26214400, 50}, {26214401, 51}, {104857600, 50}, {536870912, 256}};
  for (const auto &[size, n] : counts) {
    const std::int64_t p = KXShareRequest::partSizeFor(size);
    EXPECT_EQ(size / p + (size % p ? 1 : 0), n) << size;
  }
}

TEST(ShareRequestRules, CompressedFormatSignatures)
{
  auto head = [](std::initializer_list<int> bytes, std::size_t size = 16) {
    std::string h(size, '\x11');
    std::size_t i = 0;
    for (int b : bytes)
      h[i++] = char(b);
    return h;
  };
  const std::vector<std::pair<std::string, bool>> cases = {
      {head({0x50, 0x4B, 0x03, 0x04}), true},
      {head({0x52, 0x61, 0x72, 0x21}), true},
      {head({0x37, 0x7A, 0xBC, 0xAF}), true},
      {head({0x4D, 0x53, 0x43, 0x46}), true},
      {head({0x49, 0x53, 0x63, 0x28}), true},
      {head({0x04, 0x22, 0x4D, 0x18}), true},
      {head({0xFF, 0x4C, 0x5A, 0x4D}), true},
      {head({0x5F, 0x27, 0xA8, 0x89}), true},
      {head({0x89, 0x50, 0x4E, 0x47}), true},
      {head({0x47, 0x49, 0x46, 0x38}), true},
      {head({0x49, 0x49, 0x2A, 0x00}), true},
      {head({0x4D, 0x4D, 0x00, 0x2A}), true},
      {head({0x4D, 0x4D, 0x00, 0x2B}), true},
      {head({0x66, 0x4C, 0x61, 0x43}), true},
      {head({0x52, 0x49, 0x46, 0x46}), true},
      {head({0x30, 0x26, 0xB2, 0x75}), true},
      {head({0xD7, 0xCD, 0xC6, 0x9A}), true},
      {head({0x6D, 0x6F, 0x6F, 0x76}), true},
      {head({0x00, 0x00, 0x01, 0xBA}), true},
      {head({0x00, 0x00, 0x01, 0xB7}), true},
      {head({0x77, 0x4F, 0x46, 0x46}), true},
      {head({0xD0, 0xCF, 0x11, 0xE0}), true},
      {head({0xCE, 0xCE, 0xCE, 0xCE}), true},
      {head({0xA5, 0xA5, 0xA5, 0xA5}), true},
      {head({0xA5, 0xA5, 0xAB, 0xA5}), true},
      {head({0x51, 0x10, 0xA5, 0xAB}), true},
      {head({0xAB, 0xA5, 0xA5, 0xAB}), true},
      {head({0x1F, 0x8B, 0x08}), true},
      {head({0x42, 0x5A, 0x68}), true},
      {head({0xFF, 0xD8, 0xFF}), true},
      {head({0x49, 0x44, 0x33}), true},
      {head({0x49, 0x20, 0x49}), true},
      {head({0x46, 0x57, 0x53}), true},
      {head({0x43, 0x57, 0x53}), true},
      {head({0x5A, 0x57, 0x53}), true},
      {head({0x46, 0x4C, 0x56}), true},
      {head({0, 0, 0, 0x18, 0x66, 0x74, 0x79, 0x70}), true},
      {head({0, 0, 0, 0x18, 0x6D, 0x6F, 0x6F, 0x76}), true},
      // Compressed blocks: the four bytes at 4 are 01 00 00 00 and the first four differ
      // from the four at 8.
      {head({1, 2, 3, 4, 1, 0, 0, 0, 5, 6, 7, 8}), true},
      {head({1, 2, 3, 4, 1, 0, 0, 0, 1, 2, 3, 4}), false},
      {head({0x50, 0x4B, 0x03, 0x04}, 8), false},  // 8 bytes or fewer: never
      {head({0x50, 0x4B, 0x03, 0x05}), false},
      {"plain text, not a known format", false},
  };
  for (const auto &[bytes, compressed] : cases)
    EXPECT_EQ(KXShareRequest::looksCompressed(bytes), compressed) << codec::hexEncodeUpper(bytes.substr(0, 12));
}

TEST_F(ShareRequestTest, WhatGetsCompressed)
{
  const std::string jpegHead("\xFF\xD8\xFF\xE0", 4);
  auto write = [&](const std::string &name, const std::string &bytes) {
    std::ofstream(scratch + name, std::ios::binary) << bytes;
    return scratch + name;
  };
  std::string text(4096, 'a');
  std::string random = Crypto::randomBytes(30000);
  std::string repetitive(30000, 'x');
  auto request = KXShareRequest::create(*manager, "unused");
  const std::vector<std::pair<std::string, bool>> cases = {
      {write("photo.PNG", text), false},   // listed as compressed, whatever it holds
      {write("scan.TIFF", random), true},  // listed as worth compressing
      {write("notes.txt", random), true},
      {write("archive.zip", text), false},
      {write("noextension", text), true},  // unknown content: compress
      {write("endsindot.", text), true},
      {write("small.jpeg", jpegHead + std::string(20480 - 4, 'a')), false},  // stored as it is
      {write("large.jpeg", jpegHead + random), false},                       // sample does not shrink
      {write("loose.jpeg", jpegHead + repetitive), true},                    // sample shrinks: worth it
      {write("report.pdf", "%PDF-1.7 " + text), true},
  };
  for (const auto &[path, compress] : cases)
    EXPECT_EQ(request->isCompressible(path), compress) << path;
  EXPECT_THROW(request->isCompressible(scratch + "missing.bin"), std::runtime_error);
}

TEST_F(ShareRequestTest, SampleTestPinnedAtATenthSaved)
{
  std::string sample = Crypto::randomBytes(10240);
  EXPECT_FALSE(KXShareRequest::sampleWorthCompressing(sample));
  // Half random, half zeros: far more than a tenth saved.
  std::fill(sample.begin() + 5120, sample.end(), '\0');
  EXPECT_TRUE(KXShareRequest::sampleWorthCompressing(sample));
  // About 8 % zeros: the zlib form saves less than a tenth.
  sample = Crypto::randomBytes(10240);
  std::fill(sample.begin(), sample.begin() + 820, '\0');
  EXPECT_FALSE(KXShareRequest::sampleWorthCompressing(sample));
}

TEST_F(ShareRequestTest, FileChecks)
{
  auto request = KXShareRequest::create(*manager, scratch + "missing");
  EXPECT_EQ(request->checkFile(), kekFileNotFound);

  const std::string empty = writeFile("empty.bin", 0);
  EXPECT_EQ(KXShareRequest::create(*manager, empty)->checkFile(), kekEmptyFile);

  // Sparse files: the sizes are real, the disk stays empty.
  for (const auto &[size, kind] :
       {std::pair{std::int64_t(536870912), kekNone}, std::pair{std::int64_t(536870913), kekExceedSizeLimit}}) {
    const std::string path = scratch + "big-" + std::to_string(size);
    std::ofstream(path, std::ios::binary).close();
    fs::resize_file(path, std::uintmax_t(size));
    EXPECT_EQ(KXShareRequest::create(*manager, path)->checkFile(), kind) << size;
    fs::remove(path);
  }
}

TEST_F(ShareRequestTest, ThreePartShareSendsItsNotificationsInOrder)
{
  signIn();
  const std::string path = writeFile("three.zip", 2 * 524288 + 1);
  auto request = shareAndWait(path);
  ASSERT_EQ(request->share().state(), kssFinished) << shortName(request->share().error());
  // The manager's own event when the share starts, then the thread's ten.
  const std::vector<KXShareState> expected = {kssPending,   kssInitializing, kssChecking, kssChecked,
                                              kssPreparing, kssPreparing,    kssRunning,  kssRunning,
                                              kssRunning,   kssRunning,      kssFinished};
  EXPECT_EQ(states(), expected);
  EXPECT_EQ(statuses, (std::vector<KXManagerStatus>{kxmsStartingUpload, kxmsUploading, kxmsReady}));
  // The first running notification comes before any part is recorded; then one per part.
  EXPECT_EQ(seen[6].uploaded, 0);
  for (std::size_t i = 7; i < 10; ++i)
    EXPECT_LE(seen[i - 1].uploaded, seen[i].uploaded);
  EXPECT_EQ(seen[9].uploaded, 3);
  // Not compressed: the preparation weighs 0.01 and is done before the upload.
  EXPECT_FLOAT_EQ(seen[5].prepareProgress, 1.0f);
  EXPECT_FLOAT_EQ(seen[5].progress, 0.01f);
  EXPECT_FLOAT_EQ(request->getProgress(), 1.0f);
  EXPECT_EQ(request->file().getPartCount(), 3);
  EXPECT_FALSE(linkAtRunning.empty());
  EXPECT_EQ(linkAtRunning, manager->getShareLink(request->share()));
  EXPECT_GT(request->finishTime(), 40000.0);  // a local date after 2009
  EXPECT_EQ(request->historyFileName(), "0A1B2C3D_1700000000");
  EXPECT_EQ(stores(kPartPath), 3);
}

TEST_F(ShareRequestTest, CompressionReportsEachChunk)
{
  signIn();
  const std::string path = writeFile("log.txt", 10485760, true);
  auto request = shareAndWait(path);
  ASSERT_EQ(request->share().state(), kssFinished);
  std::vector<float> chunks;
  for (const SeenChange &c : seen)
    if (c.state == kssPreparing && c.prepareProgress > 0)
      chunks.push_back(c.prepareProgress);
  EXPECT_EQ(chunks, (std::vector<float>{0.2f, 0.4f, 0.6f, 0.8f, 1.0f}));
  for (const SeenChange &c : seen) {
    const float weight = c.state >= kssPreparing ? 0.1f : 0.0f;
    const float upload = float(double(c.uploaded) / std::max(c.parts, 1));
    EXPECT_FLOAT_EQ(c.progress, (1.0f - weight) * upload + c.prepareProgress * weight);
  }
  EXPECT_EQ(request->file().recipe(), std::vector<std::string>{"deflateRaw"});
  EXPECT_EQ(request->file().size(), 10485760);
  EXPECT_LT(request->file().partSize() * request->file().getPartCount(), 10485760);
}

TEST_F(ShareRequestTest, RandomDataUnderATextNameIsCompressedThenDropped)
{
  signIn();
  const std::string path = writeFile("noise.txt", 300000);
  auto request = shareAndWait(path);
  ASSERT_EQ(request->share().state(), kssFinished);
  EXPECT_TRUE(request->file().recipe().empty());
  EXPECT_FLOAT_EQ(request->prepareWeight(), 0.1f);
  EXPECT_EQ(request->file().getPartCount(), 1);
}

TEST_F(ShareRequestTest, FailuresStopWithOneNotification)
{
  signIn();
  struct Case {
    const char *name;
    std::function<std::string()> setUp;
    KXErrorKind kind;
    std::vector<KXShareState> states;
  };
  const std::vector<KXShareState> beforeRunning = {kssPending, kssInitializing, kssChecking,
                                                   kssChecked, kssPreparing,    kssPreparing};
  auto through = [&](std::vector<KXShareState> tail) {
    auto all = beforeRunning;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  const Case cases[] = {
      {"missing file",
       [&] { return scratch + "gone.png"; },
       kekFileNotFound,
       {kssPending, kssInitializing, kssChecking, kssStoped}},
      {"empty file",
       [&] { return writeFile("empty.png", 0); },
       kekEmptyFile,
       {kssPending, kssInitializing, kssChecking, kssStoped}},
      {"parts refused",
       [&] {
         userHub->faultPattern(kPartPath, json::array({401}));
         return writeFile("a.zip", 1000);
       },
       kekFailedAuthentication, through({kssRunning, kssStoped})},
      {"first recipe refused",
       [&] {
         userHub->faultPattern(kRecipePath, json::array({403, 403, 401}));
         return writeFile("b.zip", 1000);
       },
       kekFailedAuthentication, through({kssStoped})},
      {"history refused",
       [&] {
         userHub->faultPattern("^/store/[^/]+/0A1B2C3D_", json::array({401}));
         return writeFile("c.zip", 1000);
       },
       kekFailedAuthentication, through({kssRunning, kssRunning, kssStoped})},
  };
  for (const Case &c : cases) {
    userHub->reset();
    statuses.clear();
    auto request = shareAndWait(c.setUp());
    EXPECT_EQ(request->share().error(), c.kind) << c.name;
    EXPECT_EQ(states(), c.states) << c.name;
    const bool ran = std::count(c.states.begin(), c.states.end(), kssRunning) > 0;
    const std::vector<KXManagerStatus> expected =
        ran ? std::vector<KXManagerStatus>{kxmsStartingUpload, kxmsUploading, kxmsUploadError, kxmsReady}
            : std::vector<KXManagerStatus>{kxmsStartingUpload, kxmsUploadError, kxmsReady};
    EXPECT_EQ(statuses, expected) << c.name;
    EXPECT_EQ(manager->status(), kxmsReady) << c.name;
    EXPECT_EQ(manager->getShareLink(request->share()), "") << c.name;
    EXPECT_EQ(request->share().getLinkPayload(), "") << c.name;
  }
}

TEST_F(ShareRequestTest, APinnedFileIsUploadedOnlyWhileItIsTheFileThatWasWritten)
{
  signIn();
  // The file in its place, from the moment given (before the share, or when the share
  // reports a state): another file, nothing, or a FIFO nobody writes to.
  const struct {
    const char *name;
    KXShareState when;  // kssPending: before the share starts
    std::function<void(const std::string &)> change;
    KXErrorKind kind;
    std::vector<KXShareState> states;
  } cases[] = {
      {"the file as written", kssPending, [](const std::string &) {}, kekNone, {}},
      {"another file before the share",
       kssPending,
       [](const std::string &path) {
         // Made before the written file goes, so that it cannot get its inode number.
         std::ofstream(path + ".other", std::ios::binary) << "planted by someone else";
         fs::rename(path + ".other", path);
       },
       kekInvalidFile,
       {kssPending, kssInitializing, kssChecking, kssStoped}},
      {"nothing before the share",
       kssPending,
       [](const std::string &path) { fs::remove(path); },
       kekFileNotFound,
       {kssPending, kssInitializing, kssChecking, kssStoped}},
      {"a FIFO before the share",
       kssPending,
       [](const std::string &path) {
         ASSERT_EQ(::mkfifo((path + ".other").c_str(), 0600), 0);
         fs::rename(path + ".other", path);
       },
       kekInvalidFile,
       {kssPending, kssInitializing, kssChecking, kssStoped}},
      {"another file after the check",
       kssChecked,
       [](const std::string &path) {
         const std::string other = path + ".other";
         std::ofstream(other, std::ios::binary) << std::string(5000, 'x');
         fs::rename(other, path);
       },
       kekInvalidFile,
       {kssPending, kssInitializing, kssChecking, kssChecked, kssPreparing, kssStoped}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    userHub->reset();
    const std::string path = scratch + "copy.zip";
    const std::string bytes = Crypto::randomBytes(5000);
    const auto written = writePrivateFile(scratch, "copy.zip", bytes);
    ASSERT_TRUE(written.has_value());
    auto base = manager->onUploadChange;
    manager->onUploadChange = [&](KXManager &m, const std::shared_ptr<KXShareRequest> &r) {
      base(m, r);
      if (c.when != kssPending && r->share().state() == c.when)
        c.change(path);
    };
    if (c.when == kssPending)
      c.change(path);
    auto request = KXShareRequest::create(*manager, path);
    request->setExpectedFile(*written);
    seen.clear();
    ASSERT_EQ(manager->share(request), 0);
    ASSERT_TRUE(waitForShareThreads());
    manager->onUploadChange = base;
    EXPECT_EQ(request->share().error(), c.kind);
    if (c.kind == kekNone) {
      EXPECT_EQ(request->share().state(), kssFinished);
      EXPECT_EQ(stores(kPartPath), 1);
    } else {
      EXPECT_EQ(states(), c.states);
      // Nothing of whatever took the name went out.
      EXPECT_EQ(stores(kPartPath), 0);
      EXPECT_EQ(stores(kRecipePath), 0);
    }
    fs::remove(path);
  }
}

TEST_F(ShareRequestTest, TemporaryRefusalsAreRetriedAfterASecond)
{
  signIn();
  userHub->faultPattern(kPartPath, json::array({503, 503, 503, 503}));
  auto request = shareAndWait(writeFile("d.zip", 3 * 524288));
  ASSERT_EQ(request->share().state(), kssFinished);
  EXPECT_EQ(sleeper->calls.load(), 4);
  EXPECT_EQ(sleeper->totalMs.load(), 4000);
  EXPECT_EQ(stores(kPartPath), 3 + 4);
}

// Holds the pool's workers in the pause after their first part's "unavailable" answer, so
// that the test decides which of them goes on first. The first pause asked for is the
// first part's, on the share thread, before the pool exists; it returns at once.
class PoolGate final : public Sleeper {
public:
  void sleepMs(int) override
  {
    std::unique_lock lock(mutex_);
    const auto me = std::this_thread::get_id();
    if (!shareThread_) {
      shareThread_ = me;
      return;
    }
    waiting_.push_back(me);
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_ || std::count(released_.begin(), released_.end(), me) > 0; });
    if (me == first_) {
      // Destroyed when this thread ends, which is after its worker has taken its failure
      // in and returned.
      thread_local ThreadEnd end(*this);
    }
  }

  int waiting() const
  {
    std::lock_guard lock(mutex_);
    return int(waiting_.size());
  }
  // Lets one helper (not the share thread) go on; false when every waiting one is the share thread.
  bool releaseAHelper()
  {
    std::lock_guard lock(mutex_);
    for (const auto id : waiting_)
      if (id != *shareThread_) {
        first_ = id;
        released_.push_back(id);
        changed_.notify_all();
        return true;
      }
    return false;
  }
  bool firstHasEnded() const
  {
    std::lock_guard lock(mutex_);
    return firstEnded_;
  }
  // Lets every worker go on, now and later.
  void open()
  {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

private:
  struct ThreadEnd {
    explicit ThreadEnd(PoolGate &gate) : gate(gate) {}
    ~ThreadEnd()
    {
      std::lock_guard lock(gate.mutex_);
      gate.firstEnded_ = true;
    }
    PoolGate &gate;
  };

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::thread::id> shareThread_;
  std::optional<std::thread::id> first_;
  std::vector<std::thread::id> waiting_;
  std::vector<std::thread::id> released_;
  bool firstEnded_ = false;
  bool open_ = false;
};

// One helper's part is refused while the other three parts in flight wait; they go on only
// once that helper has ended, so each of them then finds the failure, finishes its part
// and takes no other: of twenty parts, five are ever sent.
TEST_F(ShareRequestTest, AFailingPartStopsTheHandingOutOfParts)
{
  auto gate = std::make_shared<PoolGate>();
  KXManagerContext c = context();
  c.sleeper = gate;
  manager = std::make_unique<KXManager>(KXManagerOptions{}, c);
  signIn();
  // The first part: unavailable once, then stored. The pool's first four parts: each
  // unavailable once (each worker then pauses in the gate); the first to come back is
  // refused; what follows is stored.
  userHub->faultPattern(kPartPath, json::array({503, json{{"accept", 202}}, 503, 503, 503, 503, 401}));
  auto request = KXShareRequest::create(*manager, writeFile("many.zip", 20 * 524288));
  // Whatever fails below, no worker is left in the gate.
  const std::unique_ptr<PoolGate, void (*)(PoolGate *)> openAtEnd(gate.get(), [](PoolGate *g) { g->open(); });
  ASSERT_EQ(manager->share(request), 0);

  ASSERT_TRUE(mainThread->pumpUntil([&] { return gate->waiting() == 4; }));
  ASSERT_TRUE(gate->releaseAHelper());
  ASSERT_TRUE(mainThread->pumpUntil([&] { return gate->firstHasEnded(); }));
  gate->open();
  ASSERT_TRUE(waitForShareThreads());

  EXPECT_EQ(request->share().state(), kssStoped);
  EXPECT_EQ(request->share().error(), kekFailedAuthentication);
  EXPECT_EQ(gate->waiting(), 4);
  std::vector<int> statuses;
  const std::regex part(kPartPath);
  for (const auto &r : userHub->requests())
    if (r["method"] == "POST" && std::regex_search(r["path"].get<std::string>(), part))
      statuses.push_back(r["status"].get<int>());
  std::sort(statuses.begin(), statuses.end());
  // The first part twice, the four in flight twice each; none of the fifteen others.
  EXPECT_EQ(statuses, (std::vector<int>{202, 202, 202, 202, 401, 503, 503, 503, 503, 503}));
}

TEST_F(ShareRequestTest, AFileThatShrinksUnderTheShareIsNotRecordedAsStored)
{
  signIn();
  const std::string path = writeFile("shrinking.zip", 3 * 524288);
  auto base = manager->onUploadChange;
  manager->onUploadChange = [&](KXManager &m, const std::shared_ptr<KXShareRequest> &r) {
    base(m, r);
    if (r->share().state() == kssRunning && r->file().getUploadedCount() == 0)
      fs::resize_file(path, 524288 + 10);  // the user overwrites it meanwhile
  };
  auto request = shareAndWait(path);
  EXPECT_EQ(request->share().error(), kekUnknown);
  EXPECT_LT(request->file().getUploadedCount(), 3);
  EXPECT_EQ(manager->getShareLink(request->share()), "");
}

// The file changes size between its check and its preparation: the recipe's "Size" would
// no longer describe the data, so nothing may go out, whether the data is compressed
// (a text) or sent as it is (an archive).
TEST_F(ShareRequestTest, AFileThatChangesSizeAfterItsCheckIsNotShared)
{
  signIn();
  constexpr std::size_t kSize = 3 * 524288 + 100;
  const struct {
    const char *name;
    std::function<void(const std::string &)> change;
    KXErrorKind kind;
  } changes[] = {
      {"emptied", [](const std::string &path) { fs::resize_file(path, 0); }, kekEmptyFile},
      {"shrunk by a part", [](const std::string &path) { fs::resize_file(path, kSize - 524288); }, kekUnknown},
      {"grown", [](const std::string &path) { fs::resize_file(path, kSize + 524288); }, kekUnknown},
  };
  const struct {
    const char *name;
    const char *file;
    bool compressible;
  } paths[] = {{"compressed", "notes.txt", true}, {"as it is", "archive.zip", false}};

  for (const auto &p : paths) {
    for (const auto &c : changes) {
      SCOPED_TRACE(std::string(p.name) + ", " + c.name);
      userHub->reset();
      const std::string path = writeFile(p.file, kSize, p.compressible);
      auto base = manager->onUploadChange;
      manager->onUploadChange = [&](KXManager &m, const std::shared_ptr<KXShareRequest> &r) {
        base(m, r);
        if (r->share().state() == kssChecked)
          c.change(path);
      };
      auto request = shareAndWait(path);
      manager->onUploadChange = base;
      EXPECT_EQ(request->share().state(), kssStoped);
      EXPECT_EQ(request->share().error(), c.kind);
      EXPECT_EQ(states(), (std::vector<KXShareState>{kssPending, kssInitializing, kssChecking, kssChecked, kssPreparing,
                                                     kssStoped}));
      EXPECT_EQ(stores(kPartPath), 0);
      EXPECT_EQ(stores(kRecipePath), 0);
      EXPECT_EQ(manager->getShareLink(request->share()), "");
      EXPECT_EQ(tempFiles(), std::vector<std::string>{});
      fs::remove(path);
    }
  }
}

TEST_F(ShareRequestTest, AShortenerHubThatRefusesGivesTheLongLink)
{
  signIn();
  publicHub->faultPattern("^/store/[^/]+/url$", json::array({401}));
  auto request = shareAndWait(writeFile("e.png", 5000));
  ASSERT_EQ(request->share().state(), kssFinished);
  EXPECT_EQ(request->share().shortURL(), "");
  EXPECT_EQ(linkAtRunning, "https://inkory.test/#" + request->share().getLinkPayload());
  EXPECT_EQ(request->shortPass().size(), 10u);
  EXPECT_FALSE(request->shortPrivateKey().empty());
}

TEST_F(ShareRequestTest, WithoutShortLinksTheLinkIsLong)
{
  signIn();
  auto request = shareAndWait(writeFile("f.png", 5000), false);
  ASSERT_EQ(request->share().state(), kssFinished);
  EXPECT_EQ(linkAtRunning, "https://inkory.test/#" + request->share().getLinkPayload());
  EXPECT_EQ(publicHub->count("POST", "/store/x/url"), 0u);
  EXPECT_EQ(request->shortPass(), "");
}

TEST_F(ShareRequestTest, ReleasingARunningRequestStopsItQuietly)
{
  signIn();
  std::shared_ptr<KXShareRequest> request;
  std::size_t seenWhenReleased = 0;
  manager->onUploadChange = [&](KXManager &, const std::shared_ptr<KXShareRequest> &r) {
    seen.push_back({r->share().state(), r->share().error(), r->file().getUploadedCount(), 0, 0, 0});
    if (r->share().state() == kssRunning && r->file().getUploadedCount() >= 1 && request) {
      request.reset();  // the owner lets go in the middle of the upload phase
      seenWhenReleased = seen.size();
    }
  };
  request = KXShareRequest::create(*manager, writeFile("noise.txt", 6 * 1024 * 1024));
  request->setEnableShortLinkGeneration(true);
  std::weak_ptr<KXShareRequest> watch = request;
  ASSERT_EQ(manager->share(request), 0);
  ASSERT_TRUE(waitForShareThreads());
  EXPECT_TRUE(watch.expired());
  EXPECT_GT(seenWhenReleased, 0u);
  EXPECT_EQ(seen.size(), seenWhenReleased);  // nothing after the release
  EXPECT_TRUE(tempFiles().empty());
}

TEST_F(ShareRequestTest, AReconnectDuringAShareLeavesTheShareItsProviders)
{
  signIn();
  bool reconnected = false;
  auto base = manager->onUploadChange;
  manager->onUploadChange = [&](KXManager &m, const std::shared_ptr<KXShareRequest> &r) {
    base(m, r);
    if (r->share().state() == kssRunning && !reconnected) {
      reconnected = true;
      EXPECT_EQ(m.prepare(), kekNone);  // frees the manager's provider and shortener
    }
  };
  auto request = shareAndWait(writeFile("g.zip", 3 * 524288));
  EXPECT_TRUE(reconnected);
  EXPECT_EQ(request->share().state(), kssFinished);
}

TEST_F(ShareRequestTest, TheFirstRecordedPartSavesTheRecipeWhateverTheClockReads)
{
  signIn();
  clock->tick = 7;  // a frozen clock: only the first part may save
  auto request = shareAndWait(writeFile("h.zip", 6 * 524288));
  ASSERT_EQ(request->share().state(), kssFinished);
  // The first recipe, one intermediate save, the final recipe.
  EXPECT_EQ(stores(kRecipePath), 3);
}

// At quit the main loop has ended and every running share is cancelled: a share whose
// parts the hub holds in the middle of their upload, on the share thread and on its
// helpers, leaves the transfers at once and cleans up by itself (the temporary file of its
// dropped compression goes), long before the network's silence limit.
TEST_F(ShareRequestTest, CancelAllEndsPartsHeldInTheMiddleOfTheirUpload)
{
  signIn();
  // The first part goes through; the three after it are held, one on each thread.
  userHub->faultPattern(kPartPath, json::array({json{{"accept", 202}}, "hold", "hold", "hold"}));
  auto request = KXShareRequest::create(*manager, writeFile("noise.txt", 3 * 524288 + 1));
  ASSERT_EQ(manager->share(request), 0);
  const std::regex part(kPartPath);
  const auto held = [&] {
    int n = 0;
    for (const auto &r : userHub->requests())
      n += std::regex_search(r["path"].get<std::string>(), part) && r["status"] == 0;
    return n;
  };
  ASSERT_TRUE(mainThread->pumpUntil([&] { return held() == 3; }));
  EXPECT_EQ(tempFiles().size(), 1u);
  const std::size_t seenBefore = seen.size();

  mainThread->close();
  KXShareRequest::cancelAll();
  const auto cancelled = std::chrono::steady_clock::now();
  // Without the main thread: nothing is pumped from here on.
  EXPECT_TRUE(KXShareRequest::waitForThreads(std::chrono::seconds(20)));
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(10));
  EXPECT_EQ(tempFiles(), std::vector<std::string>{});
  EXPECT_EQ(seen.size(), seenBefore);  // a cancelled share tells nobody
  EXPECT_NE(request->share().state(), kssFinished);
}

TEST_F(ShareRequestTest, MainLoopEndingReleasesTheShareThread)
{
  signIn();
  auto request = KXShareRequest::create(*manager, writeFile("i.zip", 1000));
  ASSERT_EQ(manager->share(request), 0);
  mainThread->close();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (KXShareRequest::runningThreads() > 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(KXShareRequest::runningThreads(), 0);
  EXPECT_EQ(request->share().state(), kssStoped);
  EXPECT_EQ(request->share().error(), kekUnknown);
}

}  // namespace
}  // namespace inkory::test
