/*
 * Tests the dark theme's density scaling, colour table, fixed metrics, icon lookup and the
 * process-wide Theme() instance. The ThemeAt fixture owns a KXDarkTheme of its own, installs a
 * FixedScreenDensity for each case and clears it again in TearDown. The other tests build a theme
 * and set no density on it. The expected values encode two rules: scaling rounds half to even, and
 * only the exact design density avoids the double-size pictures.
 */
#include "ui/theme.h"

#include "platform/screen_density.h"

#include <gtest/gtest.h>

#include <iterator>
#include <stdexcept>

namespace inkory {
namespace {

// This theme is separate from the global Theme(), so densities set here never touch the global
// one.
class ThemeAt : public ::testing::Test {
protected:
  void TearDown() override { theme.setScreenDensity(nullptr); }
  void at(int ppi) { theme.setScreenDensity(std::make_shared<FixedScreenDensity>(ppi)); }
  KXDarkTheme theme;
};

struct ScaleCase {
  int ppi;
  int value;
  int expected;
};

// The expected values are value × ppi / 96, rounded half to even. At 120 ppi, 6 × 1.25 = 7.5 gives
// 8, while 2 × 1.25 = 2.5 gives 2. At 144 ppi, 5 gives 7.5 and then 8, and 3 gives 4.5 and then 4.
// Negative values mirror this, so −3 gives −4.5 and then −4.
TEST_F(ThemeAt, ScaleRoundsHalfToEvenAtEachDensity)
{
  const ScaleCase cases[] = {
      {96, 0, 0},
      {96, 1, 1},
      {96, 7, 7},
      {96, 224, 224},
      {96, -5, -5},
      {120, 2, 2},
      {120, 6, 8},
      {120, 10, 12},
      {120, 24, 30},
      {120, 1, 1},
      {144, 1, 2},
      {144, 3, 4},
      {144, 5, 8},
      {144, 224, 336},
      // 110/96 has no exact double: the quotient is taken before the product.
      {110, 24, 28},
      {110, 224, 257},
      {120, -2, -2},
      {144, -3, -4},
  };
  for (const ScaleCase& c : cases) {
    at(c.ppi);
    EXPECT_EQ(theme.scale(c.value), c.expected) << c.value << " at " << c.ppi << " ppi";
  }
}

TEST_F(ThemeAt, DensityIsReadAtEveryCallAndPicksThePictureSet)
{
  // designDPI is fixed at 96 and stays the same whatever density is installed.
  EXPECT_EQ(theme.designDPI(), 96);
  at(96);
  EXPECT_EQ(theme.screenPPI(), 96);
  EXPECT_FALSE(theme.useDoubleSizePictures());
  at(97);  // any density but the design one takes the double-size pictures, even a lower one
  EXPECT_TRUE(theme.useDoubleSizePictures());
  at(72);
  EXPECT_TRUE(theme.useDoubleSizePictures());
  // 96 × 72 / 96 = 72, so scaling also shrinks values below the design density.
  EXPECT_EQ(theme.scale(96), 72);
}

TEST(QtScreenDensityTest, FallsBackToTheDesignDensityWithoutAScreen)
{
  // The test expects the fallback to equal designDPI, 96.
  EXPECT_EQ(QtScreenDensity().pixelsPerInch(), 96);
}

// For each colour kind, checks both its enum ordinal and its ARGB value with full alpha.
TEST(ThemeColors, EveryKindHasItsOrdinalAndOpaqueValue)
{
  const KXDarkTheme theme;
  const struct {
    int ord;
    KXColorKind kind;
    QRgb rgb;
  } table[] = {
      {0, KXColorKind::P1, 0x45E5D3},          {1, KXColorKind::P2, 0x20A9BC},
      {2, KXColorKind::P3, 0x14687B},          {3, KXColorKind::P4, 0x093456},
      {4, KXColorKind::S1, 0xFBA52E},          {5, KXColorKind::S2, 0xEC3412},
      {6, KXColorKind::S3, 0xA9160B},          {7, KXColorKind::S4, 0x740D09},
      {8, KXColorKind::WH, 0xFAFFFE},          {9, KXColorKind::WM, 0xABB2B2},
      {10, KXColorKind::WL, 0x7B7B7B},         {11, KXColorKind::KX, 0x18191A},
      {12, KXColorKind::BM, 0x2A2C2E},         {13, KXColorKind::BL, 0x3B4042},
      {14, KXColorKind::WHO, 0xA0A3A3},        {15, KXColorKind::WMO, 0x616565},
      {16, KXColorKind::KXO, 0x1F2021},        {17, KXColorKind::Err, 0xFF5542},
      {18, KXColorKind::BlackLow, 0x959E9E},   {19, KXColorKind::BlackMedium, 0x687070},
      {20, KXColorKind::Pink, 0xB749C9},       {21, KXColorKind::RedOrange, 0xFC413A},
      {22, KXColorKind::Pumpkin, 0xFA8F1E},    {23, KXColorKind::LimeGreen, 0x3CD651},
      {24, KXColorKind::DodgerBlue, 0x147EFB}, {25, KXColorKind::Black, 0x242429},
      {26, KXColorKind::Inkory, 0xB749C9},     {27, KXColorKind::InkoryLight, 0xFCD4FB},
      {28, KXColorKind::InkoryBg, 0xFAFAFA},
  };
  // Checked at compile time: adding a colour kind without a row here breaks the build instead of
  // going untested.
  static_assert(std::size(table) == kKXColorKindCount);
  for (const auto& c : table) {
    EXPECT_EQ(static_cast<int>(c.kind), c.ord);
    // Opaque: the full ARGB value, alpha included.
    EXPECT_EQ(theme.getColor(c.kind).rgba(), 0xFF000000u | c.rgb) << "kind " << c.ord;
  }
}

// getMetric returns the same 38 values at all three densities, so any scaling of these values
// happens outside getMetric. Index 38 throws std::out_of_range, which makes 0 to 37 the valid
// indexes.
TEST(ThemeMetrics, TableEntriesDoNotScale)
{
  const int table[38] = {
      18,  24, 32,  40, 12, 16,  4,   328, 8,  2,  6,   36, 52,  1,  320, 360, 172, 224, 10,
      290, 44, 116, 13, 19, 220, 300, 316, 93, 18, 128, 14, 104, 56, 68,  3,   3,   2,   4,
  };
  KXDarkTheme theme;
  for (int ppi : {96, 120, 144}) {
    theme.setScreenDensity(std::make_shared<FixedScreenDensity>(ppi));
    for (int i = 0; i < 38; ++i)
      EXPECT_EQ(theme.getMetric(i), table[i]) << "index " << i << " at " << ppi << " ppi";
  }
  EXPECT_THROW(theme.getMetric(38), std::out_of_range);
}

TEST(ThemeIcons, NoneGivesNoPictureAndAMissingPictureIsAnError)
{
  const KXDarkTheme theme;
  // kikNone yields a null result rather than an error.
  EXPECT_TRUE(theme.getIcon(kikNone, 18, 18, 0).isNull());
  EXPECT_STREQ(iconResourceName(kikLogo24_2x), "AppLogo24wh2x.png");
  // The test relies on a lookup whose picture cannot be found throwing std::runtime_error.
  EXPECT_THROW(theme.getIcon(kikLogin, 18, 18, 0), std::runtime_error);
  EXPECT_THROW(theme.getIcon(kikCopy, 18, 18, 2), std::runtime_error);
}

TEST(ThemeGlobal, IsOneDarkThemeForTheWholeRun)
{
  // Theme() gives back the same object on every call, and its dynamic type is KXDarkTheme.
  EXPECT_EQ(&Theme(), &Theme());
  EXPECT_NE(dynamic_cast<KXDarkTheme*>(&Theme()), nullptr);
}

}  // namespace
}  // namespace inkory
