#include "ui/kx_label.h"

#include "ui/theme.h"

#include <QEvent>

namespace inkory {

namespace {

constexpr int kLabelWidthMetric = 17;
constexpr int kLabelHeightMetric = 1;

}  // namespace

KXLabel::KXLabel(QWidget *parent) : QLabel(parent)
{
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Design pixels, not scaled: the windows place their labels in plain pixels.
  resize(Theme().getMetric(kLabelWidthMetric), Theme().getMetric(kLabelHeightMetric));
  setFontQuality(KXFontQuality::FineAntialiasing);
  QLabel::setText(QString());
}

void KXLabel::setTextStyle(KXTextStyleKind kind)
{
  textStyle_ = kind;
  // The style gives family, weight and height; italic, underline and strike-out stay
  // the caller's, so that a link keeps its hover underline through a change of style.
  const QFont old = font();
  QFont styled = fontForStyle(kind);
  styled.setItalic(old.italic());
  styled.setUnderline(old.underline());
  styled.setStrikeOut(old.strikeOut());
  setFont(styled);
  setFontQuality(KXFontQuality::FineAntialiasing);
}

void KXLabel::setAutoSize(bool on)
{
  autoSize_ = on;
  fitToText();
}

void KXLabel::setText(const QString &text)
{
  QLabel::setText(text);
  fitToText();
}

void KXLabel::setFontQuality(KXFontQuality quality)
{
  QFont f = font();
  f.setStyleStrategy(quality == KXFontQuality::ClearType
                         ? QFont::PreferAntialias
                         : QFont::StyleStrategy(QFont::PreferAntialias | QFont::NoSubpixelAntialias));
  setFont(f);
}

KXFontQuality KXLabel::fontQuality() const
{
  return font().styleStrategy() & QFont::NoSubpixelAntialias ? KXFontQuality::FineAntialiasing
                                                             : KXFontQuality::ClearType;
}

void KXLabel::changeEvent(QEvent *event)
{
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange)
    fitToText();
}

void KXLabel::fitToText()
{
  if (!autoSize_)
    return;
  // The text's extent in the label's own font; a word-wrapped label keeps its width.
  if (wordWrap())
    resize(width(), heightForWidth(width()));
  else
    resize(sizeHint());
}

}  // namespace inkory
