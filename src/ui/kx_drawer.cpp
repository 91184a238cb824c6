/*
 * Paints an edit box from a KXEditBoxState snapshot, with no state of its own between calls.
 * drawEdit paints the rounded field into an offscreen image first. It then draws the visible
 * lines, or the placeholder, clipped to the box, and highlights the selection on its single line.
 * Last comes the caret, which caretPosition places with the same margins, scrolling and font
 * metrics the text uses.
 */
#include "ui/kx_drawer.h"

#include "ui/text_styles.h"
#include "ui/theme.h"

#include <QColor>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace inkory {

namespace {

const QColor kField(0x2A, 0x2C, 0x2E);
const QColor kText(0xAB, 0xB2, 0xB2);
const QColor kSelectedText(0xFA, 0xFF, 0xFE);
// An alpha of 97 lets the text drawn before the highlight show through it.
const QColor kSelection(0x20, 0xA9, 0xBC, 97);
const QColor kCaret(0x45, 0xE5, 0xD3);
constexpr int kCaretWidth = 2;
constexpr double kRadius = 3.0;

// A box whose lines are all empty strings counts as empty and shows the placeholder.
bool isEmpty(const QStringList &lines)
{
  for (const QString &line : lines)
    if (!line.isEmpty())
      return false;
  return true;
}

int lineTop(const KXEditBoxState &box, int line, int lineHeight)
{
  return KXDrawer::kTextMarginY + (line - box.firstVisibleLine) * lineHeight;
}

}  // namespace

void KXDrawer::drawEditBackground(QPainter &painter, QPoint at, const KXEditBoxState &box) const
{
  // An empty size paints no field.
  if (box.size.isEmpty())
    return;
  // The image is filled with the theme colour, so the corners outside the rounded rectangle keep
  // it when drawn at `at`.
  QImage field(box.size, QImage::Format_ARGB32_Premultiplied);
  field.fill(Theme().getColor(box.stateBits & KXEditBoxState::kOverBit ? KXColorKind::KXO : KXColorKind::KX));
  QPainter p(&field);
  p.setRenderHint(QPainter::Antialiasing);
  // The corners lie on the centres of the outer pixels, so the border row is half covered.
  QPainterPath path;
  path.addRoundedRect(QRectF(0.5, 0.5, box.size.width() - 1, box.size.height() - 1), kRadius, kRadius);
  p.fillPath(path, kField);
  p.end();
  painter.drawImage(at, field);
}

void KXDrawer::drawEdit(QPainter &painter, const KXEditBoxState &box) const
{
  drawEditBackground(painter, QPoint(0, 0), box);
  painter.save();
  painter.setClipRect(QRect(QPoint(0, 0), box.size));
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(box.font);
  const QFontMetrics metrics(box.font);
  const int lineHeight = metrics.height();
  // Horizontal scrolling moves every line, the placeholder and the selection left by scrollX
  // pixels.
  const int left = kTextMarginX - box.scrollX;

  if (isEmpty(box.lines)) {
    painter.setPen(kText);
    painter.drawText(QPoint(left, kTextMarginY + metrics.ascent()), passwordstr());
  } else {
    const bool selection = box.selectionLine >= 0 && box.selectionLength > 0;
    for (int i = std::max(0, box.firstVisibleLine); i < box.lines.size(); ++i) {
      const int top = lineTop(box, i, lineHeight);
      // Lines are laid out top-down, so the first one starting below the box ends the loop.
      if (top >= box.size.height())
        break;
      // Once the selected line is reached the text stays white to the end of the box.
      painter.setPen(selection && i >= box.selectionLine ? kSelectedText : kText);
      const QString &line = box.lines[i];
      painter.drawText(QPoint(left, top + metrics.ascent()), line);
      if (selection && i == box.selectionLine) {
        const int from = std::clamp(box.selectionStart, 0, static_cast<int>(line.size()));
        // Clamping keeps the span inside the line and never reversed. In "abcdef", start 4 and
        // length 5 give from 4 and to 6.
        const int to = std::clamp(box.selectionStart + box.selectionLength, from, static_cast<int>(line.size()));
        const int x0 = left + metrics.horizontalAdvance(line.left(from));
        const int x1 = left + metrics.horizontalAdvance(line.left(to));
        painter.fillRect(QRect(x0, top, x1 - x0, lineHeight), kSelection);
      }
    }
  }
  painter.restore();
  // The caret is drawn after restore, so the clip no longer applies to it.
  drawCaret(painter, box);
}

QPoint KXDrawer::caretPosition(const KXEditBoxState &box) const
{
  const QFontMetrics metrics(box.font);
  // A caret line outside the lines uses an empty text, so x falls at the margin minus scrollX.
  const QString line = box.caretLine >= 0 && box.caretLine < box.lines.size() ? box.lines[box.caretLine] : QString();
  const int column = std::clamp(box.caretColumn, 0, static_cast<int>(line.size()));
  return QPoint(kTextMarginX - box.scrollX + metrics.horizontalAdvance(line.left(column)),
                lineTop(box, box.caretLine, metrics.height()));
}

void KXDrawer::drawCaret(QPainter &painter, const KXEditBoxState &box) const
{
  if (!box.caretVisible)
    return;
  const QPoint at = caretPosition(box);
  // The bar spans one full line height from the line's top.
  painter.fillRect(QRect(at, QSize(kCaretWidth, QFontMetrics(box.font).height())), kCaret);
}

}  // namespace inkory
