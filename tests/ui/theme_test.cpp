#include "ui/theme.h"

#include "platform/screen_density.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace inkory {
namespace {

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

TEST_F(ThemeAt, ScaleRoundsHalfToEvenAtEachDensity)
{
  const ScaleCase cases[] = {
      {96, 0, 0},    {96, 1, 1},     {96, 7, 7},     {96, 224, 224}, {96, -5, -5},
      {120, 2, 2},   {120, 6, 8},    {120, 10, 12},  {120, 24, 30},  {120, 1, 1},
      {144, 1, 2},   {144, 3, 4},    {144, 5, 8},    {144, 224, 336},
      // 110/96 has no exact double: the quotient is taken before the product.
      {110, 24, 28}, {110, 224, 257},
      {120, -2, -2}, {144, -3, -4},
  };
  for (const ScaleCase& c : cases) {
    at(c.ppi);
    EXPECT_EQ(theme.scale(c.value), c.expected) << c.value << " at " << c.ppi << " ppi";
  }
}

TEST_F(ThemeAt, DensityIsReadAtEveryCallAndPicksThePictureSet)
{
  EXPECT_EQ(theme.designDPI(), 96);
  at(96);
  EXPECT_EQ(theme.screenPPI(), 96);
  EXPECT_FALSE(theme.useDoubleSizePictures());
  at(97);  // any density but the design one takes the double-size pictures, even a lower one
  EXPECT_TRUE(theme.useDoubleSizePictures());
  at(72);
  EXPECT_TRUE(theme.useDoubleSizePictures());
  EXPECT_EQ(theme.scale(96), 72);
}

TEST(QtScreenDensityTest, FallsBackToTheDesignDensityWithoutAScreen)
{
  EXPECT_EQ(QtScreenDensity().pixelsPerInch(), 96);
}

TEST(ThemeColors, EveryColourIsOpaqueAndTheNamedOnesHaveTheirValues)
{
  const KXDarkTheme theme;
  for (int k = 0; k < kKXColorKindCount; ++k)
    EXPECT_EQ(theme.getColor(static_cast<KXColorKind>(k)).alpha(), 255) << k;

  const struct {
    KXColorKind kind;
    QRgb rgb;
  } samples[] = {
      {KXColorKind::P1, 0x45E5D3},        {KXColorKind::Err, 0xFF5542},
      {KXColorKind::Pink, 0xB749C9},      {KXColorKind::Inkory, 0xB749C9},
      {KXColorKind::RedOrange, 0xFC413A}, {KXColorKind::Pumpkin, 0xFA8F1E},
      {KXColorKind::LimeGreen, 0x3CD651}, {KXColorKind::DodgerBlue, 0x147EFB},
      {KXColorKind::Black, 0x242429},     {KXColorKind::InkoryLight, 0xFCD4FB},
      {KXColorKind::InkoryBg, 0xFAFAFA},  {KXColorKind::BlackLow, 0x959E9E},
      {KXColorKind::BlackMedium, 0x687070}, {KXColorKind::KX, 0x18191A},
      {KXColorKind::KXO, 0x1F2021},
  };
  for (const auto& s : samples)
    EXPECT_EQ(theme.getColor(s.kind).rgba(), 0xFF000000u | s.rgb) << static_cast<int>(s.kind);
}

TEST(ThemeMetrics, AskedEntriesDoNotScale)
{
  KXDarkTheme theme;
  for (int ppi : {96, 120, 144}) {
    theme.setScreenDensity(std::make_shared<FixedScreenDensity>(ppi));
    EXPECT_EQ(theme.getMetric(1), 24);
    EXPECT_EQ(theme.getMetric(17), 224);
  }
  EXPECT_EQ(theme.getMetric(0), 18);
  EXPECT_EQ(theme.getMetric(37), 4);
  EXPECT_THROW(theme.getMetric(38), std::out_of_range);
}

TEST(ThemeIcons, NoneGivesNoPictureAndAMissingPictureIsAnError)
{
  const KXDarkTheme theme;
  EXPECT_TRUE(theme.getIcon(kikNone, 18, 18, 0).isNull());
  EXPECT_STREQ(iconResourceName(kikLogo24_2x), "AppLogo24wh2x.png");
  EXPECT_THROW(theme.getIcon(kikLogin, 18, 18, 0), std::runtime_error);
  EXPECT_THROW(theme.getIcon(kikCopy, 18, 18, 2), std::runtime_error);
}

TEST(ThemeGlobal, IsOneDarkThemeForTheWholeRun)
{
  EXPECT_EQ(&Theme(), &Theme());
  EXPECT_NE(dynamic_cast<KXDarkTheme*>(&Theme()), nullptr);
}

}  // namespace
}  // namespace inkory
