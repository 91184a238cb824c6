#include "sharing/kx_provider.h"

#include "platform/private_files.h"
#include "platform/process_quit.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace inkory {
namespace {

namespace fs = std::filesystem;

// A hub that answers 500 or 503, or cannot be reached, gets this long to recover.
constexpr int kUnavailablePauseMs = 1000;
// The local store pretends to be a little slow, like a hub, so that progress is visible.
constexpr int kLocalPutDelayMs = 200;

// An object name is one path element: anything that could leave the provider's folder
// (a separator, "." or "..") names no object.
bool isPlainName(const std::string &name)
{
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

}  // namespace

KXProvider::KXProvider(std::shared_ptr<Sleeper> sleeper) : sleeper_(sleeper ? std::move(sleeper) : systemSleeper()) {}

KXErrorKind KXProvider::putWithRetry(const std::string &name, const std::string &content, int maxTries,
                                     const std::function<bool()> &abortCheck)
{
  // A maximum below one would never be reached by the count; one attempt is the least.
  const int tries = maxTries < 1 ? 1 : maxTries;
  int attempts = 0;
  for (;;) {
    const KXErrorKind result = put(name, content);
    // The caller's stop wins over everything, even over a stored object; so does the
    // program's quit, which ended this attempt and would refuse every later one.
    if ((abortCheck && abortCheck()) || ProcessQuit::underWay())
      return result;
    ++attempts;
    // Another attempt cannot change a refused name or a refused token.
    if (result == kekInvalidName || result == kekFailedAuthentication)
      return result;
    if (result == kekTemporarilyUnavailable)
      sleeper().sleepMs(kUnavailablePauseMs);
    if (result == kekNone || attempts >= tries)
      return result;
  }
}

// ---- Gaia hub ----

KXGaiaProvider::KXGaiaProvider(std::unique_ptr<GaiaHub> hub, std::shared_ptr<Sleeper> sleeper)
    : KXProvider(std::move(sleeper)), hub_(hub ? std::move(hub) : std::make_unique<GaiaHub>())
{}

KXErrorKind KXGaiaProvider::put(const std::string &name, const std::string &content)
{
  std::string publicURL;
  return mapResult(hub_->putFile(name, content, publicURL));
}

KXErrorKind KXGaiaProvider::get(const std::string &name, std::string &content)
{
  return mapResult(hub_->getFile(name, content));
}

KXErrorKind KXGaiaProvider::delete_(const std::string &)
{
  // Hubs of this kind offer no delete that this program uses.
  return kekInvalidFile;
}

std::string KXGaiaProvider::getURL(const std::string &name)
{
  return hub_->urlPerfix() + "/" + hub_->address() + "/" + name;
}

KXErrorKind KXGaiaProvider::mapResult(int networkCode)
{
  return providerResultToErrorKind(networkCode);
}

std::unique_ptr<KXGaiaProvider> createGaiaProvider(const std::string &hubURL, const ECPrivateKey &privateKey,
                                                   std::shared_ptr<Sleeper> sleeper)
{
  auto hub = std::make_unique<GaiaHub>();
  hub->setPrivateKey(privateKey);
  hub->setHost(hubURL);
  return std::make_unique<KXGaiaProvider>(std::move(hub), std::move(sleeper));
}

// ---- local folder ----

KXLocalProvider::KXLocalProvider(const std::string &directory, std::string storageFolder,
                                 std::shared_ptr<Sleeper> sleeper)
    : KXProvider(std::move(sleeper)), storageFolder_(std::move(storageFolder))
{
  if (!storageFolder_.empty() && storageFolder_.back() != '/')
    storageFolder_ += '/';
  if (!directory.empty() && !isPlainName(directory))
    throw std::runtime_error("not a folder name: " + directory);
  // The storage folder first, then this provider's own folder inside it.
  for (int step = 0; step < 2; ++step) {
    if (step == 1)
      directory_ = directory;
    const std::string folder = getURL({});
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder))
      throw std::runtime_error("cannot create the storage folder " + folder +
                               (ec ? ": " + ec.message() : std::string()));
  }
}

std::string KXLocalProvider::getURL(const std::string &name)
{
  std::string url = storageFolder_;
  if (!directory_.empty())
    url += directory_ + "/";
  return url + name;
}

KXErrorKind KXLocalProvider::put(const std::string &name, const std::string &content)
{
  sleeper().sleepMs(kLocalPutDelayMs);
  if (!isPlainName(name))
    return kekInvalidName;
  try {
    std::ofstream file(getURL(name), std::ios::binary | std::ios::trunc);
    if (!file)
      return kekInvalidName;
    file.write(content.data(), std::streamsize(content.size()));
    file.close();
    return file ? kekNone : kekInvalidName;
  } catch (...) {
    return kekUnknown;
  }
}

KXErrorKind KXLocalProvider::get(const std::string &name, std::string &content)
{
  content.clear();
  if (!isPlainName(name))
    return kekFileNotFound;
  try {
    const std::string path = getURL(name);
    if (!fs::is_regular_file(path))
      return kekFileNotFound;
    std::ifstream file(path, std::ios::binary);
    if (!file)
      return kekUnknown;
    content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad()) {
      content.clear();
      return kekUnknown;
    }
    return kekNone;
  } catch (...) {
    content.clear();
    return kekUnknown;
  }
}

KXErrorKind KXLocalProvider::delete_(const std::string &name)
{
  if (!isPlainName(name))
    return kekFileNotFound;
  try {
    const std::string path = getURL(name);
    if (!fs::is_regular_file(path))
      return kekFileNotFound;
    std::error_code ec;
    fs::remove(path, ec);
    return kekNone;
  } catch (...) {
    return kekUnknown;
  }
}

std::string KXLocalProvider::defaultStorageFolder()
{
  return executableFolder() + "Storage/";
}

}  // namespace inkory
