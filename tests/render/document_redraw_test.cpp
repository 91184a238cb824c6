/*
 * Tests for how a Document fits its image into a view, maps view points back to image pixels,
 * paints the grey surround with alpha blending and shrinks by nearest neighbour, checked against
 * Pillow. They also cover the flattened base image: it holds the committed annotations, is reused
 * by ordinary redraws and is rebuilt with the current settings only after dropBaseImage. Other
 * tests cover drag steps that change the working image but not the base, commits before the first
 * paint, and openImage discarding both pictures.
 */
#include "render/document.h"
#include "render/renderer.h"
#include "render/view_fit.h"

#include "render_fixtures.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace inkory {
namespace {

using testing::filledImage;
using testing::noiseImage;

// The surround colour that redraw paints around the image and under its transparent pixels; its
// channel value 237 is the one the blend check below uses.
constexpr QRgb kGrey = 0xFFEDEDED;
// Views are filled with this before a redraw, so a view still equal to a fresh one shows that
// redraw painted nothing.
constexpr QRgb kViewBackground = 0xFFFAFAFA;

QImage viewOf(int w, int h)
{
  QImage v(w, h, QImage::Format_ARGB32);
  v.fill(kViewBackground);
  return v;
}

// An opaque draw colour, so drawn pixels can be compared exactly with the pen colour.
EditorSettings plainSettings()
{
  EditorSettings s;
  s.drawColor = QColor(200, 0, 0);
  s.fillColor = QColor(36, 36, 41);
  s.selectionColor = QColor(183, 73, 201);
  return s;
}

TEST(DocumentFit, ShrinksToFitNeverEnlargesAndCentres)
{
  // Scale is the smaller of the width and height ratios, capped at 1. Size is the image times the
  // scale, rounded. Offset is half the leftover space, truncated. For 800×200 in 400×300 the scale
  // is min(0.5, 1.5, 1) = 0.5, the size is 400×100 and the offset is (0, 100).
  const struct {
    QSize image, view;
    double scale;
    QPoint offset;
    QSize size;
  } cases[] = {
      {{100, 50}, {400, 300}, 1.0, {150, 125}, {100, 50}},  // smaller: actual size, centred
      {{800, 200}, {400, 300}, 0.5, {0, 100}, {400, 100}},  // wider: fits the width
      {{200, 600}, {400, 300}, 0.5, {150, 0}, {100, 300}},  // taller: fits the height
      {{100, 50}, {401, 300}, 1.0, {150, 125}, {100, 50}},  // odd leftover truncates
      {{10, 5}, {5, 100}, 0.5, {0, 49}, {5, 2}},            // 2.5 rounds to even
      {{30, 7}, {10, 100}, 1.0 / 3, {0, 49}, {10, 2}},     {{400, 200}, {0, 0}, 0.0, {0, 0}, {0, 0}},  // no view area
  };
  for (const auto& c : cases) {
    const ViewFit fit = fitImageToView(c.image, c.view);
    EXPECT_DOUBLE_EQ(fit.scale, c.scale) << c.image.width() << "x" << c.image.height();
    EXPECT_EQ(fit.offset, c.offset) << c.image.width() << "x" << c.image.height();
    EXPECT_EQ(fit.size, c.size) << c.image.width() << "x" << c.image.height();
  }
}

// Mapping needs the scale and offset that only a redraw records, so it yields nothing until the
// first paint.
TEST(DocumentFit, ViewPointsMapToImagePixelsOnlyOnceTheScaleIsKnown)
{
  Document doc(plainSettings());
  doc.openImage(filledImage(400, 200, 0xFF000000));
  EXPECT_FALSE(doc.mapToImage({100, 100}).has_value());  // before the first paint
  QImage view = viewOf(240, 100);
  doc.redraw(view);
  // 400×200 into 240×100: min(0.6, 0.5) gives 0.5, so the size is 200×100 and the leftover 40 is
  // split into an offset of 20.
  EXPECT_DOUBLE_EQ(doc.viewScale(), 0.5);
  EXPECT_EQ(doc.viewOffset(), QPoint(20, 0));
  // (100 − 20) / 0.5 = 160 and 100 / 0.5 = 200. Row 200 is one past the image's last row, so the
  // mapping does not clamp to the image.
  EXPECT_EQ(doc.mapToImage({100, 100}), QPoint(160, 200));
  EXPECT_EQ(doc.mapToImage({40, 60}), QPoint(40, 120));
  EXPECT_EQ(mapViewToImage({21, 1}, 2.0, {20, 0}), QPoint(0, 0));  // 0.5 to even
  EXPECT_EQ(mapViewToImage({23, 3}, 2.0, {20, 0}), QPoint(2, 2));  // 1.5 to even
}

// With no image, redraw leaves the view untouched, records a zero scale and builds no base image.
TEST(DocumentRedraw, WithoutAnImageTheViewKeepsItsBackground)
{
  Document doc(plainSettings());
  QImage view = viewOf(50, 40);
  doc.redraw(view);
  EXPECT_EQ(view, viewOf(50, 40));
  EXPECT_EQ(doc.viewScale(), 0.0);
  EXPECT_TRUE(doc.getBaseImage().isNull());
}

TEST(DocumentRedraw, ImageSitsCentredOnGreyAndBlendsByAlpha)
{
  Document doc(plainSettings());
  QImage img = filledImage(4, 2, qRgb(10, 20, 30));
  img.setPixel(3, 1, qRgba(255, 0, 0, 0));       // transparent: the grey shows
  img.setPixel(2, 1, qRgba(255, 255, 255, 51));  // a fifth white over the grey
  doc.openImage(img);
  QImage view = viewOf(10, 6);
  doc.redraw(view);
  // A 4×2 image in a 10×6 view keeps scale 1 and is centred at (3, 2).
  EXPECT_EQ(doc.viewOffset(), QPoint(3, 2));
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 10; ++x) {
      const bool onImage = x >= 3 && x < 7 && y >= 2 && y < 4;
      if (!onImage) {
        EXPECT_EQ(view.pixel(x, y), kGrey) << x << "," << y;
      }
    }
  EXPECT_EQ(view.pixel(3, 2), qRgb(10, 20, 30));
  // Image pixel (3, 1), which is fully transparent, shows plain grey.
  EXPECT_EQ(view.pixel(6, 3), kGrey);
  EXPECT_EQ(view.pixel(5, 3), qRgb(241, 241, 241));  // (255·51 + 237·204) / 255 = 240.6
}

TEST(DocumentRedraw, ShrinkTakesThePixelUnderEachViewPixelsCentreLikePillowNearest)
{
  // The source is saved as PNG so that an external python3 with Pillow can resize the very same
  // pixels. The test fails at the exit-code check if /usr/bin/python3 or PIL is absent.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QImage img = noiseImage(37, 23, 5);
  ASSERT_TRUE(img.save(dir.filePath("src.png")));
  Document doc(plainSettings());
  doc.openImage(img);
  QImage view = viewOf(20, 20);
  doc.redraw(view);
  const ViewFit fit = fitImageToView(img.size(), view.size());
  // 37×23 into 20×20 gives a scale of 20/37, and 23 × 20/37 ≈ 12.4 rounds to 12 rows.
  ASSERT_EQ(fit.size, QSize(20, 12));
  QProcess py;
  py.start("/usr/bin/python3", {"-c",
                                "import sys; from PIL import Image; "
                                "Image.open(sys.argv[1]).resize((20, 12), Image.NEAREST).save(sys.argv[2])",
                                dir.filePath("src.png"), dir.filePath("near.png")});
  ASSERT_TRUE(py.waitForFinished(30000));
  ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
  // Converted to ARGB32 so that pixel() values compare in the same format as the view.
  const QImage expected = QImage(dir.filePath("near.png")).convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x)
      ASSERT_EQ(view.pixel(fit.offset.x() + x, fit.offset.y() + y), expected.pixel(x, y)) << x << "," << y;
}

// A document with an image that has been painted once, so annotations can be made.
class PaintedDocument : public ::testing::Test {
protected:
  // Painting once records the view scale, which annotations and mapping need.
  void SetUp() override
  {
    doc.openImage(noiseImage(60, 40, 3));
    paint();
  }
  // Each paint uses a fresh background picture of 120×80. That view holds the 60×40 image at scale
  // 1 with offset (30, 20).
  void paint()
  {
    view = viewOf(120, 80);
    doc.redraw(view);
  }
  // Commits without redrawing the view afterwards; the base image is updated by commitCurrentLayer
  // itself.
  void commit(ActiveTool tool, LayerRect r)
  {
    doc.currentLayer = LayerEx{r, tool};
    doc.dragging = true;
    doc.commitCurrentLayer();
  }
  // The reference draws every layer with the current settings over a copy of the original image.
  // It therefore matches the base only if the base was built from those same settings.
  QImage flattenedWith(const LayersEx& layers) const
  {
    QImage expected = doc.image().copy();
    for (const LayerEx& l : layers)
      drawLayer(l, expected, doc.settings);
    return expected;
  }

  Document doc{plainSettings()};
  QImage view;
};

TEST_F(PaintedDocument, UndoRebuildsTheRestWithTheSettingsInForceNow)
{
  commit(atRect, {5, 5, 30, 30});
  commit(atArrow, {50, 35, 10, 8});
  commit(atColor, {40, 2, 55, 20});
  EXPECT_EQ(doc.getBaseImage(), flattenedWith(doc.layers));

  doc.settings.drawColor = QColor(20, 126, 251);
  doc.settings.strokeSize = StrokeSize::Large;
  // Undo: the last annotation moves aside and the flattened image is dropped.
  doc.undoneLayers.push_back(doc.layers.back());
  doc.layers.pop_back();
  doc.dropBaseImage();
  EXPECT_TRUE(doc.getBaseImage().isNull());
  paint();
  const QImage expected = flattenedWith({{{5, 5, 30, 30}, atRect}, {{50, 35, 10, 8}, atArrow}});
  EXPECT_EQ(doc.getBaseImage(), expected);
  // (5, 17) lies on the rectangle's left edge, so after the rebuild it carries the new pen colour.
  // Alpha is left out of the comparison.
  EXPECT_EQ(qRgb(qRed(expected.pixel(5, 17)), qGreen(expected.pixel(5, 17)), qBlue(expected.pixel(5, 17))),
            qRgb(20, 126, 251));
}

TEST_F(PaintedDocument, OrdinaryRedrawsReuseTheFlattenedImageUntilItIsDropped)
{
  // A pen change shows only once the flattened image is rebuilt (after an undo or an
  // open): a redraw that re-rendered every committed annotation would show it at once.
  commit(atRect, {5, 5, 30, 30});
  const QRgb before = doc.getBaseImage().pixel(5, 17);
  doc.settings.drawColor = QColor(60, 214, 81);
  paint();
  EXPECT_EQ(doc.getBaseImage().pixel(5, 17), before);
  EXPECT_EQ(doc.workImage(), doc.getBaseImage());
  doc.dropBaseImage();
  paint();
  EXPECT_EQ(doc.getBaseImage().pixel(5, 17), qRgb(60, 214, 81));
}

TEST_F(PaintedDocument, DragStepShowsTheAnnotationWithoutTouchingTheFlattenedImage)
{
  commit(atColor, {1, 1, 10, 10});
  const QImage flattened = doc.getBaseImage().copy();
  doc.currentLayer = LayerEx{{20, 5, 50, 30}, atPixelate};
  doc.dragging = true;
  doc.dragStart = QPoint(10, 5);  // the image covers 30..89 × 20..59 of the view
  doc.dragCurrent = QPoint(110, 75);
  paint();
  EXPECT_EQ(doc.getBaseImage(), flattened);
  EXPECT_EQ(doc.workImage(), flattenedWith({{{1, 1, 10, 10}, atColor}, {{20, 5, 50, 30}, atPixelate}}));
  // Region tools show the selection frame where the pointer went, in view pixels.
  EXPECT_EQ(view.pixel(60, 5), doc.settings.selectionColor.rgb());
  EXPECT_EQ(view.pixel(110, 40), doc.settings.selectionColor.rgb());
  // The row just below the frame's top edge lies above the image, so the surround shows and the
  // frame line there is one pixel high.
  EXPECT_EQ(view.pixel(60, 6), kGrey);

  // Shape tools show no frame; neither does a region annotation once the drag ended.
  for (const auto& [tool, dragging] : {std::pair{atRect, true}, std::pair{atBlur, false}}) {
    // Each tool is checked with an empty rectangle, so any colour at (60, 5) could only come from
    // a frame.
    doc.currentLayer = LayerEx{{0, 0, 0, 0}, tool};  // renders nothing yet
    doc.dragging = dragging;
    paint();
    EXPECT_EQ(view.pixel(60, 5), kGrey) << tool;
  }
}

TEST_F(PaintedDocument, RedrawInAViewWithNoAreaKeepsAnnotationsInTheFlattenedImage)
{
  commit(atRect, {5, 5, 30, 30});
  commit(atBlur, {0, 0, 60, 20});
  doc.dropBaseImage();
  // A null view has no area: redraw records no scale, yet still rebuilds the dropped base from the
  // layers.
  QImage none;
  doc.redraw(none);
  EXPECT_EQ(doc.viewScale(), 0.0);
  EXPECT_FALSE(doc.mapToImage({10, 10}).has_value());
  EXPECT_EQ(doc.getBaseImage(), flattenedWith(doc.layers));

  // A drag that was under way when the view lost its area still commits what it drew.
  doc.currentLayer = LayerEx{{40, 20, 58, 38}, atColor};
  doc.commitCurrentLayer();
  EXPECT_EQ(doc.getBaseImage(), flattenedWith(doc.layers));
}

TEST(DocumentCommit, BeforeTheFirstPaintBuildsThePicturesFirst)
{
  Document doc(plainSettings());
  doc.openImage(noiseImage(30, 20, 1));
  // The colour region covers (5, 5), which must take the fill colour once committed.
  doc.currentLayer = LayerEx{{2, 2, 12, 12}, atColor};
  doc.dragging = true;
  // The revision is read first so that the commit can be shown to advance it.
  const std::uint64_t revision = doc.revision();
  doc.commitCurrentLayer();
  ASSERT_FALSE(doc.getBaseImage().isNull());
  EXPECT_EQ(doc.getBaseImage().pixel(5, 5), qRgb(36, 36, 41));
  EXPECT_EQ(doc.layers.size(), 1u);
  EXPECT_FALSE(doc.currentLayer.has_value());
  EXPECT_FALSE(doc.dragging);
  EXPECT_GT(doc.revision(), revision);
}

TEST(DocumentOpen, DropsBothPicturesAndTakesTheSizeFactorOfTheNewWidth)
{
  Document doc(plainSettings());
  // A non-alpha source is converted to ARGB32 on opening. The 750-pixel width gives size factor 2,
  // and the 150-pixel width below gives 0.
  doc.openImage(QImage(750, 10, QImage::Format_RGB888));
  EXPECT_EQ(doc.image().format(), QImage::Format_ARGB32);
  EXPECT_EQ(doc.settings.sizeFactor, 2);
  QImage view = viewOf(100, 100);
  doc.redraw(view);
  // The working image exists only after a redraw, so this shows that the later open really
  // discards it.
  EXPECT_FALSE(doc.workImage().isNull());
  doc.openImage(filledImage(150, 10, 0xFF102030));
  EXPECT_EQ(doc.settings.sizeFactor, 0);
  EXPECT_TRUE(doc.getBaseImage().isNull());
  EXPECT_TRUE(doc.workImage().isNull());
}

}  // namespace
}  // namespace inkory
