#include "sharing/kx_settings.h"

#include "identity/blockstack_settings.h"
#include "kx_build_settings.h"

#include <cstdlib>

namespace inkory {
namespace {

std::string setting(const char *name, const char *built)
{
  const char *value = std::getenv(name);
  return value && *value ? std::string(value) : std::string(built);
}

// Until the program entry sets them, the settings in force are those of the environment,
// so that code run without the entry (tests, tools) never builds links on empty text.
KXSettings &processSettings()
{
  static KXSettings settings = kxSettingsFromEnvironment();
  return settings;
}

}  // namespace

KXSettings kxSettingsFromEnvironment()
{
  KXSettings s;
  s.appOrigin = setting("INKORY_WEB_ORIGIN", INKORY_WEB_ORIGIN);
  // The pages are appended with their own "/".
  while (!s.appOrigin.empty() && s.appOrigin.back() == '/')
    s.appOrigin.pop_back();
  s.redirectURI = s.appOrigin + "/redirect";
  s.manifestURI = s.appOrigin + "/manifest.json";
  s.shareLinkBase = setting("INKORY_SHARE_LINK_BASE", INKORY_SHARE_LINK_BASE);
  s.shortenerHubURL = defaultGaiaHubURL();
  return s;
}

const KXSettings &processKXSettings()
{
  return processSettings();
}

void setProcessKXSettings(const KXSettings &settings)
{
  processSettings() = settings;
}

}  // namespace inkory
