/*
 * Checks how sharing settings are built from environment variables and the build's default values,
 * how a web origin is taken from a URL, and how the process-wide settings stay fixed once they are
 * set. The Environment fixture records each variable's earlier value the first time a test changes
 * it. After the test it restores them all and rebuilds the process settings from the restored
 * environment, so each test starts from the same state.
 */
#include "sharing/kx_settings.h"

#include "identity/blockstack_settings.h"
#include "kx_build_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

using namespace inkory;

namespace {

// Sets the variables for one test and puts back what was there before.
class Environment : public ::testing::Test {
protected:
  // Only the first change to a name saves the old value, so a second change in the same test
  // cannot replace the original with the test's own value. A null value unsets the variable.
  void set(const char *name, const char *value)
  {
    if (!saved_.count(name)) {
      const char *old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  void TearDown() override
  {
    for (const auto &[name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    // A test may have replaced the process settings, so they are rebuilt only after the variables
    // are back.
    setProcessKXSettings(kxSettingsFromEnvironment());
  }

private:
  // Earlier value of each variable name. nullopt means the variable was unset and must be unset
  // again.
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(Environment, BuildSettingsWhenTheEnvironmentSaysNothing)
{
  // An empty variable counts as unset.
  set("INKORY_WEB_ORIGIN", nullptr);
  set("INKORY_SHARE_LINK_BASE", "");
  set("INKORY_DEFAULT_GAIA_HUB", nullptr);
  set("INKORY_LEGAL_ORIGIN", nullptr);
  // With no overrides, origins and the link base come from the build macros. Redirect and manifest
  // URIs are the origin plus fixed paths, and the link base ends in "/#".
  const KXSettings s = kxSettingsFromEnvironment();
  EXPECT_EQ(s.appOrigin, INKORY_WEB_ORIGIN);
  EXPECT_EQ(s.redirectURI, INKORY_WEB_ORIGIN "/redirect");
  EXPECT_EQ(s.manifestURI, INKORY_WEB_ORIGIN "/manifest.json");
  EXPECT_EQ(s.shareLinkBase, INKORY_SHARE_LINK_BASE);
  EXPECT_EQ(s.shareLinkBase.substr(s.shareLinkBase.size() - 2), "/#");
  EXPECT_EQ(s.shortenerHubURL, defaultGaiaHubURL());
  EXPECT_EQ(s.testHubURL, "");
  EXPECT_EQ(s.testShareLinkBase, "");
  // The legal page is checked only when the build gave no legal origin. In that case it sits on
  // the origin of the link base.
  if (std::string(INKORY_LEGAL_ORIGIN).empty()) {
    EXPECT_EQ(s.legalPageURL, webOriginOf(INKORY_SHARE_LINK_BASE) + "/legal");
  }
}

TEST_F(Environment, VariablesOverrideEachSetting)
{
  set("INKORY_WEB_ORIGIN", "http://127.0.0.1:8080//");
  set("INKORY_SHARE_LINK_BASE", "http://127.0.0.1:8080/app/#");
  set("INKORY_DEFAULT_GAIA_HUB", "http://127.0.0.1:9090");
  const KXSettings s = kxSettingsFromEnvironment();
  EXPECT_EQ(s.appOrigin, "http://127.0.0.1:8080");
  EXPECT_EQ(s.redirectURI, "http://127.0.0.1:8080/redirect");
  EXPECT_EQ(s.manifestURI, "http://127.0.0.1:8080/manifest.json");
  EXPECT_EQ(s.shareLinkBase, "http://127.0.0.1:8080/app/#");
  EXPECT_EQ(s.shortenerHubURL, "http://127.0.0.1:9090");
}

TEST_F(Environment, TheLegalPageIsOnTheOriginOfTheLinkBaseUnlessItsOwnIsGiven)
{
  set("INKORY_LEGAL_ORIGIN", nullptr);
  set("INKORY_SHARE_LINK_BASE", "https://Share.Example:8443/app/#");
  KXSettings s = kxSettingsFromEnvironment();
  // The derived origin lower-cases the scheme and host and keeps the explicit port.
  EXPECT_EQ(s.webSiteOrigin, "https://share.example:8443");
  EXPECT_EQ(s.legalPageURL, "https://share.example:8443/legal");

  set("INKORY_LEGAL_ORIGIN", "http://127.0.0.1:5000/");
  s = kxSettingsFromEnvironment();
  // A given legal origin wins, and its trailing slash is dropped before "/legal" is added.
  EXPECT_EQ(s.legalPageURL, "http://127.0.0.1:5000/legal");

  // A setting that names no web site leaves the links with nothing to open.
  set("INKORY_LEGAL_ORIGIN", "file:///etc/passwd");
  s = kxSettingsFromEnvironment();
  EXPECT_EQ(s.webSiteOrigin, "");
  EXPECT_EQ(s.legalPageURL, "");
}

TEST(WebOrigin, KeepsSchemeHostAndPortOfWebAddressesOnly)
{
  // Only http and https URLs with a non-empty host, no user part, no space and no host missing
  // before the port give an origin. Scheme and host are lower-cased, the port is kept, and path,
  // query and fragment are dropped.
  const struct {
    const char *url;
    const char *origin;
  } cases[] = {
      {"https://inkory.ostrel.app/#", "https://inkory.ostrel.app"},
      {"HTTPS://Inkory.Ostrel.App", "https://inkory.ostrel.app"},
      {"http://127.0.0.1:8080/app/#x", "http://127.0.0.1:8080"},
      {"https://[::1]:443?q", "https://[::1]:443"},
      {"https://a.example#frag", "https://a.example"},
      {"https://user@evil.example/", ""},
      {"https:///legal", ""},
      {"https://:443/", ""},
      {"https://a b.example/", ""},
      {"javascript://a.example/%0aalert(1)", ""},
      {"ftp://a.example/", ""},
      {"a.example/legal", ""},
      {"", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(webOriginOf(c.url), c.origin) << c.url;
}

TEST_F(Environment, ProcessSettingsAreTheEnvironmentsUntilTheEntrySetsThem)
{
  // Until setProcessKXSettings is called, the process settings equal what the environment gives.
  EXPECT_EQ(processKXSettings().manifestURI, kxSettingsFromEnvironment().manifestURI);
  EXPECT_FALSE(processKXSettings().shareLinkBase.empty());

  KXSettings mine;
  mine.appOrigin = "https://a.example";
  mine.shareLinkBase = "https://a.example/#";
  setProcessKXSettings(mine);
  // Later changes of the environment no longer matter.
  set("INKORY_SHARE_LINK_BASE", "https://b.example/#");
  // From here on the stored copy is returned, so the link base set in the environment just above
  // is not seen.
  EXPECT_EQ(processKXSettings().appOrigin, "https://a.example");
  EXPECT_EQ(processKXSettings().shareLinkBase, "https://a.example/#");
}

}  // namespace
