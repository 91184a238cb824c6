#include "editor/editor_controller.h"
#include "editor/theme_settings.h"
#include "platform/screen_density.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace inkory;

namespace {

// A document whose view has been painted once, so pointer points map to the image.
// Image 400 x 200 in a 240 x 100 view: scale 0.5, offset (20, 0).
class ControllerTest : public ::testing::Test {
protected:
  ControllerTest() : document(editorSettingsFromTheme(theme())), controller(document, theme()) {}

  static KXTheme& theme()
  {
    Theme().setScreenDensity(std::make_shared<FixedScreenDensity>(96));
    return Theme();
  }

  void openAndPaint(QSize image = {400, 200}, QSize view = {240, 100})
  {
    QImage picture(image, QImage::Format_ARGB32);
    picture.fill(qRgb(200, 200, 200));
    document.openImage(picture);
    controller.setFileName(QStringLiteral("/tmp/picture.png"));
    controller.setDocumentControlsEnabled(true);
    paint(view);
  }

  void paint(QSize view = {240, 100})
  {
    QImage v(view, QImage::Format_ARGB32);
    v.fill(Qt::white);
    document.redraw(v);
  }

  void drag(QPoint from, QPoint to)
  {
    controller.startLayer(from);
    controller.updateLayer((from + to) / 2);
    controller.updateLayer(to);
    controller.finishLayer(to);
  }

  Document document;
  EditorController controller;
};

TEST_F(ControllerTest, DragMapsViewPointsThroughScaleAndOffset)
{
  openAndPaint();
  controller.shapesClick();
  controller.startLayer({100, 100});
  controller.updateLayer({40, 60});
  controller.finishLayer({41, 61});  // the release point only decides commit or drop
  ASSERT_EQ(document.layers.size(), 1u);
  EXPECT_EQ(document.layers[0].rect, (LayerRect{160, 200, 40, 120}));
  EXPECT_EQ(document.layers[0].tool, atArrow);
}

TEST_F(ControllerTest, PointerMappingRoundsHalvesToEven)
{
  // Image 500 x 250 in a 400 x 200 view: scale 0.8, offset (0, 0).
  openAndPaint({500, 250}, {400, 200});
  ASSERT_DOUBLE_EQ(document.viewScale(), 0.8);
  controller.shapesClick();
  const struct {
    int view;
    int image;
  } cases[] = {{2, 2}, {6, 8}, {10, 12}, {14, 18}, {1, 1}, {3, 4}, {0, 0}, {-2, -2}, {-6, -8}};
  for (const auto& c : cases) {
    controller.startLayer({c.view, c.view});
    controller.updateLayer({c.view + 40, c.view + 40});
    ASSERT_TRUE(document.currentLayer);
    EXPECT_EQ(document.currentLayer->rect.left, c.image) << c.view;
    EXPECT_EQ(document.currentLayer->rect.top, c.image) << c.view;
    controller.cancelDrag();
  }
}

TEST_F(ControllerTest, ModeAndKeySequencesDecideWhatADragMakes)
{
  const struct {
    const char* script;
    const char* layers;  // tools of the committed annotations, in order (F/S click
                         // Filters/Shapes, A/R keys, d drag, U undo, b/p/r/c/a tool items)
    ActiveTool active;
    bool filtersDown, shapesDown;
  } cases[] = {
      {"d", "", atNone, false, false},         // no mode: a drag draws nothing
      {"Fd", "5", atColor, true, false},       // Filters turns Fill on
      {"Sd", "3", atArrow, false, true},       // Shapes turns Arrow on
      {"SRd", "5", atColor, true, false},      // R switches to Filters
      {"SRRd", "", atNone, false, false},      // R again turns it off
      {"AAd", "", atNone, false, false},       // A twice: Shapes off
      {"Fbd", "4", atBlur, true, false},       // Blur item
      {"Srdcd", "12", atCircle, false, true},  // Rect then Circle
      {"Fpdad", "63", atArrow, false, true},   // Pixelate, then Arrow item
      {"SdFdU", "3", atColor, true, false},    // undo takes the fill off
      {"SddUUU", "", atArrow, false, true},    // more undos than layers
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Document doc(editorSettingsFromTheme(theme()));
    EditorController ctl(doc, theme());
    QImage picture(400, 200, QImage::Format_ARGB32);
    picture.fill(Qt::gray);
    doc.openImage(picture);
    ctl.setFileName(QStringLiteral("/x.png"));
    ctl.setDocumentControlsEnabled(true);
    QImage view(240, 100, QImage::Format_ARGB32);
    doc.redraw(view);
    for (char step : std::string(c.script)) {
      switch (step) {
      case 'F':
        ctl.filtersClick();
        break;
      case 'S':
        ctl.shapesClick();
        break;
      case 'A':
        ctl.handleShortcutKey(Qt::Key_A, Qt::ControlModifier);
        break;
      case 'R':
        ctl.handleShortcutKey(Qt::Key_R, Qt::NoModifier);
        break;
      case 'd':
        ctl.startLayer({40, 20});
        ctl.updateLayer({120, 80});
        ctl.finishLayer({120, 80});
        break;
      case 'U':
        ctl.undoLayer();
        break;
      case 'b':
        ctl.chooseToolItem(atBlur);
        break;
      case 'p':
        ctl.chooseToolItem(atPixelate);
        break;
      case 'r':
        ctl.chooseToolItem(atRect);
        break;
      case 'c':
        ctl.chooseToolItem(atCircle);
        break;
      case 'a':
        ctl.chooseToolItem(atArrow);
        break;
      default:
        break;
      }
    }
    std::string made;
    for (const LayerEx& l : doc.layers)
      made += char('0' + l.tool);
    EXPECT_EQ(made, c.layers);
    EXPECT_EQ(ctl.activeTool(), c.active);
    EXPECT_EQ(ctl.filtersDown(), c.filtersDown);
    EXPECT_EQ(ctl.shapesDown(), c.shapesDown);
    EXPECT_EQ(ctl.undoEnabled(), !doc.layers.empty());
    EXPECT_FALSE(ctl.redoEnabled());
  }
}

TEST_F(ControllerTest, KeysBeforeADocumentChangeNothing)
{
  // No image, no file: A and R are consumed but the buttons are disabled.
  EXPECT_TRUE(controller.handleShortcutKey(Qt::Key_A, Qt::NoModifier));
  EXPECT_TRUE(controller.handleShortcutKey(Qt::Key_R, Qt::AltModifier));
  EXPECT_FALSE(controller.shapesOn());
  EXPECT_FALSE(controller.filtersOn());
  EXPECT_EQ(controller.activeTool(), atNone);
  controller.startLayer({10, 10});
  EXPECT_FALSE(document.currentLayer);

  // Ctrl+C copies (with any other modifier), plain C is not ours.
  int copies = 0;
  controller.copyRequested = [&] { ++copies; };
  EXPECT_TRUE(controller.handleShortcutKey(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier));
  EXPECT_FALSE(controller.handleShortcutKey(Qt::Key_C, Qt::NoModifier));
  EXPECT_FALSE(controller.handleShortcutKey(Qt::Key_Z, Qt::ControlModifier));
  EXPECT_EQ(copies, 1);
}

TEST_F(ControllerTest, ReleaseAtThePressPointOrEscMakesNothing)
{
  openAndPaint();
  controller.filtersClick();
  const QImage before = document.baseImage();

  controller.startLayer({50, 50});
  controller.updateLayer({90, 70});
  controller.finishLayer({50, 50});
  EXPECT_TRUE(document.layers.empty());
  EXPECT_FALSE(document.currentLayer);
  EXPECT_FALSE(controller.undoEnabled());

  controller.startLayer({50, 50});
  controller.updateLayer({90, 70});
  paint();
  EXPECT_NE(document.workImage(), before);  // the fill shows while dragging
  EXPECT_TRUE(controller.handleShortcutKey(Qt::Key_Escape, Qt::ShiftModifier));
  EXPECT_FALSE(document.currentLayer);
  EXPECT_FALSE(document.dragging);
  controller.finishLayer({90, 70});
  EXPECT_TRUE(document.layers.empty());
  EXPECT_EQ(document.baseImage(), before);
  paint();
  EXPECT_EQ(document.workImage(), before);
}

TEST_F(ControllerTest, CommitAndUndoMoveTheRevisionOnAndRebuildTheFlattenedImage)
{
  openAndPaint();
  const QImage plain = document.baseImage();
  controller.filtersClick();  // Fill

  std::uint64_t revision = document.revision();
  drag({40, 20}, {80, 60});
  EXPECT_GT(document.revision(), revision);
  const QImage oneFill = document.baseImage();
  EXPECT_EQ(oneFill.pixel(100, 80), document.settings.fillColor.rgb());

  // Committed before the view repainted: the last move still lands in the flattened image.
  controller.startLayer({140, 20});
  controller.updateLayer({180, 60});
  controller.finishLayer({181, 61});
  EXPECT_EQ(document.baseImage().pixel(300, 80), document.settings.fillColor.rgb());

  revision = document.revision();
  controller.undoLayer();
  EXPECT_GT(document.revision(), revision);
  EXPECT_TRUE(document.baseImage().isNull());  // rebuilt at the next paint
  ASSERT_EQ(document.undoneLayers.size(), 1u);
  paint();
  EXPECT_EQ(document.baseImage(), oneFill);

  controller.undoLayer();
  paint();
  EXPECT_EQ(document.baseImage(), plain);
  EXPECT_FALSE(controller.undoEnabled());
  revision = document.revision();
  controller.undoLayer();  // nothing left: nothing changes
  EXPECT_EQ(document.revision(), revision);
}

TEST_F(ControllerTest, UndoDuringADragStillCommitsOntoARebuiltImage)
{
  openAndPaint();
  controller.filtersClick();
  drag({40, 20}, {80, 60});
  controller.startLayer({140, 20});
  controller.updateLayer({180, 60});
  controller.undoLayer();  // drops the flattened image while the drag goes on
  EXPECT_TRUE(document.currentLayer);
  controller.finishLayer({180, 60});
  ASSERT_EQ(document.layers.size(), 1u);
  const QRgb fill = document.settings.fillColor.rgb();
  EXPECT_EQ(document.baseImage().pixel(300, 80), fill);  // the new one
  EXPECT_NE(document.baseImage().pixel(100, 80), fill);  // the undone one is gone
}

TEST_F(ControllerTest, APressBeforeTheFirstPaintIsIgnored)
{
  QImage picture(400, 200, QImage::Format_ARGB32);
  picture.fill(Qt::gray);
  document.openImage(picture);
  controller.setFileName(QStringLiteral("/x.png"));
  controller.setDocumentControlsEnabled(true);
  controller.shapesClick();
  controller.startLayer({10, 10});
  controller.updateLayer({50, 50});
  controller.finishLayer({50, 50});
  EXPECT_TRUE(document.layers.empty());
}

TEST_F(ControllerTest, SelectToolSetsButtonsGlyphsAndDropDowns)
{
  openAndPaint();
  EXPECT_EQ(controller.filtersGlyph(), kGlyphFill);
  EXPECT_EQ(controller.shapesGlyph(), kGlyphArrow);
  EXPECT_EQ(controller.filtersMenuTools(), (std::array<ActiveTool, 2>{atBlur, atPixelate}));
  EXPECT_EQ(controller.shapesMenuTools(), (std::array<ActiveTool, 2>{atRect, atCircle}));

  const struct {
    ActiveTool item;
    bool filtersDown, shapesDown;
    int filtersGlyph, shapesGlyph;
    std::array<ActiveTool, 2> filtersMenu, shapesMenu;
  } steps[] = {
      {atBlur, true, false, kGlyphBlur, kGlyphArrow, {atColor, atPixelate}, {atRect, atCircle}},
      {atRect, false, true, kGlyphBlur, kGlyphRect, {atColor, atPixelate}, {atCircle, atArrow}},
      {atPixelate, true, false, kGlyphPixelate, kGlyphRect, {atBlur, atColor}, {atCircle, atArrow}},
      {atCircle, false, true, kGlyphPixelate, kGlyphCircle, {atBlur, atColor}, {atRect, atArrow}},
  };
  for (const auto& s : steps) {
    controller.chooseToolItem(s.item);
    SCOPED_TRACE(s.item);
    EXPECT_EQ(controller.activeTool(), s.item);
    EXPECT_EQ(controller.filtersDown(), s.filtersDown);
    EXPECT_EQ(controller.shapesDown(), s.shapesDown);
    EXPECT_EQ(controller.filtersGlyph(), s.filtersGlyph);
    EXPECT_EQ(controller.shapesGlyph(), s.shapesGlyph);
    EXPECT_EQ(controller.filtersMenuTools(), s.filtersMenu);
    EXPECT_EQ(controller.shapesMenuTools(), s.shapesMenu);
    // Tool items never touch the mode flags.
    EXPECT_FALSE(controller.filtersOn());
    EXPECT_FALSE(controller.shapesOn());
  }
  // With Circle chosen from the menu, Shapes is down but its flag is off: a click turns
  // it on (not off) and starts the circle.
  controller.shapesClick();
  EXPECT_TRUE(controller.shapesOn());
  EXPECT_EQ(controller.activeTool(), atCircle);
}

TEST_F(ControllerTest, CursorFollowsTheButtonsOnceAFileIsNamed)
{
  controller.updateToolCursor();  // no file name yet: nothing changes
  EXPECT_EQ(controller.drawCursor(), ToolCursor::Default);

  openAndPaint();
  controller.shapesClick();
  EXPECT_EQ(controller.drawCursor(), ToolCursor::Cross);
  EXPECT_EQ(controller.backgroundCursor(), ToolCursor::Cross);
  controller.shapesClick();
  EXPECT_EQ(controller.drawCursor(), ToolCursor::HandPoint);
  EXPECT_EQ(controller.backgroundCursor(), ToolCursor::Default);
  EXPECT_EQ(controller.activeTool(), atNone);
  drag({10, 10}, {60, 60});
  EXPECT_TRUE(document.layers.empty());
}

TEST_F(ControllerTest, PaletteStrokeAndDepthApplyToTheNextRender)
{
  openAndPaint();
  const QColor palette[] = {QColor(0xB7, 0x49, 0xC9), QColor(0xFC, 0x41, 0x3A), QColor(0xFA, 0x8F, 0x1E),
                            QColor(0x3C, 0xD6, 0x51), QColor(0x14, 0x7E, 0xFB), QColor(0x24, 0x24, 0x29)};
  EXPECT_EQ(document.settings.drawColor, palette[0]);
  for (int i = 0; i < kPaletteSize; ++i) {
    controller.selectColor(i);
    EXPECT_EQ(controller.paletteIndex(), i);
    EXPECT_EQ(document.settings.drawColor, palette[i]);
  }
  controller.selectStrokeSize(StrokeSize::Large);
  EXPECT_EQ(document.settings.strokeWidth(), 12);
  controller.selectBlurDepth(BlurDepth::High);
  EXPECT_EQ(document.settings.blurRadius(), 50 * document.settings.sizeFactor);

  // An annotation drawn before the change takes the new colour when the flattened image
  // is rebuilt after an undo.
  controller.selectColor(0);
  controller.chooseToolItem(atRect);
  drag({40, 20}, {120, 80});
  drag({140, 20}, {200, 80});
  controller.selectColor(4);
  controller.undoLayer();
  paint();
  EXPECT_EQ(document.baseImage().pixel(40, 100), palette[4].rgb());
}

}  // namespace
