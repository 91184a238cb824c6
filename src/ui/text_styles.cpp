#include "ui/text_styles.h"

#include "ui/theme.h"

#include <QCoreApplication>
#include <QStringList>

#include <stdexcept>
#include <string>

namespace inkory {

namespace {

constexpr std::string_view kWeightWords[] = {"Semi Bold", "Medium", "Normal", "Bold"};
constexpr QFont::Weight kWeights[] = {QFont::DemiBold, QFont::Medium, QFont::Normal, QFont::Bold};

// The weight word a style word ends in ("Condensed Bold" ends in "Bold"), or -1.
// "Semi Bold" is tried before "Bold" so that it is not read as plain Bold.
int weightWordIndex(std::string_view word)
{
  for (std::size_t i = 0; i < std::size(kWeightWords); ++i) {
    const std::string_view w = kWeightWords[i];
    if (word.size() >= w.size() && word.substr(word.size() - w.size()) == w &&
        (word.size() == w.size() || word[word.size() - w.size() - 1] == ' '))
      return static_cast<int>(i);
  }
  return -1;
}

QString qs(std::string_view text)
{
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The families to try, in order, for a style's family and the part of its style word that
// is not a weight ("Roboto" + "Condensed" is the family Roboto Condensed). Nexa is not
// free and is rarely installed; League Spartan Bold has its geometric capitals and takes
// its place. No list ends in a generic family: a style that finds none of its fonts shows
// in whatever Qt picks, and the tests catch it rather than a silent substitute.
QStringList familiesOf(const KXTextStyle &style)
{
  QString family = qs(style.fontFamily);
  const int w = weightWordIndex(style.fontStyle);
  const std::string_view rest =
      style.fontStyle.substr(0, style.fontStyle.size() - (w < 0 ? 0 : kWeightWords[w].size()));
  const QString width = qs(rest).trimmed();
  if (!width.isEmpty())
    family += QLatin1Char(' ') + width;
  if (family == QLatin1String("Nexa"))
    return {family, QStringLiteral("League Spartan")};
  return {family};
}

}  // namespace

const std::array<KXTextStyle, kKXTextStyleKindCount> TextStyles = {{
    {"H1", "Nexa", "Bold", 96, 0, 0},
    {"H2", "Nexa", "Bold", 60, 0, 0},
    {"H3", "Nexa", "Bold", 48, 0, 0},
    {"H4", "Nexa", "Bold", 34, 0, 0},
    {"H5", "Nexa", "Bold", 24, 0, 0},
    {"H6", "Nexa", "Bold", 20, 0, 0},
    {"Subtitle1", "Inter", "Medium", 18, 0, 0},
    {"Subtitle2", "Inter", "Bold", 14, 0, 0},
    {"BodyClient1", "Inter", "Medium", 13, 16, 0},
    {"BodyClient2", "Inter", "Medium", 11, 16, 0},
    {"Button1", "Nexa", "Bold", 16, 0, 0},
    {"Button2", "Nexa", "Bold", 14, 0, -1},
    {"Link1", "Inter", "Semi Bold", 16, 0, 0},
    {"Link2", "Inter", "Semi Bold", 14, 0, 0},
    {"Link3", "Inter", "Semi Bold", 10, 0, 6},
    {"Caption", "Inter", "Bold", 12, 0, 4},
    {"Overline", "Inter", "Semi Bold", 10, 0, 6},
    {"Ext", "Roboto", "Condensed Bold", 9, 11, 1},
    {"Share", "Inter", "Normal", 13, 0, 0},
}};

QFont::Weight weightOfStyleWord(std::string_view word)
{
  const int i = weightWordIndex(word);
  if (i < 0)
    throw std::invalid_argument("No font weight in the style word: " + std::string(word));
  return kWeights[i];
}

QFont fontForStyle(KXTextStyleKind kind)
{
  const KXTextStyle &style = textStyle(kind);
  QFont font;
  font.setFamilies(familiesOf(style));
  font.setWeight(weightOfStyleWord(style.fontStyle));
  font.setStyle(QFont::StyleNormal);
  font.setPixelSize(Theme().scale(style.fontSize));
  return font;
}

// The identifiers travel as the translators' disambiguation, so that two texts that happen
// to read the same still translate apart.
#define INKORY_CONTROLS_TEXT(name, text)                                                 \
  QString name()                                                                         \
  {                                                                                      \
    return QCoreApplication::translate("InkoryControls", text, "inkorycontrols." #name); \
  }

INKORY_CONTROLS_TEXT(passwordstr, "Set file password")
INKORY_CONTROLS_TEXT(notifystr,
                     "Share link to \"%1\" was copied to your clipboard. This file shared using Korvex service.")
INKORY_CONTROLS_TEXT(slide1titlestr, "Share your snaps instantly using Blockchain-secured storage.")
INKORY_CONTROLS_TEXT(slide1descstr, "Powered by")
INKORY_CONTROLS_TEXT(slide2titlestr, "Click Share to copy private-link to your image.")
INKORY_CONTROLS_TEXT(slide2descstr,
                     "Mark up your image then click on share. Private share link will be copied to your "
                     "clipboard. Share it with anyone to access the image.")
INKORY_CONTROLS_TEXT(welcometitlestr, "Log in to continue.")
INKORY_CONTROLS_TEXT(welcomedescstr,
                     "Please login with Blockstack to create your secure storage. Blockstack provides "
                     "Distributed Storage that allows you to fully manage your identity and data and keep "
                     "them private with GDPR compliance.")
INKORY_CONTROLS_TEXT(thirdpartystr, "Third-Party Software Notices")
INKORY_CONTROLS_TEXT(legalstr, "Legal")
INKORY_CONTROLS_TEXT(rightsstr, "\u00A9 2026 Ostrel. All rights reserved.")

#undef INKORY_CONTROLS_TEXT

}  // namespace inkory
