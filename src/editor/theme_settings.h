#pragma once
// The document's settings as the window sets them up: the renderer's base sizes scaled
// once by the theme's screen density and its colours taken from the theme. Main thread.

#include "render/editor_settings.h"

namespace inkory {

class KXTheme;

// The set-up values: base sizes scaled by the theme once, Inkory pen, Black fill, Inkory
// selection frame, size factor 1. Never fails.
EditorSettings editorSettingsFromTheme(const KXTheme& theme);

}  // namespace inkory
