#pragma once

#include <string>

namespace inkory {

// The two outside addresses of the sign-in exchange: build settings, which the
// environment variables of the same names override (tests point them at 127.0.0.1).

// Origin of the Blockstack authenticator's web sign-in page (INKORY_SIGNIN_PAGE).
std::string signInPageOrigin();
// URL of the public default Gaia hub (INKORY_DEFAULT_GAIA_HUB).
std::string defaultGaiaHubURL();

}  // namespace inkory
