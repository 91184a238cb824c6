// A hub's info answer comes from whatever server the hub URL names: reading it must
// never crash or overrun, and what it reads must come from the answer itself.
#include "identity/gaia_hub.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
  const std::string_view answer(reinterpret_cast<const char *>(data), size);
  const auto info = inkory::GaiaHub::parseHubInfo(answer);
  if (!info)
    return 0;
  if (answer.find('{') == std::string_view::npos)
    std::abort();
  if (info->readUrlPrefix.size() > size || info->challengeText.size() > size)
    std::abort();
  return 0;
}
