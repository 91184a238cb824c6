#pragma once
// KXLabel: a label that shows its text in one of the named text styles. Created 224 x 24
// (unscaled), left-top aligned, empty, without auto-size; setTextStyle applies a style's
// font. Owned by its parent widget; main thread only.
//
// Auto-size follows the text set through KXLabel::setText and every font change; text set
// through a QLabel pointer is shown but does not resize the label.

#include "ui/text_styles.h"

#include <QLabel>

namespace inkory {

// How a label's glyph edges are smoothed: grey-scale antialiasing, or the subpixel
// smoothing of the platform where it has one (as ClearType on Windows).
enum class KXFontQuality { FineAntialiasing, ClearType };

class KXLabel : public QLabel {
  Q_OBJECT

public:
  explicit KXLabel(QWidget *parent = nullptr);

  // Stores kind and applies its font (family, weight, scaled pixel height). The colour,
  // bold and underline are the caller's; calling it again with the same kind changes
  // nothing further.
  void setTextStyle(KXTextStyleKind kind);
  KXTextStyleKind textStyle() const { return textStyle_; }

  // Sizes the label to its text, as the windows' auto-size does; off at creation.
  void setAutoSize(bool on);
  bool autoSize() const { return autoSize_; }

  // Shows text and, with auto-size on, fits the label to it. Hides QLabel::setText.
  void setText(const QString &text);

  // Fine antialiasing at creation and after every setTextStyle.
  void setFontQuality(KXFontQuality quality);
  KXFontQuality fontQuality() const;

protected:
  void changeEvent(QEvent *event) override;

private:
  void fitToText();

  KXTextStyleKind textStyle_ = KXTextStyleKind::H1;
  bool autoSize_ = false;
};

}  // namespace inkory
