#pragma once

#include <QString>

class QApplication;

namespace inkory {

// Process-wide settings that must exist before QApplication: the sharing engine's web
// addresses (processKXSettings, from the environment or the build settings), and Qt's
// own high-density scaling switched off because the program scales every pixel value
// itself through the theme.
void prepareProcess();

// Settings that need the application object: title, vendor and application names,
// the per-user configuration folder (made or narrowed here as a PrivateDataFolder: it and
// the vendor's folder above it 0700; a refusal is reported where the state file is read
// or written), the window icon.
void configureApplication(QApplication &app);

// <local application data>/Ostrel/Inkory/, with a trailing separator; the
// executable's folder when the system reports none.
QString configFolder();

}  // namespace inkory
