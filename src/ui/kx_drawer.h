#pragma once
// KXDrawer: the themed look of an edit box (dark rounded field, grey text, white text from
// the selected line on, a translucent teal selection, the "Set file password" placeholder
// and a 2-pixel teal caret). The program has no edit box of its own, so nothing calls it;
// it is kept for the controls that will. Stateless; paints on the caller's thread into
// any QPainter (main thread for a widget, any thread for a QImage).

#include <QFont>
#include <QPoint>
#include <QSize>
#include <QStringList>

#include <cstdint>

class QPainter;

namespace inkory {

// What an edit box shows, as its control hands it to the drawer.
struct KXEditBoxState {
  // Bit 5 of the control's state set: the pointer is over the box or it has the focus.
  static constexpr std::uint32_t kOverBit = 1u << 5;

  QSize size;
  QFont font;
  QStringList lines;         // no line, or only empty ones: the placeholder shows
  int firstVisibleLine = 0;  // vertical scrolling, in lines
  int scrollX = 0;           // horizontal scrolling, in pixels
  int selectionLine = -1;    // the line that holds the selection; -1: none
  int selectionStart = 0;    // in characters of that line
  int selectionLength = 0;   // 0: none
  bool caretVisible = false;
  int caretLine = 0;
  int caretColumn = 0;  // in characters of the caret line
  std::uint32_t stateBits = 0;
};

class KXDrawer {
public:
  // The text's offset from the box's top-left corner, in pixels.
  static constexpr int kTextMarginX = 4;
  static constexpr int kTextMarginY = 2;

  // The box's field at `at`: KX (KXO with the over bit) under an antialiased rounded
  // rectangle of radius 3 in #2A2C2E.
  void drawEditBackground(QPainter &painter, QPoint at, const KXEditBoxState &box) const;
  // Background, the visible lines (or the placeholder), the selection and the caret, with
  // the box's top-left corner at the painter's origin.
  void drawEdit(QPainter &painter, const KXEditBoxState &box) const;
  // A 2-pixel #45E5D3 bar of one line's height at the caret, when it is visible.
  void drawCaret(QPainter &painter, const KXEditBoxState &box) const;

  // Where the caret bar's left edge falls and where the line's top is.
  QPoint caretPosition(const KXEditBoxState &box) const;
};

}  // namespace inkory
