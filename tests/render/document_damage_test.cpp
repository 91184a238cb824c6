// Drag steps that rebuild only what changed, each checked against a full rebuild of the
// same state: the working image and the view picture must match pixel for pixel.

#include "render/document.h"

#include "render_fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace inkory {
namespace {

using testing::noiseImage;

QImage viewOf(QSize size)
{
  QImage v(size, QImage::Format_ARGB32);
  v.fill(0xFFFAFAFA);
  return v;
}

// "" when equal, else where they first differ.
std::string difference(const QImage& got, const QImage& want)
{
  if (got.size() != want.size())
    return "size differs";
  for (int y = 0; y < got.height(); ++y)
    for (int x = 0; x < got.width(); ++x)
      if (got.pixel(x, y) != want.pixel(x, y))
        return "first difference at " + std::to_string(x) + "," + std::to_string(y);
  return "";
}

// One state of a drag: the annotation as the pointer left it and the view points.
struct Step {
  LayerRect rect;
  QPoint from, to;  // the selection frame, in view pixels
};

class DamageTest : public ::testing::Test {
protected:
  // An image with alpha, so that the view blends it over the grey, shrunk into the view.
  void open(QSize image = {300, 200}, QSize viewSize = {160, 120})
  {
    doc.settings.drawColor = QColor(200, 0, 0, 180);
    doc.settings.fillColor = QColor(36, 36, 41);
    doc.settings.selectionColor = QColor(183, 73, 201);
    doc.openImage(noiseImage(image.width(), image.height(), 11, true));
    doc.settings.sizeFactor = 1;  // small blur and pixel blocks, so that steps stay quick
    view = viewOf(viewSize);
    doc.redraw(view);
  }
  void commit(ActiveTool tool, LayerRect r)
  {
    doc.currentLayer = LayerEx{r, tool};
    doc.dragging = true;
    doc.commitCurrentLayer();
    doc.redraw(view);
  }
  // A drag step as the editor makes it, drawn into the kept view picture.
  void step(ActiveTool tool, const Step& s)
  {
    if (!doc.currentLayer || doc.currentLayer->tool != tool)
      doc.currentLayer = LayerEx{s.rect, tool};
    doc.currentLayer->rect = s.rect;
    doc.dragging = true;
    doc.dragStart = s.from;
    doc.dragCurrent = s.to;
    doc.redraw(view);
  }
  // A second document in the same state, drawn from scratch into a fresh view.
  void expectSameAsFullRebuild(const std::string& what)
  {
    Document full(doc.settings);
    full.openImage(doc.image());
    full.settings = doc.settings;
    full.layers = doc.layers;
    QImage fresh = viewOf(view.size());
    full.redraw(fresh);  // the first paint gives the view scale
    full.currentLayer = doc.currentLayer;
    full.dragging = doc.dragging;
    full.dragStart = doc.dragStart;
    full.dragCurrent = doc.dragCurrent;
    fresh = viewOf(view.size());
    full.redraw(fresh);
    EXPECT_EQ(difference(doc.workImage(), full.workImage()), "") << what << ": working image";
    EXPECT_EQ(difference(doc.getBaseImage(), full.getBaseImage()), "") << what << ": flattened image";
    EXPECT_EQ(difference(view, fresh), "") << what << ": view";
  }
  void dragAndCompare(ActiveTool tool, const std::vector<Step>& steps, const char* label)
  {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      step(tool, steps[i]);
      expectSameAsFullRebuild(std::string(label) + ", step " + std::to_string(i));
    }
  }

  Document doc;
  QImage view;
};

TEST_F(DamageTest, DragAcrossTheImageAndBack)
{
  open();
  commit(atColor, {100, 60, 160, 120});
  const std::vector<Step> there = {
      {{10, 10, 40, 30}, {5, 10}, {25, 22}},     {{10, 10, 120, 90}, {5, 10}, {70, 55}},
      {{10, 10, 290, 190}, {5, 10}, {155, 107}}, {{10, 10, 310, 210}, {5, 10}, {170, 125}},  // past the edge
      {{10, 10, 150, 100}, {5, 10}, {85, 60}},   {{10, 10, 12, 11}, {5, 10}, {6, 11}},
      {{10, 10, 10, 10}, {5, 10}, {5, 10}},  // nothing drawn
  };
  for (const ActiveTool tool : {atRect, atCircle, atPixelate, atColor})
    dragAndCompare(tool, there, ("tool " + std::to_string(tool)).c_str());
}

TEST_F(DamageTest, HorizontalVerticalAndShortArrows)
{
  open();
  const std::vector<Step> steps = {
      {{20, 100, 250, 100}, {}, {}},  // horizontal: its box has no height
      {{250, 100, 20, 100}, {}, {}},  // and back, head on the left
      {{150, 20, 150, 180}, {}, {}},  // vertical: its box has no width
      {{150, 180, 150, 20}, {}, {}},
      {{150, 100, 153, 103}, {}, {}},  // shorter than its head: its arms reach behind it
      {{20, 20, 60, 20}, {}, {}},      // far away, so only the last reach clears them
      {{150, 100, 145, 100}, {}, {}},
      {{0, 199, 299, 199}, {}, {}},  // along the bottom edge
  };
  dragAndCompare(atArrow, steps, "arrow");
}

TEST_F(DamageTest, BlurWhoseReachCrossesThePreviousRectangle)
{
  open();
  commit(atRect, {60, 40, 140, 100});
  // Each rectangle overlaps the last: the blur must read flattened pixels there, not the
  // blur drawn by the previous step.
  const std::vector<Step> steps = {
      {{50, 30, 150, 110}, {27, 22}, {80, 65}}, {{90, 70, 190, 160}, {48, 43}, {101, 91}},
      {{70, 50, 130, 95}, {37, 32}, {69, 57}},  {{20, 20, 280, 180}, {11, 16}, {149, 102}},
      {{130, 90, 60, 40}, {69, 54}, {32, 27}},
  };
  dragAndCompare(atBlur, steps, "blur");
}

TEST_F(DamageTest, UndoRightAfterADrag)
{
  open();
  commit(atRect, {20, 20, 80, 60});
  step(atCircle, {{100, 50, 200, 150}, {}, {}});
  step(atCircle, {{100, 50, 220, 170}, {}, {}});
  doc.commitCurrentLayer();
  doc.redraw(view);
  expectSameAsFullRebuild("after the commit");
  // Undo as the editor does it, then the next paint and a new drag.
  doc.undoneLayers.push_back(doc.layers.back());
  doc.layers.pop_back();
  doc.dropBaseImage();
  doc.redraw(view);
  expectSameAsFullRebuild("after the undo");
  step(atArrow, {{250, 20, 30, 180}, {}, {}});
  expectSameAsFullRebuild("dragging after the undo");

  // An undo in the middle of a drag: the flattened image is rebuilt under the drag.
  doc.undoneLayers.push_back(doc.layers.back());
  doc.layers.pop_back();
  doc.dropBaseImage();
  step(atArrow, {{250, 20, 40, 170}, {}, {}});
  expectSameAsFullRebuild("undo during the drag");
}

TEST_F(DamageTest, ResizeOfTheViewDuringADrag)
{
  open();
  step(atPixelate, {{30, 30, 150, 120}, {16, 26}, {80, 74}});
  expectSameAsFullRebuild("before");
  view = viewOf({230, 90});  // the window grows wider and lower: a new picture
  step(atPixelate, {{30, 30, 170, 130}, {30, 13}, {100, 62}});
  expectSameAsFullRebuild("resized");
  step(atPixelate, {{30, 30, 100, 60}, {30, 13}, {60, 30}});
  expectSameAsFullRebuild("after the resize");
  view = viewOf({400, 300});  // larger than the image: scale 1
  step(atPixelate, {{30, 30, 120, 90}, {80, 80}, {170, 140}});
  expectSameAsFullRebuild("at scale 1");
  step(atPixelate, {{40, 30, 300, 200}, {80, 80}, {350, 250}});
  expectSameAsFullRebuild("at scale 1, grown");
}

TEST_F(DamageTest, SettingsChangedDuringADrag)
{
  // What the previous step drew reached as far as its pen then did; a thinner pen now
  // must still clear all of it.
  open();
  doc.settings.strokeSize = StrokeSize::Large;
  doc.settings.strokeLarge = 14;
  step(atRect, {{40, 40, 200, 150}, {}, {}});
  doc.settings.strokeSize = StrokeSize::Small;
  doc.settings.drawColor = QColor(20, 126, 251);
  step(atRect, {{40, 40, 201, 150}, {}, {}});
  expectSameAsFullRebuild("thinner pen");
  doc.settings.strokeSize = StrokeSize::Large;
  step(atRect, {{40, 40, 202, 151}, {}, {}});
  expectSameAsFullRebuild("thicker pen");
}

TEST_F(DamageTest, TheFrameGoesWhenTheDragEnds)
{
  open();
  step(atBlur, {{30, 30, 150, 120}, {16, 26}, {80, 74}});
  doc.commitCurrentLayer();
  doc.redraw(view);
  expectSameAsFullRebuild("committed");
  step(atColor, {{200, 20, 260, 90}, {106, 16}, {139, 54}});
  doc.currentLayer.reset();  // Esc
  doc.dragging = false;
  doc.redraw(view);
  expectSameAsFullRebuild("cancelled");
}

TEST_F(DamageTest, AViewWrittenByAnyoneElseIsDrawnWhole)
{
  open();
  step(atRect, {{30, 30, 150, 120}, {}, {}});
  view.setPixel(0, 0, qRgb(1, 2, 3));  // the surround, which a damage-only redraw skips
  view.setPixel(80, 60, qRgb(1, 2, 3));
  step(atRect, {{30, 30, 151, 121}, {}, {}});
  expectSameAsFullRebuild("after a foreign write");
}

TEST_F(DamageTest, ADragStepTouchesOnlyItsReach)
{
  // The flattened image is larger than the view, so that a step's damage is a small part.
  open({1200, 800}, {600, 400});
  step(atRect, {{100, 100, 300, 200}, {}, {}});
  const QRegion damage = [&] {
    doc.currentLayer->rect = LayerRect{100, 100, 310, 205};
    return doc.updateWorkImage();
  }();
  // Pen 8: the previous and the current rectangle widened by 4 and a pixel.
  EXPECT_EQ(damage.boundingRect(), QRect(QPoint(95, 95), QPoint(315, 210)));
  EXPECT_LT(damage.boundingRect().width() * damage.boundingRect().height(), 1200 * 800 / 10);
  // Nothing changed since: nothing to restore but the annotation's own reach.
  EXPECT_EQ(doc.updateWorkImage().boundingRect(), QRect(QPoint(95, 95), QPoint(315, 210)));
  doc.currentLayer.reset();
  EXPECT_EQ(doc.updateWorkImage().boundingRect(), QRect(QPoint(95, 95), QPoint(315, 210)));
  EXPECT_TRUE(doc.updateWorkImage().isEmpty());
  EXPECT_EQ(doc.workImage(), doc.getBaseImage());
}

}  // namespace
}  // namespace inkory
