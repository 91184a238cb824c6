#pragma once
// The look every window shares: design pixels turned into screen pixels, the named
// colours (the editor palette among them) and the fixed metrics. One global theme,
// a KXDarkTheme designed at 96 pixels per inch, lives for the whole run.

#include <QColor>
#include <QImage>

#include <memory>

namespace inkory {

class ScreenDensity;

// Colours by name; the values have no prefix on purpose (they read as colour names).
enum class KXColorKind : int {
  P1,
  P2,
  P3,
  P4,
  S1,
  S2,
  S3,
  S4,
  WH,
  WM,
  WL,
  KX,
  BM,
  BL,
  WHO,
  WMO,
  KXO,
  Err,
  BlackLow,
  BlackMedium,
  Pink,
  RedOrange,
  Pumpkin,
  LimeGreen,
  DodgerBlue,
  Black,
  Inkory,
  InkoryLight,
  InkoryBg,
};
inline constexpr int kKXColorKindCount = 29;

enum KXIconKind : int {
  kikNone,
  kikCopy,
  kikDone,
  kikMore,
  kikPause,
  kikPlay,
  kikRefresh,
  kikAdd,
  kikClose,
  kikFile,
  kikArrow,
  kikLockWh,
  kikLockWm,
  kikLogo18,
  kikLogo18_2x,
  kikLogo24,
  kikLogo24_2x,
  kikLogo32,
  kikLogo32_2x,
  kikLogin,
  kikLogin2x,
};
inline constexpr int kKXIconKindCount = 21;

// The picture resource that names an icon ("" for kikNone).
const char* iconResourceName(KXIconKind kind);

class KXTheme {
public:
  KXTheme();
  virtual ~KXTheme();
  KXTheme(const KXTheme&) = delete;
  KXTheme& operator=(const KXTheme&) = delete;

  virtual int getMetric(int index) const = 0;
  // Opaque (alpha 255).
  virtual QColor getColor(KXColorKind kind) const = 0;
  // Makes the embedded fonts available to the process; true when the last one loaded.
  virtual bool loadFonts() = 0;
  // A new picture of the icon at screen size; a null image for kikNone. Throws
  // std::runtime_error when the picture is not among the resources.
  virtual QImage getIcon(KXIconKind kind, int width, int height, int margin) const = 0;

  // Resolution at which every design value is given.
  int designDPI() const { return designDPI_; }
  // The screen's pixels per inch, asked of the density provider at every call.
  int screenPPI() const;
  // value × (screenPPI / designDPI) in double precision, rounded half to even.
  int scale(int value) const;
  // Windows pick the normal picture only at exactly the design density, else the "_2X" one.
  bool useDoubleSizePictures() const { return screenPPI() != designDPI_; }

  // Replaces where the density comes from (tests install a fixed value). Null restores
  // the screen's own.
  void setScreenDensity(std::shared_ptr<const ScreenDensity> density);

private:
  int designDPI_;
  std::shared_ptr<const ScreenDensity> density_;
};

class KXDarkTheme final : public KXTheme {
public:
  int getMetric(int index) const override;
  QColor getColor(KXColorKind kind) const override;
  bool loadFonts() override;
  QImage getIcon(KXIconKind kind, int width, int height, int margin) const override;
};

// The global theme, created on first use and never replaced.
KXTheme& Theme();

}  // namespace inkory
