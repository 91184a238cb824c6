#pragma once
// The web addresses the sharing engine uses: build settings, which environment variables
// of the same names override when set and not empty (tests point them at 127.0.0.1).
// Values are plain data: read them once, hand them to the manager.

#include <string>

namespace inkory {

struct KXSettings {
  std::string appOrigin;          // INKORY_WEB_ORIGIN, without a trailing "/"
  std::string redirectURI;        // appOrigin + "/redirect"
  std::string manifestURI;        // appOrigin + "/manifest.json"
  std::string shareLinkBase;      // INKORY_SHARE_LINK_BASE, ends in "/#"
  std::string shortenerHubURL;    // the public default Gaia hub (INKORY_DEFAULT_GAIA_HUB)
  std::string testHubURL;         // empty: nothing assigns it
  std::string testShareLinkBase;  // empty: nothing assigns it
  // The sharing service's web site: the origin of INKORY_LEGAL_ORIGIN, or, when that is
  // not given, the origin of shareLinkBase. Empty when the text has no http(s) origin.
  std::string webSiteOrigin;
  std::string legalPageURL;  // webSiteOrigin + "/legal"; empty with it
};

// The origin (scheme "://" host [":" port], scheme and host in lower case) of an http or
// https address; empty for any other scheme, a missing host or user information.
std::string webOriginOf(const std::string &url);

// The settings from the environment, else the build settings.
KXSettings kxSettingsFromEnvironment();

// The settings in force for this process: set once by the program entry before any
// thread starts, read afterwards; until then, the environment's settings.
const KXSettings &processKXSettings();
void setProcessKXSettings(const KXSettings &settings);

}  // namespace inkory
