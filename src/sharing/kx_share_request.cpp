/*
 * Runs one share on a detached thread of its own. It checks the file, compresses it into a
 * temporary file when that pays, cuts the data into parts, encrypts and uploads them, then stores
 * the encrypted recipe and a history record on the user's hub. create hands the owner a handle
 * whose release cancels the share, while the thread keeps the object alive until it ends. execute
 * walks the states from initializing to finished, and each change reaches the manager on the main
 * thread through notifyChange. Upload workers share dataStream_ under readLock_, recipe saves go
 * under saveLock_, and the key texts under textMutex_.
 */
#include "sharing/kx_share_request.h"

#include "identity/codec.h"
#include "identity/network.h"
#include "identity/secure_memory.h"
#include "platform/file_name_part.h"
#include "platform/leftover_files.h"
#include "platform/main_thread.h"
#include "platform/private_files.h"
#include "sharing/share_thread_registry.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace inkory {
namespace {

namespace fs = std::filesystem;

// The names of the engine's temporary files: prefix, random text, suffix.
constexpr std::string_view kTempPrefix = "share-";
constexpr std::string_view kTempSuffix = ".tmp";

// Files of this many bytes or fewer are never compressed.
constexpr std::int64_t kSmallFile = 150;
// A file whose first bytes match a compressed format is left as it is up to this size; larger ones
// are judged by a sample.
constexpr std::int64_t kStoredAsIsLimit = 20480;
// Bytes read from the middle of the file for that sample.
constexpr std::int64_t kSampleSize = 10240;
// Fewest bytes compressed between two progress reports.
constexpr std::int64_t kMinChunk = 2097152;
constexpr std::int64_t kSmallData = 26214400;
constexpr std::int64_t kSmallPart = 524288;
constexpr std::int64_t kLargestPart = 2097152;

struct FileCloser {
  void operator()(std::FILE *f) const
  {
    if (f)
      std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Taking the bytes as UTF-8 gives the same file on every platform, whatever the system's narrow
// encoding.
fs::path pathOf(const std::string &utf8)
{
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

bool seekTo(std::FILE *f, std::int64_t position)
{
#ifdef _WIN32
  return _fseeki64(f, position, SEEK_SET) == 0;
#else
  return fseeko(f, off_t(position), SEEK_SET) == 0;
#endif
}

// Leaves the position at the end, so callers seek before reading again. Gives -1 when the end
// cannot be reached.
std::int64_t lengthOf(std::FILE *f)
{
#ifdef _WIN32
  if (_fseeki64(f, 0, SEEK_END) != 0)
    return -1;
  return _ftelli64(f);
#else
  if (fseeko(f, 0, SEEK_END) != 0)
    return -1;
  return std::int64_t(ftello(f));
#endif
}

// Local date and time as days since 1899-12-30.
double localDateTimeNow()
{
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
  const std::int64_t localSeconds = std::int64_t(_mkgmtime(&local));
#else
  localtime_r(&now, &local);
  const std::int64_t localSeconds = std::int64_t(timegm(&local));
#endif
  // Converting the local fields as if they were UTC gives seconds of local wall-clock time since
  // 1970. 1970-01-01 is day 25569 of the count, so local noon on 1970-01-02 gives 1.5 + 25569 =
  // 25570.5.
  return double(localSeconds) / 86400.0 + 25569.0;
}

std::string lowerAscii(std::string text)
{
  for (char &c : text)
    if (c >= 'A' && c <= 'Z')
      c = char(c - 'A' + 'a');
  return text;
}

// The text after the last "\", "/" or ":".
std::string lastElement(const std::string &path)
{
  // Example: "C:\dir/a.txt" gives "a.txt", "dir/" gives empty text, and a name with none of the
  // three stays whole.
  const auto cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

KXGaiaProvider *asGaia(const std::shared_ptr<KXProvider> &provider)
{
  // Null when the provider is empty or of another kind.
  return dynamic_cast<KXGaiaProvider *>(provider.get());
}

std::uint32_t word(std::string_view bytes, std::size_t at)
{
  // Four bytes read big-endian from at onward; the caller keeps at + 4 within the text.
  return std::uint32_t(std::uint8_t(bytes[at])) << 24 | std::uint32_t(std::uint8_t(bytes[at + 1])) << 16 |
         std::uint32_t(std::uint8_t(bytes[at + 2])) << 8 | std::uint32_t(std::uint8_t(bytes[at + 3]));
}

// Signatures of already compressed formats, bytes in file order.
constexpr std::uint32_t kFirstFour[] = {
    0x504B0304, 0x52617221, 0x377ABCAF, 0x4D534346, 0x49536328, 0x04224D18, 0xFF4C5A4D, 0x5F27A889, 0x89504E47,
    0x47494638, 0x49492A00, 0x4D4D002A, 0x4D4D002B, 0x664C6143, 0x52494646, 0x3026B275, 0xD7CDC69A, 0x6D6F6F76,
    0x000001BA, 0x000001B7, 0x774F4646, 0xD0CF11E0, 0xCECECECE, 0xA5A5A5A5, 0xA5A5ABA5, 0x5110A5AB, 0xABA5A5AB,
};
// Compared with the first three bytes, first4 >> 8.
constexpr std::uint32_t kFirstThree[] = {0x1F8B08, 0x425A68, 0xFFD8FF, 0x494433, 0x492049,
                                         0x465753, 0x435753, 0x5A5753, 0x464C56};
// Compared with bytes 4 to 7.
constexpr std::uint32_t kAtFour[] = {0x66747970, 0x6D6F6F76};

}  // namespace

// ---- life ----

std::shared_ptr<KXShareRequest> KXShareRequest::create(KXManager &manager, const std::string &fileName)
{
  // core owns the object, and its control block is the one shared_from_this returns, so the share
  // thread keeps the request alive through it.
  auto core = std::make_shared<KXShareRequest>(Private{}, manager, fileName);
  // The owner's handle shares the object with the share thread; letting go of it cancels
  // the share, and the object goes when the thread lets go too.
  std::shared_ptr<KXShareRequest> handle(core.get(), [core](KXShareRequest *request) mutable {
    // The request is cancelled before the owner's reference drops, so a thread still running sees
    // cancelled_ and stops notifying.
    request->cancel();
    core.reset();
  });
  // Only a weak reference is kept, so the request's own copy never keeps the handle alive.
  core->ownerHandle_ = handle;
  return handle;
}

// The recipe's name follows one rule on every system: a receiver on any of them must find
// no folder in it, even where "\" and ":" are plain letters of a local name.
KXShareRequest::KXShareRequest(Private, KXManager &manager, const std::string &fileName)
    : owner_(&manager), fileName_(fileName), shareFileName_(lastElement(fileName))
{}

KXShareRequest::~KXShareRequest()
{
  cancelled_.store(true);
  if (dataStream_)
    std::fclose(dataStream_);
  secureWipe(privateKey_);
  secureWipe(shortPrivateKey_);
  secureWipe(shortPass_);
}

std::string KXShareRequest::privateKey() const
{
  std::lock_guard lock(textMutex_);
  return privateKey_;
}

std::string KXShareRequest::shortPass() const
{
  std::lock_guard lock(textMutex_);
  return shortPass_;
}

std::string KXShareRequest::shortPrivateKey() const
{
  std::lock_guard lock(textMutex_);
  return shortPrivateKey_;
}

void KXShareRequest::setShortPrivateKey(const std::string &value)
{
  std::lock_guard lock(textMutex_);
  if (value == shortPrivateKey_)
    return;
  shortKey_ = Crypto::privateKeyFromHex(value);
  shortPrivateKey_ = value;
}

std::string KXShareRequest::historyFileName() const
{
  std::lock_guard lock(textMutex_);
  return historyFileName_;
}

void KXShareRequest::setHistoryFileName(const std::string &value)
{
  std::lock_guard lock(textMutex_);
  historyFileName_ = value;
}

float KXShareRequest::getUploadProgress() const
{
  const double uploaded = file_.getUploadedCount();
  // At least 1, so before resetParts the progress is 0 rather than a division by zero.
  const double count = std::max(file_.getPartCount(), 1);
  return float(uploaded / count);
}

float KXShareRequest::getProgress() const
{
  const float weight = prepareWeight_.load();
  // Preparation counts for prepareWeight_ and the upload for the rest. Example: with weight 0.1,
  // preparation done and 5 of 10 parts stored, this gives 0.9 × 0.5 + 1.0 × 0.1 = 0.55.
  return (1.0f - weight) * getUploadProgress() + prepareProgress_.load() * weight;
}

std::int64_t KXShareRequest::partSizeFor(std::int64_t size)
{
  // Up to kSmallData bytes every part holds kSmallPart; beyond that a part holds a fiftieth of the
  // size, capped at kLargestPart. Example: 50,000,000 bytes gives 1,000,000, and 200,000,000 gives
  // 4,000,000, capped to 2,097,152.
  if (size <= kSmallData)
    return kSmallPart;
  return std::min(size / 50, kLargestPart);
}

int KXShareRequest::runningThreads()
{
  return share_threads::running();
}

int KXShareRequest::removeLeftoverTempFiles(const std::string &folder)
{
  return removeLeftoverFiles(folder, kTempPrefix, kTempSuffix);
}

void KXShareRequest::cancelAll()
{
  share_threads::cancelAll();
}

bool KXShareRequest::waitForThreads(std::chrono::milliseconds timeout)
{
  return share_threads::waitUntilNoneRun(timeout);
}

void KXShareRequest::start(KXShareEnvironment environment, std::shared_ptr<KXManager::Handle> manager)
{
  // A second call returns at once; only the first starts a thread.
  if (started_.exchange(true))
    return;
  env_ = std::move(environment);
  managerHandle_ = std::move(manager);
  auto self = shared_from_this();
  // Registered before the thread exists; the catch below undoes this when the thread cannot be
  // made.
  share_threads::add(this);
  try {
    std::thread([self]() mutable {
      self->threadExecute();
      // The thread is unlisted, then its reference is dropped, which may destroy the request, and
      // only then is ended reported.
      share_threads::unlist(self.get());
      self.reset();
      share_threads::ended();
    }).detach();
  } catch (...) {
    share_threads::unlist(this);
    share_threads::ended();
    throw;
  }
}

// ---- state and notifications ----

void KXShareRequest::setState(KXShareState state)
{
  // Ignored after cancellation and when unchanged, so every notification carries a real change.
  if (cancelled_.load() || share_.state() == state)
    return;
  share_.setState(state);
  notifyChange();
}

bool KXShareRequest::isStopped() const
{
  return cancelled_.load() || share_.state() == kssStoped;
}

bool KXShareRequest::checkError(KXErrorKind kind)
{
  // Returns true when the caller must stop: cancelled, or stopped by this or an earlier error.
  // Example: kekFileNotFound stores the kind, stops the share, notifies and returns true. kekNone
  // with no error recorded returns false and notifies nothing.
  if (cancelled_.load())
    return true;
  share_.setError(kind);
  const bool stopped = isStopped();
  if (stopped)
    notifyChange();
  return stopped;
}

void KXShareRequest::notifyChange()
{
  if (cancelled_.load())
    return;
  const KXShareState state = share_.state();
  // The finish time is stamped for both ends, failure and success.
  if (state == kssStoped || state == kssFinished)
    finishTime_.store(localDateTimeNow());
  runOnMainAndWait([this] { doNotifyChange(); });
}

void KXShareRequest::doNotifyChange()
{
  // The owner may have let go while this hand-over waited in the queue.
  if (cancelled_.load())
    return;
  const auto owner = ownerHandle_.lock();
  if (!owner || !managerHandle_ || !managerHandle_->manager)
    return;
  managerHandle_->manager->requestChanged(owner);
}

// ---- the share thread ----

void KXShareRequest::threadExecute()
{
  // A cancelled share leaves a transfer in progress at once instead of waiting it out.
  const Network::StopScope stopScope([this] { return shouldAbort(); });
  try {
    // The provider is made on this thread, and any failure from here through execute ends in the
    // catch below.
    provider_ = env_.createShareProvider();
    // The share's hub is the user's hub under another key: it takes the user hub's read
    // prefix and challenge instead of asking for them again.
    KXGaiaProvider *mine = asGaia(provider_);
    KXGaiaProvider *user = asGaia(env_.userProvider);
    if (mine && user) {
      {
        std::lock_guard lock(textMutex_);
        // Taken under textMutex_ because other threads read it through privateKey().
        privateKey_ = Crypto::privateKeyToHex(user->hub().privateKey());
      }
      mine->hub().setHubInfo(user->hub().urlPerfix(), user->hub().challengeText());
    }
    execute();
  } catch (...) {
    try {
      // A share already stopped keeps its own error kind; any other failure becomes kekUnknown.
      if (!isStopped())
        checkError(kekUnknown);
    } catch (...) {
      // The main loop is gone: nobody is left to tell.
    }
  }
  // Clean-up runs on every path: the provider and stream are released, the temporary file removed
  // and the environment's providers dropped.
  provider_.reset();
  if (dataStream_) {
    std::fclose(dataStream_);
    dataStream_ = nullptr;
  }
  if (!tempFileName_.empty()) {
    std::error_code ignored;
    fs::remove(pathOf(tempFileName_), ignored);
  }
  env_.userProvider.reset();
  env_.linkShortener.reset();
}

void KXShareRequest::execute()
{
  // After cancellation setState does nothing and isStopped returns true, so the thread leaves at
  // once.
  setState(kssInitializing);
  if (isStopped())
    return;
  if (KXGaiaProvider *gaia = asGaia(provider_)) {
    if (!gaia->hub().connect()) {
      checkError(kekInvalidProvider);
      return;
    }
  }
  setState(kssChecking);
  if (isStopped() || checkError(checkFile()))
    return;

  // The recipe gets a fresh random name on the share's provider and the share a fresh key, both as
  // lower-case hex.
  share_.setFileName(provider_->getURL(lowerAscii(Crypto::fillRandomHex(3))));
  std::string key = lowerAscii(Crypto::fillRandomHex(32));
  share_.setKey(key);
  secureWipe(key);
  setState(kssChecked);
  setState(kssPreparing);
  // isStopped is asked again after prepare, which returns kekNone when a stop came in during
  // compression.
  if (isStopped() || checkError(prepare()) || isStopped())
    return;

  file_.setSize(fileSize_);
  file_.setName(shareFileName_);
  const std::int64_t size = dataStreamSize_;
  if (size <= 0) {
    // The file was emptied after it was checked.
    checkError(kekEmptyFile);
    return;
  }
  const std::int64_t partSize = partSizeFor(size);
  file_.setPartSize(partSize);
  // Ceiling division. Example: 1,100,000 bytes at 524,288 per part is 2 whole parts plus 51,424
  // bytes, so 3 parts.
  const std::int64_t count = size / partSize + (size % partSize ? 1 : 0);
  file_.resetParts(std::size_t(count));
  // The recipe is stored once before any upload, with every part name still empty.
  if (checkError(saveFile()) || isStopped())
    return;
  if (enableShortLinkGeneration() && checkError(makeShortLink()))
    return;
  if (isStopped())
    return;
  setState(kssRunning);

  try {
    // Part 0 goes up alone on this thread before any helper starts.
    uploadPart(0);
    if (isStopped())
      return;
    uploadRest(count);
  } catch (const KXException &e) {
    checkError(e.kind());
    return;
  }
  if (isStopped())
    return;
  // Every part must have a name before the final recipe and the history are stored.
  if (file_.getUploadedCount() != count) {
    checkError(kekUnknown);
    return;
  }
  if (checkError(saveFile()) || checkError(saveHistory()))
    return;
  setState(kssFinished);
}

// Parts 1 to count - 1 on this thread and up to three helpers. After the first failure no
// further part is handed out; the running ones finish; then that failure is raised here.
void KXShareRequest::uploadRest(std::int64_t count)
{
  if (count <= 1)
    return;
  std::atomic<std::int64_t> next{1};
  std::atomic<bool> failed{false};
  std::mutex failureMutex;
  std::exception_ptr failure;
  auto work = [&] {
    const Network::StopScope stopScope([this] { return shouldAbort(); });
    while (!failed.load()) {
      // fetch_add hands each index to exactly one worker.
      const std::int64_t index = next.fetch_add(1);
      if (index >= count)
        return;
      try {
        uploadPart(index);
      } catch (...) {
        std::lock_guard lock(failureMutex);
        // Only the first failure is kept; later ones are dropped.
        if (!failure)
          failure = std::current_exception();
        failed.store(true);
        return;
      }
    }
  };
  // This thread is itself a worker, so count - 2 helpers at most leave one part for it. Example:
  // count 3 gives one helper besides this thread, and count 2 gives none.
  const std::int64_t helpers = std::min<std::int64_t>(KXUploadThreads - 1, count - 2);
  std::vector<std::thread> pool;
  for (std::int64_t i = 0; i < helpers; ++i) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error &) {
      break;  // fewer helpers: the parts still get done here
    }
  }
  work();
  // The workers use this function's locals by reference, so all of them are joined before it
  // returns or rethrows.
  for (std::thread &t : pool)
    t.join();
  if (failure)
    std::rethrow_exception(failure);
}

// ---- file check and compression ----

std::FILE *KXShareRequest::openSource(const std::string &fileName) const
{
  // expectedFile_ is passed only for the share's own file; any other name is opened without it.
  return openRegularFile(fileName, fileName == fileName_ ? expectedFile_ : std::nullopt);
}

KXErrorKind KXShareRequest::checkFile()
{
  // The size of what was opened, not of whatever the name holds a moment later.
  FilePtr file(openSource(fileName_));
  // Any failure other than a missing file counts as an invalid file.
  if (!file)
    return errno == ENOENT ? kekFileNotFound : kekInvalidFile;
  fileSize_ = lengthOf(file.get());
  if (fileSize_ > KXMaxFileSize)
    return kekExceedSizeLimit;
  // A length that cannot be read (-1) lands here too.
  if (fileSize_ <= 0)
    return kekEmptyFile;
  return kekNone;
}

bool KXShareRequest::looksCompressed(std::string_view head)
{
  // Eight bytes or fewer never count as compressed; the last test also needs twelve.
  if (head.size() <= 8)
    return false;
  const std::uint32_t first4 = word(head, 0);
  for (std::uint32_t s : kFirstFour)
    if (first4 == s)
      return true;
  const std::uint32_t first3 = first4 >> 8;
  for (std::uint32_t s : kFirstThree)
    if (first3 == s)
      return true;
  const std::uint32_t at4 = word(head, 4);
  for (std::uint32_t s : kAtFour)
    if (at4 == s)
      return true;
  // Bytes 4 to 7 hold this value and the first four bytes do not repeat at bytes 8 to 11.
  if (at4 == 0x01000000 && head.size() >= 12 && first4 != word(head, 8))
    return true;
  return false;
}

bool KXShareRequest::sampleWorthCompressing(std::string_view sample)
{
  uLongf length = compressBound(uLong(sample.size()));
  std::vector<Bytef> out(length);
  // Level 1, the fastest, as a quick test; a failing compressor counts as not worth it. Example: a
  // 10,240-byte sample is worth it below 9,216 bytes.
  if (compress2(out.data(), &length, reinterpret_cast<const Bytef *>(sample.data()), uLong(sample.size()), 1) != Z_OK)
    return false;
  // Worth it when the sample shrinks by more than a tenth.
  return double(length) < double(sample.size()) - double(sample.size()) * 0.1;
}

bool KXShareRequest::isCompressible(const std::string &fileName)
{
  // By this platform's separators: it tells what the file is, not the recipe's name.
  const std::string name = fileNamePart(fileName);
  const auto dot = name.find_last_of('.');
  const std::string ext = dot == std::string::npos ? std::string() : lowerAscii(name.substr(dot));
  // A bare "." is no extension. The compressible list is checked first, so an extension in both
  // lists counts as compressible.
  if (ext.size() > 1) {
    const std::string_view bare = std::string_view(ext).substr(1);
    for (std::string_view e : KXCompressibleExtensions)
      if (bare == e)
        return true;
    for (std::string_view e : KXCompressedExtensions)
      if (bare == e)
        return false;
  }
  // A file that cannot be opened, read or sized throws. The exception goes through execute to
  // threadExecute, which ends the share with kekUnknown.
  FilePtr file(openSource(fileName));
  if (!file)
    throw std::runtime_error("the file cannot be opened for its probe");
  char head[16];
  const std::size_t got = std::fread(head, 1, sizeof head, file.get());
  // No known signature means the file is compressed without further test.
  if (!looksCompressed(std::string_view(head, got)))
    return true;
  const std::int64_t size = lengthOf(file.get());
  if (size < 0)
    throw std::runtime_error("the file's size cannot be read");
  if (size <= kStoredAsIsLimit)
    return false;
  std::string sample(std::size_t(kSampleSize), '\0');
  // The sample is taken from the middle. Example: 100,000 bytes gives a start of (100,000 −
  // 10,240) / 2 = 44,880.
  if (!seekTo(file.get(), (size - kSampleSize) / 2) ||
      std::fread(sample.data(), 1, sample.size(), file.get()) != sample.size())
    throw std::runtime_error("the file's sample cannot be read");
  return sampleWorthCompressing(sample);
}

KXErrorKind KXShareRequest::prepare()
{
  // Files of up to 150 bytes are never probed. The weight gives compression a tenth of the
  // progress, and a file taken as it is a hundredth.
  const bool compress = fileSize_ > kSmallFile && isCompressible(fileName_);
  prepareWeight_.store(compress ? 0.1f : 0.01f);
  FilePtr source(openSource(fileName_));
  if (!source)
    return kekInvalidFile;
  // The recipe states the checked size: a file that has changed since then (emptied,
  // overwritten by something shorter or longer) is not shared at all, compressed or not.
  const std::int64_t size = lengthOf(source.get());
  if (size != fileSize_)
    return size == 0 ? kekEmptyFile : kekUnknown;  // also a length that cannot be read

  if (!compress) {
    dataStreamSize_ = size;
    // The stream now stands at the end; uploadPart seeks before every read.
    dataStream_ = source.release();
    prepareProgress_.store(1.0f);
    notifyChange();
    return kekNone;
  }

  if (!seekTo(source.get(), 0))
    throw std::runtime_error("the file cannot be positioned");
  // A chunk is a hundredth of the file, but at least 2,097,152 bytes. Example: 10,000,000 bytes
  // gives 5 chunks of 2,097,152 with the last shorter, and 1,000,000,000 gives 100 chunks of
  // 10,000,000.
  const std::int64_t chunk = std::max(size / 100, kMinChunk);
  const std::int64_t chunks = size / chunk + (size % chunk ? 1 : 0);

  std::string path;
  std::FILE *temp = createExclusiveFile(env_.tempFolder, kTempPrefix, kTempSuffix, path);
  if (!temp)
    throw std::runtime_error("no temporary file");
  // Recorded before any write, so threadExecute removes the file whatever happens next.
  tempFileName_ = path;
  dataStream_ = temp;

  z_stream zs{};
  // Window bits -15 give raw DEFLATE with no zlib header or checksum, the form the "deflateRaw"
  // recipe step names.
  if (deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("no compressor");
  struct EndDeflate {
    z_stream &zs;
    // deflateEnd runs on every exit, thrown or returned.
    ~EndDeflate() { deflateEnd(&zs); }
  } endDeflate{zs};

  constexpr std::size_t kBuffer = 256 * 1024;
  std::vector<Bytef> in(kBuffer), out(kBuffer);
  auto pump = [&](int flush) {
    // A full output buffer means deflate may have more to give, so the loop runs until some room
    // is left.
    do {
      zs.next_out = out.data();
      zs.avail_out = uInt(out.size());
      const int rc = deflate(&zs, flush);
      if (rc == Z_STREAM_ERROR)
        throw std::runtime_error("compressor failed");
      const std::size_t produced = out.size() - zs.avail_out;
      if (produced && std::fwrite(out.data(), 1, produced, temp) != produced)
        throw std::runtime_error("the temporary file cannot be written");
    } while (zs.avail_out == 0);
  };

  std::int64_t position = 0;
  for (std::int64_t i = 0; i < chunks; ++i) {
    std::int64_t left = std::min(chunk, size - position);
    while (left > 0) {
      const std::size_t want = std::size_t(std::min<std::int64_t>(left, std::int64_t(kBuffer)));
      // A file shorter than its checked size fails here instead of compressing fewer bytes.
      if (std::fread(in.data(), 1, want, source.get()) != want)
        throw std::runtime_error("the file delivered fewer bytes than it holds");
      zs.next_in = in.data();
      zs.avail_in = uInt(want);
      pump(Z_NO_FLUSH);
      left -= std::int64_t(want);
      position += std::int64_t(want);
    }
    prepareProgress_.store(float(double(i + 1) / double(chunks)));
    notifyChange();
    // A stop leaves with kekNone, and execute sees the stopped state right after.
    if (isStopped())
      return kekNone;
  }
  zs.next_in = nullptr;
  zs.avail_in = 0;
  // Z_FINISH flushes what is left and ends the stream.
  pump(Z_FINISH);
  if (std::fflush(temp) != 0)
    throw std::runtime_error("the temporary file cannot be written");

  const std::int64_t compressed = lengthOf(temp);
  // The compressed data is kept only when it came out smaller; the recipe then names its one step.
  if (compressed >= 0 && compressed < fileSize_) {
    dataStreamSize_ = compressed;
    file_.setRecipe({"deflateRaw"});
  } else {
    // It did not shrink: the parts come from the file itself; the temporary file stays
    // until the clean-up removes it.
    std::fclose(temp);
    dataStream_ = nullptr;
    dataStreamSize_ = size;
    dataStream_ = source.release();
  }
  return kekNone;
}

// ---- parts ----

void KXShareRequest::uploadPart(std::int64_t index)
{
  if (isStopped())
    return;
  const std::int64_t partSize = file_.partSize();
  const std::int64_t offset = index * partSize;
  // Example: with 1,100,000 bytes at 524,288 per part, part 2 starts at 1,048,576 and holds 51,424
  // bytes; a part past the end throws.
  const std::int64_t expected = std::min(partSize, dataStreamSize_ - offset);
  if (expected <= 0)
    throw std::runtime_error("a part beyond the end of the data");
  // Left uninitialised: the read fills it, and the part is the hot path of a share.
  const std::unique_ptr<char[]> buffer(new char[static_cast<std::size_t>(partSize)]);
  std::size_t got = 0;
  {
    // One stream serves every upload thread, so the seek and the read happen together under
    // readLock_.
    std::lock_guard lock(readLock_);
    if (!seekTo(dataStream_, offset))
      throw std::runtime_error("the data cannot be positioned");
    got = std::fread(buffer.get(), 1, static_cast<std::size_t>(expected), dataStream_);
  }
  // A short read before the end of the data is a read error: such a part is never
  // recorded as stored.
  if (std::int64_t(got) < expected)
    throw std::runtime_error("the data delivered fewer bytes than the part holds");

  std::string cipher;
  {
    std::string key = share_.key();
    WipeOnExit<std::string> wipeKey(key);
    if (!env_.encryptBuffer(key, buffer.get(), std::int32_t(expected), cipher))
      throw KXException(kekEncryptError);
  }
  // The part is named by the lower-case hex SHA-256 of its cipher text.
  const std::string name = codec::hexEncodeLower(Crypto::sha256(cipher));
  if (isStopped())
    return;
  // shouldAbort goes along to the retries, as in the thread's stop scope.
  const KXErrorKind result = provider_->putWithRetry(name, cipher, KXMaxTries, [this] { return shouldAbort(); });
  if (result != kekNone)
    throw KXException(result);
  if (isStopped())
    return;
  file_.setPart(std::size_t(index), name);
  if (isStopped())
    return;
  {
    // Held again so that notifications from upload threads go to the main thread one at a time.
    std::lock_guard lock(readLock_);
    notifyChange();
  }
  if (isStopped())
    return;
  // A thread that finds the lock taken skips the save instead of waiting, so uploads never queue
  // behind it.
  if (saveLock_.try_lock()) {
    std::lock_guard lock(saveLock_, std::adopt_lock);
    // The first recorded part always saves; afterwards at most once per second.
    if (!savedOnce_.load() || env_.clock->tickMs() - lastSaveTick_.load() > 1000) {
      savedOnce_.store(true);
      lastSaveTick_.store(env_.clock->tickMs());
      try {
        saveFile();
      } catch (...) {
        // The final save after the uploads decides.
      }
    }
  }
}

// ---- records ----

KXErrorKind KXShareRequest::saveFile()
{
  std::string text = file_.toJSON();
  // The recipe JSON is deflated at level 1 unless the options forbid it, then encrypted with the
  // share key.
  if (!env_.options.has(kmoNoFileCompression))
    text = codec::rawDeflate(text, 1);
  std::string key = share_.key();
  WipeOnExit<std::string> wipeKey(key);
  std::string cipher;
  if (!env_.encryptText(key, text, cipher))
    return kekEncryptError;
  // Stored under the last element of the share's file URL, the random name chosen in execute.
  return provider_->putWithRetry(lastElement(share_.fileName()), cipher, KXMaxTries);
}

KXErrorKind KXShareRequest::saveHistory()
{
  std::string pk;
  // Only a Gaia provider has a hub key; otherwise PK stays empty, as SHPK does when no short link
  // was made.
  if (KXGaiaProvider *gaia = asGaia(provider_))
    pk = Crypto::privateKeyToHex(gaia->hub().privateKey());
  WipeOnExit<std::string> wipePk(pk);
  std::string shpk = shortKey_ ? Crypto::privateKeyToHex(shortKey_) : std::string();
  WipeOnExit<std::string> wipeShpk(shpk);
  std::string key = share_.key();
  WipeOnExit<std::string> wipeKey(key);
  std::string pass = shortPass();
  WipeOnExit<std::string> wipePass(pass);
  std::string text = historyRecordJSON(pk, share_.fileName(), key, shpk, pass);
  WipeOnExit<std::string> wipeText(text);

  // Named by the current second, or a later number when a share of this run already took it.
  const std::int64_t now = env_.clock->unixSeconds();
  const std::int64_t number = env_.historyNumbers ? env_.historyNumbers->next(now) : now;
  // Example: device "d1" with number 1000 gives "d1_1000".
  const std::string name = env_.deviceID + "_" + std::to_string(number);
  setHistoryFileName(name);
  std::string cipher;
  // Encrypted for the owner rather than with the share key, and stored on the user's provider.
  if (!env_.encryptForOwner(text, cipher))
    return kekEncryptError;
  if (!env_.userProvider)
    return kekUnknown;
  return env_.userProvider->putWithRetry(name, cipher, KXMaxTries);
}

KXErrorKind KXShareRequest::makeShortLink()
{
  shortKey_ = Crypto::generatePrivateKey();
  // Each short link gets a fresh key and a 10-character pass.
  std::string pass = Crypto::randomString(10);
  {
    std::lock_guard lock(textMutex_);
    shortPrivateKey_ = Crypto::privateKeyToHex(shortKey_);
    shortPass_ = pass;
  }
  // The share's link payload, built and cached here if it was not already.
  const std::string payload = share_.getLinkPayload();
  std::string url;
  // Without a shortener the URL stays empty, and the step still returns kekNone.
  if (env_.linkShortener)
    url = env_.linkShortener->shorten(payload, shortKey_, pass);
  // The local copy of the pass is wiped; shortPass_ keeps it for the history record.
  secureWipe(pass);
  share_.setShortURL(url);
  return kekNone;
}

}  // namespace inkory
