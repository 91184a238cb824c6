// The drawing view keeps its picture between paints, so that the document draws only what
// a drag step changed; what it shows must still be what a redraw from scratch shows.

#include "editor/draw_view.h"
#include "editor/support/qt_app.h"
#include "render/document.h"

#include <QImage>

#include <gtest/gtest.h>

#include <memory>

namespace inkory {
namespace {

QImage noise(int w, int h)
{
  QImage img(w, h, QImage::Format_ARGB32);
  std::uint32_t s = 7;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      img.setPixel(x, y, qRgba(s >> 24, (s >> 16) & 0xFF, (s >> 8) & 0xFF, 128 + ((s >> 4) & 0x7F)));
    }
  return img;
}

class DrawViewTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    test::ensureQtApp();
    doc.settings.drawColor = QColor(200, 0, 0);
    doc.settings.selectionColor = QColor(183, 73, 201);
    doc.openImage(noise(300, 200));
    doc.settings.sizeFactor = 1;
    view = std::make_unique<DrawView>(doc);
    view->setBackground(QColor(0xFA, 0xFA, 0xFA));
    view->setShowsDocument(true);
    view->resize(160, 120);
    view->grab();
  }
  void dragTo(ActiveTool tool, LayerRect r, QPoint from, QPoint to)
  {
    doc.currentLayer = LayerEx{r, tool};
    doc.dragging = true;
    doc.dragStart = from;
    doc.dragCurrent = to;
    view->discardPicture();
    view->grab();
  }
  // A copy of the document drawn from scratch into a new picture of the view's size.
  QImage fromScratch() const
  {
    Document copy = doc;
    QImage fresh(view->size(), QImage::Format_ARGB32);
    fresh.fill(Qt::black);
    copy.redraw(fresh);
    return fresh;
  }

  Document doc;
  std::unique_ptr<DrawView> view;  // made once the application exists
};

TEST_F(DrawViewTest, DragStepsKeepThePictureAndShowWhatAFullRedrawShows)
{
  const qint64 picture = view->picture().cacheKey() >> 32;  // which QImage, not which content
  dragTo(atRect, {20, 20, 100, 80}, {}, {});
  dragTo(atRect, {20, 20, 180, 140}, {}, {});
  EXPECT_EQ(view->picture().cacheKey() >> 32, picture);
  EXPECT_EQ(view->picture(), fromScratch());
  dragTo(atBlur, {40, 30, 200, 150}, {21, 22}, {107, 86});
  dragTo(atBlur, {40, 30, 120, 90}, {21, 22}, {64, 54});
  EXPECT_EQ(view->picture().cacheKey() >> 32, picture);
  EXPECT_EQ(view->picture(), fromScratch());
}

TEST_F(DrawViewTest, AResizeDuringADragDrawsTheNewPictureWhole)
{
  dragTo(atArrow, {250, 20, 30, 180}, {}, {});
  view->resize(220, 90);
  dragTo(atArrow, {250, 20, 40, 170}, {}, {});
  EXPECT_EQ(view->picture().size(), QSize(220, 90));
  EXPECT_EQ(view->picture(), fromScratch());
  dragTo(atArrow, {250, 20, 60, 150}, {}, {});
  EXPECT_EQ(view->picture(), fromScratch());
}

TEST_F(DrawViewTest, ShowingNoDocumentFillsTheKeptPictureWithTheBackground)
{
  dragTo(atRect, {20, 20, 100, 80}, {}, {});
  view->setShowsDocument(false);
  view->discardPicture();
  view->grab();
  EXPECT_EQ(view->picture().pixel(80, 60), qRgb(0xFA, 0xFA, 0xFA));
  view->setShowsDocument(true);
  dragTo(atRect, {20, 20, 110, 90}, {}, {});
  EXPECT_EQ(view->picture(), fromScratch());
}

}  // namespace
}  // namespace inkory
