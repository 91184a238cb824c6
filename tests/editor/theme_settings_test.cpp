/*
 * Checks that editorSettingsFromTheme scales the editor's pixel sizes by the theme's screen
 * density once and takes its colours from the theme.
 */
#include "editor/theme_settings.h"

#include "platform/screen_density.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

namespace inkory {
namespace {

TEST(ThemeSettings, SetUpValuesScaleOnceWithTheTheme)
{
  KXDarkTheme theme;
  theme.setScreenDensity(std::make_shared<FixedScreenDensity>(120));
  const EditorSettings s = editorSettingsFromTheme(theme);
  // At 120 ppi the factor is 1.25, so a base of 10 gives 12.5, and the expected 12 shows that
  // halves round to even.
  EXPECT_EQ(s.pixelSize, 12);           // 12.5 to even
  EXPECT_EQ(s.selectionFrameWidth, 1);  // 1.25
  EXPECT_EQ(s.blurLow, 10);
  EXPECT_EQ(s.blurMedium, 25);
  EXPECT_EQ(s.blurHigh, 62);  // 62.5 to even
  EXPECT_EQ(s.strokeSmall, 5);
  EXPECT_EQ(s.strokeMedium, 10);
  EXPECT_EQ(s.strokeLarge, 15);
  // The size factor stays 1 and is not scaled with the density.
  EXPECT_EQ(s.sizeFactor, 1);
  EXPECT_EQ(s.drawColor, theme.getColor(KXColorKind::Inkory));
  EXPECT_EQ(s.fillColor, theme.getColor(KXColorKind::Black));
  EXPECT_EQ(s.selectionColor, theme.getColor(KXColorKind::Inkory));
}

}  // namespace
}  // namespace inkory
