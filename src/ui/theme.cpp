/*
 * Supplies the dark theme from fixed tables: colours parsed from six-digit hex text, metrics read
 * by position, and icon names turned into ":/" resource paths. KXTheme turns design pixels into
 * screen pixels by the ratio of the density provider's pixels per inch to the 96 design ppi, and
 * getIcon uses that scale for its target size. One KXDarkTheme, made by Theme() on first call,
 * serves the whole run.
 */
#include "ui/theme.h"

#include "platform/screen_density.h"
#include "ui/font_installer.h"

#include <QFile>
#include <QString>

#include <array>
#include <cmath>
#include <stdexcept>

namespace inkory {

namespace {

// Red, green, blue as six hex digits, in the order of KXColorKind.
constexpr std::array<const char*, kKXColorKindCount> kColorTexts = {
    "45E5D3", "20A9BC", "14687B", "093456",                      // P1..P4
    "FBA52E", "EC3412", "A9160B", "740D09",                      // S1..S4
    "FAFFFE", "ABB2B2", "7B7B7B",                                // WH, WM, WL
    "18191A", "2A2C2E", "3B4042",                                // KX, BM, BL
    "A0A3A3", "616565", "1F2021",                                // WHO, WMO, KXO
    "FF5542",                                                    // Err
    "959E9E", "687070",                                          // BlackLow, BlackMedium
    "B749C9", "FC413A", "FA8F1E", "3CD651", "147EFB", "242429",  // Pink .. Black
    "B749C9", "FCD4FB", "FAFAFA",                                // Inkory, InkoryLight, InkoryBg
};

constexpr std::array<int, 38> kMetrics = {
    18,  24, 32,  40, 12, 16,  4,   328, 8,  2,  6,   36, 52,  1,  320, 360, 172, 224, 10,
    290, 44, 116, 13, 19, 220, 300, 316, 93, 18, 128, 14, 104, 56, 68,  3,   3,   2,   4,
};

constexpr std::array<const char*, kKXIconKindCount> kIconNames = {
    "",
    "copy_18px.svg",
    "done_18px.svg",
    "more_vert_18px.svg",
    "pause_18px.svg",
    "play_arrow_18px.svg",
    "refresh_18px.svg",
    "add_18px.svg",
    "close_18px.svg",
    "i_file_icon.svg",
    "arrow_forward_18px.svg",
    "i_lock_wh_10px.svg",
    "i_lock_wm_10px.svg",
    "AppLogo18wm.png",
    "AppLogo18wm2x.png",
    "AppLogo24wh.png",
    "AppLogo24wh2x.png",
    "AppLogo32wh.png",
    "AppLogo32wh2x.png",
    "login",
    "login2x",
};

QString resourcePath(const QString& name)
{
  return QStringLiteral(":/") + name;
}

}  // namespace

const char* iconResourceName(KXIconKind kind)
{
  // A kind outside the enum's range gives "" instead of reading past the table.
  const int i = static_cast<int>(kind);
  return i >= 0 && i < kKXIconKindCount ? kIconNames[static_cast<std::size_t>(i)] : "";
}

// Until setScreenDensity is called, the density comes from Qt's own screen.
KXTheme::KXTheme() : designDPI_(96), density_(std::make_shared<QtScreenDensity>()) {}

KXTheme::~KXTheme() = default;

int KXTheme::screenPPI() const
{
  return density_->pixelsPerInch();
}

int KXTheme::scale(int value) const
{
  // Quotient first, then the product: at 110 ppi this is what makes 24 give 28.
  const double factor = static_cast<double>(screenPPI()) / static_cast<double>(designDPI_);
  // At 144 ppi the factor is 1.5: 9 gives 13.5, which rounds to 14, and 11 gives 16.5, which
  // rounds to 16. Both ties go to the even neighbour under the default rounding mode.
  return static_cast<int>(std::nearbyint(static_cast<double>(value) * factor));
}

void KXTheme::setScreenDensity(std::shared_ptr<const ScreenDensity> density)
{
  // A null argument installs a fresh QtScreenDensity, so density_ is never null.
  density_ = density ? std::move(density) : std::make_shared<QtScreenDensity>();
}

int KXDarkTheme::getMetric(int index) const
{
  // at() throws std::out_of_range for an index outside 0..37.
  return kMetrics.at(static_cast<std::size_t>(index));
}

QColor KXDarkTheme::getColor(KXColorKind kind) const
{
  const auto text = kColorTexts.at(static_cast<std::size_t>(kind));
  // The six hex digits parse to 0xRRGGBB; alpha is forced to 255 below, whatever the text holds.
  const uint rgb = QString::fromLatin1(text).toUInt(nullptr, 16);
  return QColor::fromRgb(qRgba(qRed(rgb), qGreen(rgb), qBlue(rgb), 255));
}

bool KXDarkTheme::loadFonts()
{
  // Every font is attempted; the answer is the last one's, as callers have always seen it.
  return loadFontsWith([](const QString& fileName) { return installFont(fileName); });
}

QImage KXDarkTheme::getIcon(KXIconKind kind, int width, int height, int margin) const
{
  if (kind == kikNone)
    return QImage();
  const QString name = QString::fromLatin1(iconResourceName(kind));
  // Width and height are design pixels; both are scaled to the screen before the picture is
  // resized.
  const int w = scale(width);
  const int h = scale(height);
  const QString path = resourcePath(name.toUpper());
  // The check comes first, so a missing resource throws instead of yielding a null image.
  if (!QFile::exists(path))
    throw std::runtime_error("Resource not found: " + name.toUpper().toStdString());
  // Every name without ".svg" takes this path: the PNG logos, and also the extensionless "login"
  // and "login2x".
  if (!name.endsWith(QStringLiteral(".svg"))) {
    QImage picture(path);
    if (picture.isNull())
      throw std::runtime_error("Unreadable picture: " + name.toStdString());
    // The result is exactly w by h. The aspect ratio is not kept.
    return picture.convertToFormat(QImage::Format_ARGB32).scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  // The program carries no SVG reader and no icon is ever asked for.
  (void)margin;
  throw std::runtime_error("SVG pictures are not supported: " + name.toStdString());
}

KXTheme& Theme()
{
  // A function-local static, built on the first call and destroyed at program exit.
  static KXDarkTheme theme;
  return theme;
}

}  // namespace inkory
