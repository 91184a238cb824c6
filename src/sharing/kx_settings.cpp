#include "sharing/kx_settings.h"

#include "identity/blockstack_settings.h"
#include "kx_build_settings.h"

#include <algorithm>
#include <cctype>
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

std::string lowered(std::string text)
{
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::string webOriginOf(const std::string &url)
{
  const std::size_t sep = url.find("://");
  if (sep == std::string::npos)
    return {};
  const std::string scheme = lowered(url.substr(0, sep));
  if (scheme != "https" && scheme != "http")
    return {};
  const std::size_t start = sep + 3;
  const std::size_t end = url.find_first_of("/?#", start);
  const std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // A page address with a user name in it is refused, not trimmed: it is not what anyone
  // means by the service's web site.
  if (authority.empty() || authority.find('@') != std::string::npos)
    return {};
  const bool allowed = std::all_of(authority.begin(), authority.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']' || c == '_';
  });
  if (!allowed || authority.front() == ':')
    return {};
  return scheme + "://" + lowered(authority);
}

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
  const std::string legal = setting("INKORY_LEGAL_ORIGIN", INKORY_LEGAL_ORIGIN);
  s.webSiteOrigin = webOriginOf(legal.empty() ? s.shareLinkBase : legal);
  if (!s.webSiteOrigin.empty())
    s.legalPageURL = s.webSiteOrigin + "/legal";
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
