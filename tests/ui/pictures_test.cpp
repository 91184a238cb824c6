// The program loads its pictures by fixed resource names; these tests check that
// every name is compiled in at the size the toolbar and menus expect, in both
// the normal and the double-size set, and that the artwork says what it should.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct Picture {
  std::string name;  // under :/pictures/, without ".png"
  int width;         // normal size; the "_2X" variant is twice as large
  int height;
};

void PrintTo(const Picture& picture, std::ostream* os)
{
  *os << picture.name;
}

std::vector<Picture> listPictures(const std::string& list, int count)
{
  std::vector<Picture> pictures;
  for (int i = 0; i < count; ++i)
    pictures.push_back({list + "/" + std::to_string(i), 20, 20});
  return pictures;
}

// Every picture name the main window codes against.
std::vector<Picture> allPictures()
{
  std::vector<Picture> all;
  for (const auto& list : {listPictures("tools", 7), listPictures("palette", 6), listPictures("share", 20)})
    all.insert(all.end(), list.begin(), list.end());
  all.push_back({"ARROW_DROP_DOWN_18PX", 20, 20});
  all.push_back({"I_EMPTY_DOCS", 128, 88});
  return all;
}

QString resourcePath(const std::string& name, bool doubleSize)
{
  return QString::fromStdString(":/pictures/" + name + (doubleSize ? "_2X" : "") + ".png");
}

QImage loadPicture(const std::string& name, bool doubleSize)
{
  QImage image(resourcePath(name, doubleSize));
  return image.isNull() ? image : image.convertToFormat(QImage::Format_ARGB32);
}

QImage loadListPicture(const std::string& list, int index, bool doubleSize)
{
  return loadPicture(list + "/" + std::to_string(index), doubleSize);
}

struct InkCount {
  int transparent = 0;
  int visible = 0;
};

InkCount countInk(const QImage& image)
{
  InkCount count;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      int alpha = qAlpha(image.pixel(x, y));
      if (alpha == 0)
        ++count.transparent;
      if (alpha > 128)
        ++count.visible;
    }
  return count;
}

bool near(QRgb pixel, QRgb colour, int tolerance)
{
  return std::abs(qRed(pixel) - qRed(colour)) <= tolerance && std::abs(qGreen(pixel) - qGreen(colour)) <= tolerance &&
         std::abs(qBlue(pixel) - qBlue(colour)) <= tolerance;
}

int countColour(const QImage& image, QRgb colour)
{
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      QRgb p = image.pixel(x, y);
      if (qAlpha(p) > 128 && near(p, colour, 40))
        ++n;
    }
  return n;
}

// Mean absolute difference per channel of two premultiplied images of one size.
double meanDifference(const QImage& a, const QImage& b)
{
  QImage pa = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QImage pb = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  double sum = 0;
  for (int y = 0; y < pa.height(); ++y)
    for (int x = 0; x < pa.width(); ++x) {
      QRgb p = pa.pixel(x, y), q = pb.pixel(x, y);
      sum += std::abs(qAlpha(p) - qAlpha(q)) + std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
             std::abs(qBlue(p) - qBlue(q));
    }
  return sum / (4.0 * pa.width() * pa.height());
}

class NamedPicture : public ::testing::TestWithParam<Picture> {};

TEST_P(NamedPicture, BothSetsLoadAtTheirSizeWithTransparencyAndInk)
{
  const Picture& picture = GetParam();
  for (bool doubleSize : {false, true}) {
    SCOPED_TRACE(resourcePath(picture.name, doubleSize).toStdString());
    QImage image(resourcePath(picture.name, doubleSize));
    ASSERT_FALSE(image.isNull());
    int scale = doubleSize ? 2 : 1;
    EXPECT_EQ(image.width(), picture.width * scale);
    EXPECT_EQ(image.height(), picture.height * scale);
    EXPECT_TRUE(image.hasAlphaChannel());
    // Drawn onto button faces and menus: a see-through surround around real ink,
    // never an opaque box and never an empty square.
    InkCount ink = countInk(image.convertToFormat(QImage::Format_ARGB32));
    EXPECT_GT(ink.transparent, 0);
    EXPECT_GT(ink.visible, image.width() * image.height() / 50);
  }
}

TEST_P(NamedPicture, DoubleSizeIsTheSameArtwork)
{
  const Picture& picture = GetParam();
  QImage normal = loadPicture(picture.name, false);
  QImage twice = loadPicture(picture.name, true);
  ASSERT_FALSE(normal.isNull());
  ASSERT_FALSE(twice.isNull());
  QImage reduced = twice.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                       .scaled(normal.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // Anti-aliased edges differ a little between the two renderings (under 4
  // here); a picture rendered from another source differs by far more.
  EXPECT_LT(meanDifference(normal, reduced), 5.0);
}

INSTANTIATE_TEST_SUITE_P(Pictures, NamedPicture, ::testing::ValuesIn(allPictures()), [](const auto& info) {
  std::string n = info.param.name;
  for (char& c : n)
    if (c == '/')
      c = '_';
  return n;
});

TEST(PictureLists, PicturesWithinAListAreAllDifferent)
{
  struct List {
    std::string name;
    int count;
  };
  for (const List& list : {List{"tools", 7}, List{"palette", 6}, List{"share", 20}})
    for (bool doubleSize : {false, true})
      for (int i = 0; i < list.count; ++i)
        for (int j = i + 1; j < list.count; ++j) {
          SCOPED_TRACE(list.name + " " + std::to_string(i) + " vs " + std::to_string(j));
          EXPECT_FALSE(loadListPicture(list.name, i, doubleSize) == loadListPicture(list.name, j, doubleSize));
        }
}

TEST(PictureLists, PaletteSwatchesShowThePaletteColoursInMenuOrder)
{
  // Inkory, Red Orange, Pumpkin, Lime Green, Dodger Blue, Black.
  const QRgb colours[] = {0xB749C9, 0xFC413A, 0xFA8F1E, 0x3CD651, 0x147EFB, 0x242429};
  for (bool doubleSize : {false, true})
    for (int i = 0; i < 6; ++i) {
      SCOPED_TRACE("palette " + std::to_string(i) + (doubleSize ? " 2X" : ""));
      QImage swatch = loadListPicture("palette", i, doubleSize);
      ASSERT_FALSE(swatch.isNull());
      QRgb centre = swatch.pixel(swatch.width() / 2, swatch.height() / 2);
      EXPECT_EQ(qAlpha(centre), 255);
      EXPECT_EQ(centre & 0xFFFFFF, colours[i]);
    }
}

TEST(PictureLists, ProgressGlyphsFillUpStepByStep)
{
  // Share glyphs 0 to 9 are upload progress: more of the ring is in the
  // accent colour at every step, none at step 0.
  const QRgb accent = 0xB749C9;
  for (bool doubleSize : {false, true}) {
    int previous = -1;
    for (int step = 0; step <= 9; ++step) {
      SCOPED_TRACE("progress " + std::to_string(step) + (doubleSize ? " 2X" : ""));
      QImage glyph = loadListPicture("share", step, doubleSize);
      ASSERT_FALSE(glyph.isNull());
      int filled = countColour(glyph, accent);
      if (step == 0) {
        EXPECT_EQ(filled, 0);
      }
      EXPECT_GT(filled, previous);
      previous = filled;
    }
  }
}

TEST(ApplicationIcon, WindowIconSizesAndWindowsIconFile)
{
  for (int size : {16, 32, 48, 64, 128, 256}) {
    SCOPED_TRACE(size);
    QImage icon(QString(":/pictures/app/ostrelinkory_%1.png").arg(size));
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.size(), QSize(size, size));
    EXPECT_TRUE(icon.hasAlphaChannel());
  }

  // The Windows resource script embeds this file: an icon directory holding
  // the same six sizes (a width byte of 0 means 256).
  QFile ico(INKORY_BINARY_DIR "/resources/ostrelinkory.ico");
  ASSERT_TRUE(ico.open(QIODevice::ReadOnly));
  QByteArray data = ico.readAll();
  ASSERT_GE(data.size(), 6 + 6 * 16);
  auto byte = [&](int i) { return static_cast<uint8_t>(data[i]); };
  EXPECT_EQ(byte(0) | byte(1) << 8, 0);  // reserved
  EXPECT_EQ(byte(2) | byte(3) << 8, 1);  // icon, not cursor
  ASSERT_EQ(byte(4) | byte(5) << 8, 6);
  std::vector<int> widths;
  for (int i = 0; i < 6; ++i)
    widths.push_back(byte(6 + 16 * i) == 0 ? 256 : byte(6 + 16 * i));
  EXPECT_EQ(widths, (std::vector<int>{16, 32, 48, 64, 128, 256}));
}

// The build renders with rsvg-convert; rendering a source again must give the
// very bytes that were compiled in, so a rebuild never changes a picture.
TEST(Rendering, FreshRenderMatchesTheCompiledInBytes)
{
  QFile manifest(INKORY_BINARY_DIR "/resources/pictures_manifest.txt");
  ASSERT_TRUE(manifest.open(QIODevice::ReadOnly | QIODevice::Text));
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  int checked = 0;
  while (!manifest.atEnd()) {
    QStringList fields = QString::fromUtf8(manifest.readLine()).trimmed().split(' ');
    if (fields.size() != 4)
      continue;
    const QString& source = fields[0];
    const QString& resource = fields[1];
    SCOPED_TRACE(resource.toStdString());
    QString out = scratch.filePath("render.png");
    QProcess rsvg;
    rsvg.start("rsvg-convert", {"--format", "png", "--width", fields[2], "--height", fields[3], "--output", out,
                                QDir(INKORY_SOURCE_DIR).filePath(source)});
    ASSERT_TRUE(rsvg.waitForFinished(30000));
    ASSERT_EQ(rsvg.exitCode(), 0) << rsvg.readAllStandardError().toStdString();
    QFile fresh(out), compiled(":/" + resource);
    ASSERT_TRUE(fresh.open(QIODevice::ReadOnly));
    ASSERT_TRUE(compiled.open(QIODevice::ReadOnly));
    EXPECT_EQ(fresh.readAll(), compiled.readAll());
    ++checked;
  }
  // Tools, palette, share, two menu/empty-state pictures, four welcome/About pictures;
  // then the six application icon sizes.
  EXPECT_EQ(checked, (7 + 6 + 20 + 2 + 4) * 2 + 6);
}

}  // namespace
