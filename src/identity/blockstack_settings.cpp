/*
 * Reads each sign-in address from its environment variable, falling back to the built-in value
 * when the variable is unset or empty.
 */
#include "identity/blockstack_settings.h"

#include <cstdlib>

namespace inkory {
namespace {

std::string setting(const char *name, const char *built)
{
  const char *value = std::getenv(name);
  return value && *value ? std::string(value) : std::string(built);
}

}  // namespace

std::string signInPageOrigin()
{
  return setting("INKORY_SIGNIN_PAGE", INKORY_SIGNIN_PAGE);
}

std::string defaultGaiaHubURL()
{
  return setting("INKORY_DEFAULT_GAIA_HUB", INKORY_DEFAULT_GAIA_HUB);
}

}  // namespace inkory
