#pragma once
// The windows' typographic system: a fixed table of named text styles, the font each one
// resolves to on this machine, and the texts the welcome window, the About window and the
// share notification show. Constants and pure functions: any thread; fonts need a
// QGuiApplication.

#include <QFont>
#include <QString>

#include <array>
#include <cstdint>
#include <string_view>

namespace inkory {

enum class KXTextStyleKind : int {
  H1,
  H2,
  H3,
  H4,
  H5,
  H6,
  Subtitle1,
  Subtitle2,
  BodyClient1,
  BodyClient2,
  Button1,
  Button2,
  Link1,
  Link2,
  Link3,
  Caption,
  Overline,
  Ext,
  Share,
};
inline constexpr int kKXTextStyleKindCount = 19;

struct KXTextStyle {
  std::string_view styleName;
  std::string_view fontFamily;
  std::string_view fontStyle;
  std::int32_t fontSize;       // design pixels at 96 ppi
  std::int32_t lineHeight;     // design pixels; 0 = none given
  std::int32_t letterSpacing;  // design pixels; 0 = none given
};

// Indexed by KXTextStyleKind.
extern const std::array<KXTextStyle, kKXTextStyleKindCount> TextStyles;

inline const KXTextStyle &textStyle(KXTextStyleKind kind)
{
  return TextStyles[std::size_t(kind)];
}

// The font of a style at the theme's density: the family resolved to an installed one
// (Nexa, which is not free, stands in as League Spartan through a family fallback list),
// the weight of the style word, the pixel height Theme().scale(fontSize).
QFont fontForStyle(KXTextStyleKind kind);
// The weight a style word ends in: Normal 400, Medium 500, Semi Bold 600, Bold 700
// ("Condensed Bold" is Bold; "Condensed" goes with the family). Throws
// std::invalid_argument for a word that names no weight.
QFont::Weight weightOfStyleWord(std::string_view word);

// ---- the texts (translatable through Qt's tr() in the "InkoryControls" context) ----
QString passwordstr();
QString notifystr();  // one "%1" where the shortened file name goes
QString slide1titlestr();
QString slide1descstr();
QString slide2titlestr();
QString slide2descstr();
QString welcometitlestr();
QString welcomedescstr();
QString thirdpartystr();
QString legalstr();
QString rightsstr();  // "© 2026 Ostrel. All rights reserved."

}  // namespace inkory
