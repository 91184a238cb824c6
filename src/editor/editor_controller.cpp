/*
 * Holds the tool state of the two toolbar groups (blur, colour fill and pixelate; rectangle,
 * circle and arrow) and feeds pointer drags into the Document's current layer. A drag runs
 * startLayer, then any number of updateLayer calls, then finishLayer or cancelDrag; the later
 * steps do nothing unless startLayer created currentLayer. State changes call the optional
 * stateChanged callback, and document changes also call requestRedraw. Each group remembers its
 * last tool, and switching one group on switches the other off.
 */
#include "editor/editor_controller.h"

#include "ui/theme.h"

namespace inkory {

namespace {

// Index 0 is the starting colour: the constructor applies it, and paletteIndex_ starts at 0.
constexpr KXColorKind kPalette[kPaletteSize] = {
    KXColorKind::Inkory,    KXColorKind::RedOrange,  KXColorKind::Pumpkin,
    KXColorKind::LimeGreen, KXColorKind::DodgerBlue, KXColorKind::Black,
};

// Returns the group minus the current tool, in group order. For example, {blur, color, pixelate}
// with color current gives {blur, pixelate}.
std::array<ActiveTool, 2> othersOf(const std::array<ActiveTool, 3>& group, ActiveTool current)
{
  std::array<ActiveTool, 2> out{atNone, atNone};
  std::size_t n = 0;
  for (ActiveTool t : group)
    if (t != current && n < out.size())
      out[n++] = t;
  return out;
}

}  // namespace

int glyphForTool(ActiveTool tool)
{
  switch (tool) {
  case atBlur:
    return kGlyphBlur;
  case atColor:
    return kGlyphFill;
  case atPixelate:
    return kGlyphPixelate;
  case atRect:
    return kGlyphRect;
  case atCircle:
    return kGlyphCircle;
  case atArrow:
    return kGlyphArrow;
  case atNone:
    break;
  }
  // Returns -1 for atNone, meaning no glyph.
  return -1;
}

EditorController::EditorController(Document& document, const KXTheme& theme) : document_(document), theme_(theme)
{
  document_.settings.drawColor = theme_.getColor(kPalette[0]);
}

void EditorController::changed()
{
  if (stateChanged)
    stateChanged();
}

void EditorController::redraw()
{
  if (requestRedraw)
    requestRedraw();
}

void EditorController::startLayer(QPoint p)
{
  // Before the first paint of an image there is no view scale to map through.
  if (activeTool_ == atNone || document_.viewScale() == 0)
    return;
  // dragStart stays in view coordinates; each move maps it through the document again.
  document_.dragStart = p;
  document_.dragging = true;
  // A second button pressed during a drag drops the first annotation.
  document_.currentLayer = LayerEx{LayerRect{}, activeTool_};
}

void EditorController::updateLayer(QPoint p)
{
  if (activeTool_ == atNone || !document_.currentLayer)
    return;
  const auto from = document_.mapToImage(document_.dragStart);
  const auto to = document_.mapToImage(p);
  // If either point cannot be mapped, the move is ignored and the rectangle keeps its last mapped
  // corners.
  if (!from || !to)
    return;
  document_.dragCurrent = p;
  // The corners are stored in drag order and not sorted, so a drag up and to the left gives a
  // reversed rectangle.
  document_.currentLayer->rect = LayerRect{from->x(), from->y(), to->x(), to->y()};
  redraw();
}

void EditorController::finishLayer(QPoint p)
{
  if (activeTool_ == atNone || !document_.currentLayer)
    return;
  document_.dragging = false;
  // A press and release at the same view point counts as a click: the layer is dropped, with no
  // change signal and no redraw.
  if (p == document_.dragStart) {
    document_.currentLayer.reset();
    return;
  }
  // Brings the working image up to date with the last move (also when the view has
  // not repainted since, or an undo dropped the flattened image during the drag),
  // appends the annotation and makes the working image the flattened one.
  document_.commitCurrentLayer();
  changed();
  redraw();
}

void EditorController::cancelDrag()
{
  document_.dragging = false;
  document_.currentLayer.reset();
  redraw();
}

void EditorController::undoLayer()
{
  if (document_.layers.empty())
    return;
  document_.undoneLayers.push_back(document_.layers.back());
  document_.layers.pop_back();
  // The flattened image still contains the removed layer, so it is dropped before the redraw.
  document_.dropBaseImage();
  document_.touch();
  changed();
  redraw();
}

void EditorController::filtersClick()
{
  // Turning on takes the group's remembered tool and turns the other group off. Turning off leaves
  // activeTool_ for updateToolCursor to clear.
  if (filtersOn_) {
    filtersOn_ = false;
    filtersDown_ = false;
  } else {
    filtersOn_ = true;
    filtersDown_ = true;
    activeTool_ = filterTool_;
    shapesOn_ = false;
    shapesDown_ = false;
  }
  updateToolCursor();
  changed();
}

void EditorController::shapesClick()
{
  if (shapesOn_) {
    shapesOn_ = false;
    shapesDown_ = false;
  } else {
    shapesOn_ = true;
    shapesDown_ = true;
    activeTool_ = shapeTool_;
    filtersOn_ = false;
    filtersDown_ = false;
  }
  updateToolCursor();
  changed();
}

void EditorController::updateToolCursor()
{
  // With no file name set, the cursors and the active tool keep their values.
  if (fileName_.isEmpty())
    return;
  if (shapesDown_ || filtersDown_) {
    drawCursor_ = ToolCursor::Cross;
    backgroundCursor_ = ToolCursor::Cross;
  } else {
    drawCursor_ = ToolCursor::HandPoint;
    backgroundCursor_ = ToolCursor::Default;
    // Neither button is down, so no tool draws.
    activeTool_ = atNone;
  }
  changed();
}

void EditorController::selectTool(ActiveTool tool, ActiveTool newFilterTool, ActiveTool newShapeTool)
{
  activeTool_ = tool;
  // A tool that belongs to neither group changes only activeTool_ and the remembered tools; the
  // buttons stay as they are.
  if (isShapeTool(tool)) {
    filtersDown_ = false;
    shapesDown_ = true;
    shapesGlyph_ = glyphForTool(tool);
  } else if (isRegionTool(tool)) {
    filtersDown_ = true;
    shapesDown_ = false;
    filtersGlyph_ = glyphForTool(tool);
  }
  filterTool_ = newFilterTool;
  shapeTool_ = newShapeTool;
  changed();
}

void EditorController::chooseToolItem(ActiveTool tool)
{
  // The chosen tool becomes its own group's remembered tool, and the other group keeps its tool.
  if (isShapeTool(tool))
    selectTool(tool, filterTool_, tool);
  else if (isRegionTool(tool))
    selectTool(tool, tool, shapeTool_);
}

std::array<ActiveTool, 2> EditorController::filtersMenuTools() const
{
  return othersOf({atBlur, atColor, atPixelate}, filterTool_);
}

std::array<ActiveTool, 2> EditorController::shapesMenuTools() const
{
  return othersOf({atRect, atCircle, atArrow}, shapeTool_);
}

void EditorController::selectColor(int paletteIndex)
{
  // An out-of-range index is ignored and the colour stays as it was.
  if (paletteIndex < 0 || paletteIndex >= kPaletteSize)
    return;
  paletteIndex_ = paletteIndex;
  document_.settings.drawColor = theme_.getColor(kPalette[paletteIndex]);
  changed();
}

void EditorController::selectStrokeSize(StrokeSize size)
{
  document_.settings.strokeSize = size;
  changed();
}

void EditorController::selectBlurDepth(BlurDepth depth)
{
  document_.settings.blurDepth = depth;
  changed();
}

void EditorController::setDocumentControlsEnabled(bool enabled)
{
  controlsEnabled_ = enabled;
  changed();
}

bool EditorController::handleShortcutKey(int key, Qt::KeyboardModifiers modifiers)
{
  switch (key) {
  case Qt::Key_C:
    // Without Ctrl the key returns false and reaches the menu. Ctrl+C is handled even when no copy
    // callback is set.
    if (!(modifiers & Qt::ControlModifier))
      return false;
    if (copyRequested)
      copyRequested();
    return true;
  case Qt::Key_Escape:
    cancelDrag();
    return true;
  case Qt::Key_A:
    // A and R are handled even while controls are disabled, so the menu never sees them.
    if (controlsEnabled_)
      shapesClick();
    return true;
  case Qt::Key_R:
    if (controlsEnabled_)
      filtersClick();
    return true;
  default:
    return false;
  }
}

}  // namespace inkory
