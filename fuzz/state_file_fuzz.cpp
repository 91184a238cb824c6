// The sign-in state file's reader, fed both ways it meets outside bytes: as the decrypted
// JSON text and as the raw bytes of the file, opened by the platform's secret box (its
// file-key store, in a scratch folder). Whatever parses must write back to the same record.
#include "platform/user_secret_box.h"
#include "sharing/kx_state_file.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

namespace {

std::unique_ptr<inkory::UserSecretBox> g_box;
std::filesystem::path g_folder;

void removeScratch()
{
  std::error_code ignored;
  std::filesystem::remove_all(g_folder, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  // No session bus: the box keeps its key in a file of the scratch folder.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/inkory-fuzz-bus", 1);
  g_folder = std::filesystem::temp_directory_path() / ("inkory-state-fuzz-" + std::to_string(getpid()));
  std::filesystem::create_directories(g_folder);
  std::atexit(removeScratch);
  g_box = inkory::makeUserSecretBox(g_folder.string() + "/");
  // A blob of its own makes the key exist, so that opening reaches the cipher.
  (void)g_box->seal(R"({"Version":8,"PrivateKey":"01","DeviceID":"0A1B2C3D","HubUrl":""})");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
  if (size == 0)
    return 0;
  const std::string_view bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
  if (data[0] & 1) {
    inkory::KXManagerInfoStorage info;
    (void)inkory::openInfoStorage(bytes, *g_box, info);
    return 0;
  }
  const auto parsed = inkory::parseInfoStorage(bytes);
  if (!parsed)
    return 0;
  (void)inkory::isInfoStorageValid(*parsed);
  const auto again = inkory::parseInfoStorage(inkory::infoStorageToJSON(*parsed));
  if (!again || again->version != parsed->version || again->privateKey != parsed->privateKey ||
      again->deviceID != parsed->deviceID || again->hubUrl != parsed->hubUrl)
    std::abort();
  return 0;
}
