#pragma once
// What the user's pointer, keys and menu choices do to the document: the tool modes
// of the two toolbar buttons, starting, dragging, committing and dropping an
// annotation, undo, the palette, stroke sizes and blur depths. Plain state that the
// main window mirrors onto its widgets, so tests drive it without a display.

#include "render/annotation.h"
#include "render/document.h"

#include <QPoint>
#include <QString>
#include <Qt>

#include <array>
#include <functional>

namespace inkory {

class KXTheme;

enum class ToolCursor { Default, Cross, HandPoint };

// Glyph indexes of the toolbar's picture list.
inline constexpr int kGlyphBlur = 0;
inline constexpr int kGlyphFill = 1;
inline constexpr int kGlyphPixelate = 2;
inline constexpr int kGlyphRect = 3;
inline constexpr int kGlyphCircle = 4;
inline constexpr int kGlyphArrow = 5;
inline constexpr int kGlyphSave = 6;

// Palette colours in menu order.
inline constexpr int kPaletteSize = 6;

// The glyph that shows a tool on its button.
int glyphForTool(ActiveTool tool);

class EditorController {
public:
  EditorController(Document& document, const KXTheme& theme);

  // --- pointer on the drawing view ---------------------------------------------------
  void startLayer(QPoint p);
  void updateLayer(QPoint p);
  void finishLayer(QPoint p);
  // The pointer entered the drawing view or its background.
  void updateToolCursor();

  // --- keys, before the main menu sees them ---------------------------------------------
  // True when the key was handled (and must not reach the menu).
  bool handleShortcutKey(int key, Qt::KeyboardModifiers modifiers);
  void cancelDrag();

  // --- commands --------------------------------------------------------------------------
  void undoLayer();
  void filtersClick();
  void shapesClick();
  // A tool item of a drop-down menu: the tool, and what it makes the group's tool.
  void selectTool(ActiveTool tool, ActiveTool newFilterTool, ActiveTool newShapeTool);
  void chooseToolItem(ActiveTool tool);
  // The two tools a drop-down offers: its group without the group's current tool.
  std::array<ActiveTool, 2> filtersMenuTools() const;
  std::array<ActiveTool, 2> shapesMenuTools() const;
  void selectColor(int paletteIndex);
  void selectStrokeSize(StrokeSize size);
  void selectBlurDepth(BlurDepth depth);

  // A document was opened (buttons enabled) or an unsupported file refused (disabled).
  void setDocumentControlsEnabled(bool enabled);
  void setFileName(const QString& fileName) { fileName_ = fileName; }
  const QString& fileName() const { return fileName_; }

  // --- state the window mirrors -----------------------------------------------------------
  ActiveTool activeTool() const { return activeTool_; }
  ActiveTool filterTool() const { return filterTool_; }
  ActiveTool shapeTool() const { return shapeTool_; }
  bool filtersOn() const { return filtersOn_; }
  bool shapesOn() const { return shapesOn_; }
  bool filtersDown() const { return filtersDown_; }
  bool shapesDown() const { return shapesDown_; }
  int filtersGlyph() const { return filtersGlyph_; }
  int shapesGlyph() const { return shapesGlyph_; }
  bool documentControlsEnabled() const { return controlsEnabled_; }
  ToolCursor drawCursor() const { return drawCursor_; }
  ToolCursor backgroundCursor() const { return backgroundCursor_; }
  int paletteIndex() const { return paletteIndex_; }
  bool undoEnabled() const { return !document_.layers.empty(); }
  bool redoEnabled() const { return false; }  // redo has no behaviour

  // The view must discard its picture and repaint.
  std::function<void()> requestRedraw;
  // Something the window mirrors changed.
  std::function<void()> stateChanged;
  // Ctrl+C: copy the flattened image.
  std::function<void()> copyRequested;

private:
  void changed();
  void redraw();

  Document& document_;
  const KXTheme& theme_;
  QString fileName_;
  ActiveTool activeTool_ = atNone;
  ActiveTool filterTool_ = atColor;
  ActiveTool shapeTool_ = atArrow;
  bool filtersOn_ = false;
  bool shapesOn_ = false;
  bool filtersDown_ = false;
  bool shapesDown_ = false;
  int filtersGlyph_ = kGlyphFill;
  int shapesGlyph_ = kGlyphArrow;
  bool controlsEnabled_ = false;
  ToolCursor drawCursor_ = ToolCursor::Default;
  ToolCursor backgroundCursor_ = ToolCursor::Default;
  int paletteIndex_ = 0;
};

}  // namespace inkory
