// Pointer and key sequences on the real drawing view, and what they leave in the
// document: which buttons draw, when a drag is dropped, and how points are rounded.

#include "editor/draw_view.h"
#include "editor/image_file.h"
#include "editor/main_window.h"
#include "editor/pointer_point.h"
#include "editor/support/qt_app.h"
#include "editor/support/window_fixture.h"
#include "editor/toolbar_button.h"
#include "platform/screen_density.h"
#include "ui/theme.h"

#include <QAction>
#include <QEnterEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string_view>
#include <vector>

using namespace inkory;

namespace {

// A 300 x 200 document shown unscaled.
class ToolsPointerTest : public inkory::test::WindowFixture {
protected:
  // Opens a 300 x 200 grey picture and paints once, so the view has a scale and an offset. The
  // scale is required to be 1, so an image pixel maps to a view point by adding the offset alone.
  void SetUp() override
  {
    WindowFixture::SetUp();
    window->openImage(picture(QStringLiteral("shot.png"), 300, 200, qRgb(90, 90, 90)));
    paint();
    ASSERT_EQ(window->document().viewScale(), 1.0);
    offset = window->document().viewOffset();
  }

  QPoint offset;  // view point of the image's top-left pixel
};

TEST_F(ToolsPointerTest, ButtonSequencesOnTheView)
{
  // p/m/r: press, move, release; L/R: left or right button; e: Esc. Points are image
  // pixels; the view shows the image unscaled at `offset`.
  struct Step {
    char kind;
    Qt::MouseButton button;
    QPoint at;
  };
  const struct {
    const char* label;
    std::vector<Step> steps;
    // The rectangles the document must hold afterwards, in layer order; an empty list means
    // nothing was committed.
    std::vector<LayerRect> layers;
  } cases[] = {
      {"left drag",
       {{'p', Qt::LeftButton, {10, 10}}, {'m', {}, {60, 40}}, {'r', Qt::LeftButton, {60, 40}}},
       {{10, 10, 60, 40}}},
      {"right drag draws too",
       {{'p', Qt::RightButton, {10, 10}}, {'m', {}, {60, 40}}, {'r', Qt::RightButton, {60, 40}}},
       {{10, 10, 60, 40}}},
      {"the rectangle is the last move's, not the release's",
       {{'p', Qt::LeftButton, {10, 10}}, {'m', {}, {60, 40}}, {'r', Qt::LeftButton, {70, 45}}},
       {{10, 10, 60, 40}}},
      {"release elsewhere without a move commits an empty annotation",
       {{'p', Qt::LeftButton, {10, 10}}, {'r', Qt::LeftButton, {80, 50}}},
       {{0, 0, 0, 0}}},
      {"release at the press point makes nothing",
       {{'p', Qt::LeftButton, {10, 10}}, {'m', {}, {50, 50}}, {'r', Qt::LeftButton, {10, 10}}},
       {}},
      {"a second button restarts the drag at its press",
       {{'p', Qt::LeftButton, {10, 10}},
        {'m', {}, {50, 50}},
        {'p', Qt::RightButton, {100, 100}},
        {'m', {}, {150, 120}},
        {'r', Qt::LeftButton, {150, 120}},
        {'r', Qt::RightButton, {150, 120}}},
       {{100, 100, 150, 120}}},
      {"the second button released where it was pressed drops both",
       {{'p', Qt::LeftButton, {10, 10}},
        {'m', {}, {50, 50}},
        {'p', Qt::RightButton, {100, 100}},
        {'r', Qt::RightButton, {100, 100}},
        {'r', Qt::LeftButton, {120, 120}}},
       {}},
      {"Esc drops the drag",
       {{'p', Qt::LeftButton, {10, 10}}, {'m', {}, {50, 50}}, {'e', {}, {}}, {'r', Qt::LeftButton, {50, 50}}},
       {}},
      {"points beyond the image are kept",
       {{'p', Qt::LeftButton, {-20, 150}}, {'m', {}, {330, 260}}, {'r', Qt::LeftButton, {330, 260}}},
       {{-20, 150, 330, 260}}},
  };
  // Chosen once for all cases; between cases only the layers are undone, so the tool stays
  // selected.
  window->controller().shapesClick();  // Arrow
  DrawView* view = window->drawView();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Undoes every layer the previous case left, so each case starts from an empty document.
    while (!window->document().layers.empty())
      window->controller().undoLayer();
    // Tracks the buttons held down, so each hand-made move reports them as a real drag would.
    Qt::MouseButtons held;
    for (const Step& s : c.steps) {
      const QPoint at = s.at + offset;
      switch (s.kind) {
      case 'p':
        QTest::mousePress(view, s.button, {}, at);
        held |= s.button;
        break;
      case 'm': {
        // Built by hand so it carries the held buttons; Qt::NoButton because a move has no button
        // of its own.
        QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, held, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &move);
        break;
      }
      case 'r':
        QTest::mouseRelease(view, s.button, {}, at);
        held &= ~s.button;
        break;
      case 'e':
        QTest::keyClick(view, Qt::Key_Escape);
        break;
      }
    }
    std::vector<LayerRect> made;
    // Every committed layer must have been drawn with the Arrow tool, whichever button made it.
    for (const LayerEx& layer : window->document().layers) {
      made.push_back(layer.rect);
      EXPECT_EQ(layer.tool, atArrow);
    }
    EXPECT_EQ(made, c.layers);
    // After every case no layer is left open and no drag is in progress, not even after Esc or a
    // second press.
    EXPECT_FALSE(window->document().currentLayer);
    EXPECT_FALSE(window->document().dragging);
    // Undo is enabled exactly when the case committed a layer, including the empty one.
    EXPECT_EQ(window->findChild<QAction*>(QStringLiteral("Undo_mi"))->isEnabled(), !c.layers.empty());
  }
}

// pointerPoint rounds each coordinate of the event's position half to even: 2.5 goes to 2, 3.5 to
// 4, -0.5 to 0 and -1.5 to -2, while 7.49 and 7.51 round to the nearest whole number.
TEST(PointerPoint, FractionalPositionsRoundHalfToEven)
{
  const struct {
    QPointF at;
    QPoint expected;
  } cases[] = {
      {{2.5, 3.5}, {2, 4}}, {{0.5, -0.5}, {0, 0}}, {{1.5, -1.5}, {2, -2}}, {{7.49, 7.51}, {7, 8}}, {{10, 20}, {10, 20}},
  };
  for (const auto& c : cases) {
    const QMouseEvent event(QEvent::MouseButtonPress, c.at, c.at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    EXPECT_EQ(pointerPoint(&event), c.expected) << c.at.x() << "," << c.at.y();
  }
}

TEST_F(ToolsPointerTest, AToolItemChangesTheCursorOnlyWhenThePointerNextEnters)
{
  DrawView* view = window->drawView();
  // Two clicks on Shapes turn the mode on and then off again, leaving no mode set.
  window->controller().shapesClick();
  window->controller().shapesClick();  // both modes off: the hand
  ASSERT_EQ(view->cursor().shape(), Qt::PointingHandCursor);

  // The item changes the active tool at once, but the cursor stays the hand until the next enter
  // event.
  window->findChild<QAction*>(QStringLiteral("Blur_mi"))->trigger();
  EXPECT_EQ(window->controller().activeTool(), atBlur);
  EXPECT_EQ(view->cursor().shape(), Qt::PointingHandCursor);

  // A hand-made enter at view point (5, 5) is what makes the view switch its cursor to the tool's
  // cross.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), view->mapToGlobal(QPointF(5, 5)));
  QCoreApplication::sendEvent(view, &enter);
  EXPECT_EQ(view->cursor().shape(), Qt::CrossCursor);
  EXPECT_EQ(window->controller().activeTool(), atBlur);

  // The tool item drew on without a mode flag: a blur over the image's middle.
  QTest::mousePress(view, Qt::LeftButton, {}, offset + QPoint(100, 50));
  // The move reports the left button as held, so the view treats it as a drag from (100, 50) to
  // (200, 150) in image pixels.
  QMouseEvent move(QEvent::MouseMove, offset + QPoint(200, 150), view->mapToGlobal(offset + QPoint(200, 150)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(view, &move);
  QTest::mouseRelease(view, Qt::LeftButton, {}, offset + QPoint(200, 150));
  // One blur layer shows that choosing the item alone is enough to draw, with no shapes mode set.
  ASSERT_EQ(window->document().layers.size(), 1u);
  EXPECT_EQ(window->document().layers[0].tool, atBlur);
}

}  // namespace

namespace {

// Triggering a chosen item a second time must leave it checked, and every other item of its group
// unchecked.
TEST_F(ToolsPointerTest, ChoosingTheCheckedItemAgainKeepsItTheOnlyCheckedOne)
{
  const struct {
    const char* item;
    std::vector<const char*> group;
  } cases[] = {
      {"StrokeSize2_mi", {"StrokeSize1_mi", "StrokeSize2_mi", "StrokeSize3_mi"}},
      {"BlurRadius3_mi", {"BlurRadius1_mi", "BlurRadius2_mi", "BlurRadius3_mi"}},
      {"Pumpkin_mi", {"Inkory_mi", "RedOrange_mi", "Pumpkin_mi", "LimeGreen_mi", "DodgerBlue_mi", "Black_mi"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    auto* chosen = window->findChild<QAction*>(QLatin1String(c.item));
    ASSERT_NE(chosen, nullptr);
    chosen->trigger();
    chosen->trigger();  // a checkable item would uncheck itself here
    for (const char* name : c.group)
      EXPECT_EQ(window->findChild<QAction*>(QLatin1String(name))->isChecked(), std::string_view(name) == c.item)
          << name;
  }
  // The choices reach the document: the second stroke size gives width 8, the third blur radius
  // High, and Pumpkin is index 2 in the palette order listed above.
  EXPECT_EQ(window->document().settings.strokeWidth(), 8);
  EXPECT_EQ(window->document().settings.blurDepth, BlurDepth::High);
  EXPECT_EQ(window->controller().paletteIndex(), 2);
}

}  // namespace

namespace {

TEST_F(ToolsPointerTest, ADropDownThatClosesEndsThePressOfItsButton)
{
  ToolbarButton* filters = window->button(ToolbarButtonId::Filters);
  auto* menu = window->findChild<QMenu*>(QStringLiteral("Filters_pm"));
  ASSERT_NE(menu, nullptr);
  // A press on the arrow part opens the drop-down, which then takes the release.
  QTest::mousePress(filters, Qt::LeftButton, {}, QPoint(filters->width() - 3, filters->height() / 2));
  ASSERT_TRUE(menu->isVisible());
  // The press flag stays set while the menu is open, because the release goes to the menu and not
  // to the button.
  EXPECT_TRUE(window->toolbarFlags().pressed(ToolbarButtonId::Filters));
  menu->findChild<QAction*>(QStringLiteral("Blur_mi"))->trigger();
  menu->hide();
  // Closing the menu must clear both the press and any hover of Filters, even though the button
  // never received a release.
  EXPECT_FALSE(window->toolbarFlags().pressed(ToolbarButtonId::Filters));
  EXPECT_FALSE(window->toolbarFlags().hover(ToolbarButtonId::Filters));
}

}  // namespace
