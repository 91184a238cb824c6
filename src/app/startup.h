#pragma once

#include <QString>

class QApplication;

namespace inkory {

// The web addresses the sign-in request names: the application's origin and the
// two pages under it.
struct WebOrigins {
  QString origin;
  QString redirectUri;
  QString manifestUri;
};

// The origin from the environment (INKORY_WEB_ORIGIN) or the build setting.
WebOrigins webOriginsFromSettings();

// The origins in force for this process, set by prepareProcess().
const WebOrigins &processWebOrigins();

// Process-wide settings that must exist before QApplication: the web origins, and
// Qt's own high-density scaling switched off because the program scales every
// pixel value itself through the theme.
void prepareProcess();

// Settings that need the application object: title, vendor and application names,
// the per-user configuration folder (created here, its result not checked),
// the window icon.
void configureApplication(QApplication &app);

// <local application data>/Ostrel/Inkory/, with a trailing separator; the
// executable's folder when the system reports none.
QString configFolder();

}  // namespace inkory
