/*
 * Tests the image file layer without any window: format detection from a file's first bytes and
 * its name, which formats count as documents, save-name helpers, reading files made by outside
 * encoders, and writing by extension. Detection is a pure function of a byte head and a name, so
 * its tests need no files. Reading and writing go through real files in a per-test temporary
 * directory, checked with Pillow or ImageMagick so the results do not rest on Qt's own codecs.
 * Reads either give an image, give a null image for a recognised but refused format, or throw
 * ImageFileError.
 */
#include "editor/image_file.h"
#include "editor/support/qt_app.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace inkory;
using inkory::test::runPython;
using inkory::test::runTool;

namespace {

// File heads for detection. The explicit lengths keep the embedded zero bytes that the
// char-pointer constructor alone would stop at.
const QByteArray kPng("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
const QByteArray kJpeg("\xFF\xD8\xFF\xE0\0\x10JFIF", 10);
const QByteArray kBmp("BM\x36\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0", 18);
const QByteArray kTiffLe("II*\0\x08\0\0\0", 8);
const QByteArray kTiffBe("MM\0*\0\0\0\x08", 8);
const QByteArray kGif("GIF89a\x01\0\x01\0", 10);
const QByteArray kJunk("hello, this is not a picture");

// The bytes of a literal, embedded zeros included.
template <std::size_t N>
QByteArray raw(const char (&bytes)[N])
{
  // N counts the literal's terminating zero, so N - 1 drops it. For example, raw("ab\0c") has N =
  // 5 and gives 4 bytes, the inner zero included.
  return QByteArray(bytes, N - 1);
}

// One detection case: a label for the failure message, the head bytes, the file name and the
// format expected from both.
struct DetectCase {
  const char *label;
  QByteArray head;
  const char *name;
  ImageFormat expected;
};

// Content decides whenever the head matches a format, whatever the name says. Only unmatched
// content falls back to the extension, matched regardless of case. An unknown extension or an
// empty head with no extension gives Unknown. The two zip heads differ only in their text after
// the zip start, and only one of them is a format.
TEST(ImageFormatDetection, ContentWinsAndExtensionIsOneVote)
{
  const DetectCase cases[] = {
      {"png as png", kPng, "a.png", ImageFormat::Png},
      {"png named jpg", kPng, "a.jpg", ImageFormat::Png},
      {"jpeg named png", kJpeg, "shot.png", ImageFormat::Jpeg},
      {"jpeg no extension", kJpeg, "shot", ImageFormat::Jpeg},
      {"bmp named txt", kBmp, "x.txt", ImageFormat::Bmp},
      {"tiff little endian", kTiffLe, "scan.dat", ImageFormat::Tiff},
      {"tiff big endian", kTiffBe, "scan.TIF", ImageFormat::Tiff},
      {"gif named png", kGif, "anim.png", ImageFormat::Gif},
      {"junk named png", kJunk, "broken.png", ImageFormat::Png},
      {"junk named PNG upper", kJunk, "broken.PNG", ImageFormat::Png},
      {"junk named gif", kJunk, "x.gif", ImageFormat::Gif},
      {"junk named tga", kJunk, "x.tga", ImageFormat::Targa},
      {"junk unknown ext", kJunk, "notes.txt", ImageFormat::Unknown},
      {"empty file no ext", QByteArray(), "empty", ImageFormat::Unknown},
      {"psd", QByteArray("8BPS\0\1", 6), "layers.bin", ImageFormat::Psd},
      {"bare BM with bmp name", QByteArray("BMxx"), "a.bmp", ImageFormat::Bmp},
      {"bmp header named png", kBmp, "a.png", ImageFormat::Bmp},
      {"icon", raw("\0\0\1\0\1\0\x10\x10"), "app.ico", ImageFormat::Ico},
      {"icon without a name", raw("\0\0\1\0\1\0\x10\x10"), "blob", ImageFormat::Ico},
      {"cursor", raw("\0\0\2\0\1\0\x20\x20"), "hand.cur", ImageFormat::Cur},
      {"pcx", raw("\x0A\x05\x01\x08\0\0"), "old.pcx", ImageFormat::Pcx},
      {"xpm", raw("/* XPM */\nstatic char *x[] = {"), "icon.dat", ImageFormat::Xpm},
      {"xwd", raw("\0\0\0\x65\0\0\0\x07\0\0\0\x02"), "shot.xwd", ImageFormat::Xwd},
      {"svg", raw("<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\">"), "logo.png", ImageFormat::Svg},
      {"xml named svg", raw("<?xml version=\"1.0\"?>\n<!-- long -->"), "logo.svg", ImageFormat::Svg},
      {"openraster", raw("PK\3\4\x14\0\0\0\0\0mimetypeimage/openraster"), "art.zip", ImageFormat::OpenRaster},
      {"plain zip", raw("PK\3\4\x14\0\0\0\0\0mimetypeapplication/zip"), "art.zip", ImageFormat::Unknown},
      {"paint.net", raw("PDN3\x10\0\0"), "art.pdn", ImageFormat::PaintDotNet},
      {"lazpaint", raw("LazPaint\0\0\0\0"), "art.lzp", ImageFormat::LazPaint},
  };
  // The label is streamed so a failing row names itself.
  for (const auto &c : cases)
    EXPECT_EQ(detectImageFormat(c.head, QString::fromLatin1(c.name)), c.expected) << c.label;
}

// Recognised formats outside these four are detected but never opened as documents.
TEST(ImageFormatDetection, OnlyTheFourDocumentFormatsOpen)
{
  for (ImageFormat f : {ImageFormat::Jpeg, ImageFormat::Png, ImageFormat::Bmp, ImageFormat::Tiff})
    EXPECT_TRUE(isDocumentFormat(f));
  for (ImageFormat f : {ImageFormat::Unknown, ImageFormat::Gif, ImageFormat::Ico, ImageFormat::Targa, ImageFormat::Svg,
                        ImageFormat::Psd, ImageFormat::Xpm})
    EXPECT_FALSE(isDocumentFormat(f));
}

TEST(DocumentNames, FilterIndexExtensionAndSaveName)
{
  // Only exact lower-case extensions get their own filter, 1 to 5. Upper-case spellings, other
  // extensions and the empty string all fall back to 1.
  const std::pair<const char *, int> exts[] = {{".png", 1}, {".bmp", 2}, {".jpeg", 3}, {".jpg", 4},  {".gif", 5},
                                               {".PNG", 1}, {".BMP", 1}, {".JPG", 1},  {".tiff", 1}, {"", 1}};
  for (auto [ext, index] : exts)
    EXPECT_EQ(filterIndexForExt(QString::fromLatin1(ext)), index) << ext;

  // The extension is taken after the last dot of the file name itself, keeping its case. A dot in
  // a directory name does not count: README gives an empty extension. Only the last part of a
  // double extension is returned.
  EXPECT_EQ(extensionOf(QStringLiteral("/tmp/dir.v2/Shot.PNG")), QStringLiteral(".PNG"));
  EXPECT_EQ(extensionOf(QStringLiteral("/tmp/dir.v2/README")), QString());
  EXPECT_EQ(extensionOf(QStringLiteral("/a/b/archive.tar.gz")), QStringLiteral(".gz"));
  // The save name is the base name with a fixed prefix, its extension's case unchanged.
  EXPECT_EQ(defaultSaveName(QStringLiteral("/home/me/pics/login.png")), QStringLiteral("Reducted-login.png"));
  EXPECT_EQ(defaultSaveName(QStringLiteral("/x/Shot.PNG")), QStringLiteral("Reducted-Shot.PNG"));
}

// Each test gets its own temporary directory, removed with the fixture, so names can repeat across
// tests.
class ImageFileTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    inkory::test::ensureQtApp();
    // Without a valid directory every path below would point nowhere, so the test stops here.
    ASSERT_TRUE(dir.isValid());
  }

  QString path(const QString &name) const { return dir.filePath(name); }

  // Writes a small picture with Pillow, an outside encoder.
  QString pillowImage(const QString &name, const QString &format, int width = 40, int height = 20)
  {
    // The script takes path, format, width and height as arguments. It paints one solid colour
    // with a different pixel at (0, 0), so a read can check that the pixel landed in place.
    runPython(QStringLiteral("import sys\nfrom PIL import Image\n"
                             "im = Image.new('RGB', (int(sys.argv[3]), int(sys.argv[4])), (200, 30, 90))\n"
                             "im.putpixel((0, 0), (10, 250, 10))\n"
                             "im.save(sys.argv[1], sys.argv[2])\n"),
              {path(name), format, QString::number(width), QString::number(height)});
    return path(name);
  }

  QTemporaryDir dir;
};

// Two of the names disagree with or lack the format, so a pass shows the reader goes by content.
// Every read comes back as ARGB32 whatever the source.
TEST_F(ImageFileTest, OpensTheFourFormatsByContent)
{
  const std::pair<const char *, const char *> files[] = {{"a.png", "PNG"},         {"b.jpg", "JPEG"},
                                                         {"c.bmp", "BMP"},         {"d.tif", "TIFF"},
                                                         {"png-named.jpg", "PNG"}, {"tiff-no-ext", "TIFF"}};
  for (auto [name, format] : files) {
    const LoadedImage loaded = readDocumentImage(pillowImage(QString::fromLatin1(name), QString::fromLatin1(format)));
    ASSERT_FALSE(loaded.image.isNull()) << name;
    EXPECT_EQ(loaded.image.size(), QSize(40, 20)) << name;
    EXPECT_EQ(loaded.image.format(), QImage::Format_ARGB32) << name;
    // JPEG is lossy, so the exact corner colour is checked only for the others.
    if (QByteArray(format) != "JPEG") {
      EXPECT_EQ(loaded.image.pixel(0, 0), qRgb(10, 250, 10)) << name;
    }
  }
}

// Refusal is a null image with the detected format set, not an exception.
TEST_F(ImageFileTest, RefusesGifAndUnknownContentWithoutError)
{
  LoadedImage gif = readDocumentImage(pillowImage(QStringLiteral("anim.gif"), QStringLiteral("GIF")));
  EXPECT_EQ(gif.format, ImageFormat::Gif);
  EXPECT_TRUE(gif.image.isNull());

  QFile text(path(QStringLiteral("notes.txt")));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write(kJunk);
  text.close();
  EXPECT_TRUE(readDocumentImage(text.fileName()).image.isNull());
}

// The convert runs write each format through ImageMagick under the matching name.
TEST_F(ImageFileTest, EveryOtherFormatIsRefusedAsUnsupported)
{
  // Real files from outside encoders, under their usual names: each is recognised and
  // refused without an error, so the window shows its unsupported text.
  runPython(QStringLiteral("import sys\nfrom PIL import Image\n"
                           "im = Image.new('RGB', (16, 16), (200, 30, 90))\n"
                           "im.save(sys.argv[1] + '/i.ico', 'ICO', sizes=[(16, 16)])\n"
                           "im.save(sys.argv[1] + '/p.pcx', 'PCX')\n"
                           "im.save(sys.argv[1] + '/t.tga', 'TGA')\n"
                           "im.save(sys.argv[1] + '/g.gif', 'GIF')\n"),
            {dir.path()});
  for (const char *name : {"x.xpm", "w.xwd", "l.psd"})
    runTool(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("16x16"), QStringLiteral("xc:red"),
                                        path(QString::fromLatin1(name))});
  QFile svg(path(QStringLiteral("s.svg")));
  ASSERT_TRUE(svg.open(QIODevice::WriteOnly));
  svg.write(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\"><rect width=\"16\" "
      "height=\"16\"/></svg>");
  svg.close();

  const std::pair<const char *, ImageFormat> files[] = {
      {"i.ico", ImageFormat::Ico}, {"p.pcx", ImageFormat::Pcx}, {"t.tga", ImageFormat::Targa},
      {"g.gif", ImageFormat::Gif}, {"x.xpm", ImageFormat::Xpm}, {"w.xwd", ImageFormat::Xwd},
      {"l.psd", ImageFormat::Psd}, {"s.svg", ImageFormat::Svg},
  };
  for (auto [name, format] : files) {
    SCOPED_TRACE(name);
    LoadedImage loaded;
    // A throw here would turn a refused format into an error, so the test stops at once.
    ASSERT_NO_THROW(loaded = readDocumentImage(path(QString::fromLatin1(name))));
    EXPECT_EQ(loaded.format, format);
    EXPECT_TRUE(loaded.image.isNull());
  }
}

TEST_F(ImageFileTest, ANamedFormatIsReadWithItsOwnReaderOnly)
{
  // Content that no format claims goes to the reader of the format its name gives, and
  // that reader's failure is the answer: another reader that could decode it is not tried.
  runPython(QStringLiteral("import sys\nfrom PIL import Image\n"
                           "Image.new('RGB', (16, 16), (1, 2, 3)).save(sys.argv[1], 'PPM')\n"),
            {path(QStringLiteral("pixmap.png"))});
  // The bytes are a PPM picture but nothing in them matches a detected format. The .png name picks
  // the PNG reader, which fails, and that failure is thrown.
  EXPECT_THROW(readDocumentImage(path(QStringLiteral("pixmap.png"))), ImageFileError);

  // The same bytes under a name that names no format: refused, not an error.
  QFile::copy(path(QStringLiteral("pixmap.png")), path(QStringLiteral("pixmap.ppm")));
  // Here the name picks no reader, so the same bytes are simply refused.
  EXPECT_TRUE(readDocumentImage(path(QStringLiteral("pixmap.ppm"))).image.isNull());
}

// Three ways to fail: no file, unmatched bytes under a format's name, and a real PNG whose data
// ends early.
TEST_F(ImageFileTest, MissingOrUndecodableFilesThrow)
{
  EXPECT_THROW(readDocumentImage(path(QStringLiteral("missing.png"))), ImageFileError);

  QFile fake(path(QStringLiteral("broken.png")));
  ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
  fake.write(kJunk);
  fake.close();
  EXPECT_THROW(readDocumentImage(fake.fileName()), ImageFileError);

  // A PNG cut short after its header: the reader starts and then fails.
  const QString whole = pillowImage(QStringLiteral("whole.png"), QStringLiteral("PNG"), 300, 200);
  QFile in(whole);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  QFile cut(path(QStringLiteral("cut.png")));
  ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
  // Only the first 40 bytes of a 300 x 200 PNG are kept: enough for the start, far short of the
  // pixel data.
  cut.write(in.read(40));
  cut.close();
  EXPECT_THROW(readDocumentImage(cut.fileName()), ImageFileError);
}

// Reads what was written with Pillow: format, mode, BMP bit count, PNG colour type.
QString describe(const QString &file)
{
  // simplified() is not needed here because only the leading and trailing newline from print need
  // removing.
  return QString::fromUtf8(
             runPython(
                 QStringLiteral("import sys\nfrom PIL import Image\n"
                                "raw = open(sys.argv[1], 'rb').read()\n"
                                "im = Image.open(sys.argv[1])\n"
                                "extra = ''\n"
                                "if im.format == 'BMP': extra = 'bits=%d' % int.from_bytes(raw[28:30], 'little')\n"
                                "if im.format == 'PNG': extra = 'colortype=%d' % raw[25]\n"
                                "print(im.format, im.mode, extra)\n"),
                 {file}))
      .trimmed();
}

// An alpha channel is written only when some pixel is not fully opaque. PNG moves from colour type
// 2 to 6 and BMP from 24 to 32 bits, while JPEG stays RGB either way. The upper-case .PNG name
// still writes PNG.
TEST_F(ImageFileTest, WritesTheFormatTheExtensionNamesWithAlphaOnlyWhenNeeded)
{
  QImage opaque(16, 8, QImage::Format_ARGB32);
  opaque.fill(qRgba(12, 34, 56, 255));
  QImage holed = opaque;
  // A single transparent pixel is enough to make the image need alpha.
  holed.setPixel(3, 3, qRgba(12, 34, 56, 0));

  struct Case {
    const char *name;
    const QImage *image;
    const char *expected;
  };
  const Case cases[] = {
      {"o.png", &opaque, "PNG RGB colortype=2"},
      {"t.png", &holed, "PNG RGBA colortype=6"},
      {"upper.PNG", &opaque, "PNG RGB colortype=2"},
      {"o.bmp", &opaque, "BMP RGB bits=24"},
      {"t.bmp", &holed, "BMP RGBA bits=32"},
      {"o.jpg", &opaque, "JPEG RGB"},
      {"t.jpeg", &holed, "JPEG RGB"},
      {"o.tif", &opaque, "TIFF RGB"},
  };
  for (const auto &c : cases) {
    const QString file = path(QString::fromLatin1(c.name));
    writeImageByExtension(*c.image, file);
    EXPECT_EQ(describe(file), QString::fromLatin1(c.expected)) << c.name;
  }

  // The alpha survives in the 32-bit BMP: the hole reads back transparent.
  const QByteArray alpha =
      runPython(QStringLiteral("import sys\nfrom PIL import Image\nprint(Image.open(sys.argv[1]).getpixel((3, 3)))\n"),
                {path(QStringLiteral("t.bmp"))});
  // The transparent pixel keeps its colour channels, not just a zero alpha.
  EXPECT_EQ(alpha.trimmed(), QByteArray("(12, 34, 56, 0)"));
}

// A varied gradient gives the encoder real content, and identify's %Q reports the quality the file
// was saved with.
TEST_F(ImageFileTest, JpegIsWrittenAtQuality75)
{
  QImage image(64, 64, QImage::Format_ARGB32);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      image.setPixel(x, y, qRgb(x * 4, y * 4, (x * y) & 255));
  const QString file = path(QStringLiteral("q.jpg"));
  writeImageByExtension(image, file);
  EXPECT_EQ(runTool(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%Q"), file}).trimmed(),
            QByteArray("75"));
}

TEST_F(ImageFileTest, UnwritableNamesFailWithTheirTextAndCreateNothing)
{
  QImage image(4, 4, QImage::Format_ARGB32);
  image.fill(Qt::white);
  // Names with no or an unknown extension fail with one text. Formats that are known but have no
  // writer fail with the other.
  const std::pair<const char *, const char *> cases[] = {
      {"no-extension", kUnknownFormatText},
      {"x.foo", kUnknownFormatText},
      {"x.gif", kNoWriterText},
      {"x.psd", kNoWriterText},
  };
  for (auto [name, text] : cases) {
    const QString file = path(QString::fromLatin1(name));
    try {
      writeImageByExtension(image, file);
      ADD_FAILURE() << name << " was written";
    } catch (const ImageFileError &e) {
      EXPECT_STREQ(e.what(), text) << name;
    }
    // A failed write must leave no partial file behind.
    EXPECT_FALSE(QFile::exists(file)) << name;
  }
  // A null image throws even under a writable name.
  EXPECT_THROW(writeImageByExtension(QImage(), path(QStringLiteral("empty.png"))), ImageFileError);
  EXPECT_FALSE(QFile::exists(path(QStringLiteral("empty.png"))));
}

TEST_F(ImageFileTest, ReplacesAnExistingFileWithoutAsking)
{
  // The existing 300 x 200 file is replaced outright by the 5 x 7 image, and no question is asked.
  const QString file = pillowImage(QStringLiteral("same.png"), QStringLiteral("PNG"), 300, 200);
  QImage image(5, 7, QImage::Format_ARGB32);
  image.fill(Qt::black);
  writeImageByExtension(image, file);
  EXPECT_EQ(readDocumentImage(file).image.size(), QSize(5, 7));
}

}  // namespace
