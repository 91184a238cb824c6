/*
 * Fills the editor settings from the theme: the colours come from the theme's palette, and every
 * size is a base value passed once through the theme's scale.
 */
#include "editor/theme_settings.h"

#include "ui/theme.h"

namespace inkory {

EditorSettings editorSettingsFromTheme(const KXTheme& theme)
{
  EditorSettings s;
  s.drawColor = theme.getColor(KXColorKind::Inkory);
  s.fillColor = theme.getColor(KXColorKind::Black);
  s.selectionColor = theme.getColor(KXColorKind::Inkory);
  s.sizeFactor = 1;
  s.pixelSize = theme.scale(10);
  s.selectionFrameWidth = theme.scale(1);
  s.blurLow = theme.scale(8);
  s.blurMedium = theme.scale(20);
  s.blurHigh = theme.scale(50);
  s.strokeSmall = theme.scale(4);
  s.strokeMedium = theme.scale(8);
  s.strokeLarge = theme.scale(12);
  return s;
}

}  // namespace inkory
