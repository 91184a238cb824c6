/*
 * Identifies image formats from a file's leading bytes and its extension, and maps formats to the
 * names Qt's readers and writers use. detectImageFormat adds up contentScore for each format in
 * kAllFormats plus one vote for the format named by formatForExtension, and keeps the first strict
 * maximum. isDocumentFormat and qtFormatName then decide what image_file opens and which Qt plugin
 * it asks for.
 */
#include "editor/image_format.h"

#include <QFileInfo>

namespace inkory {
namespace {

bool startsWith(const QByteArray &head, const char *magic, int size, int at = 0)
{
  // The explicit size lets magic strings with embedded zero bytes compare in full; a head shorter
  // than at + size never matches.
  return head.size() >= at + size && head.mid(at, size) == QByteArray(magic, size);
}

quint32 readBigEndian32(const QByteArray &head, int at)
{
  // Callers must ensure that at + 4 does not exceed head.size(); the XWD case checks for 8 bytes
  // before reading offsets 0 and 4.
  auto b = [&](int i) { return quint32(quint8(head[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// Score of the content alone: 2 for a full signature, 1 for a weak hint, 0 for none.
// A signature always beats an extension vote; a weak hint ties with it and loses
// to a format that both hints and is named.
int contentScore(ImageFormat format, const QByteArray &head)
{
  switch (format) {
  case ImageFormat::Jpeg:
    return startsWith(head, "\xFF\xD8\xFF", 3) ? 2 : 0;
  case ImageFormat::Png:
    return startsWith(head, "\x89PNG\r\n\x1A\n", 8) ? 2 : 0;
  case ImageFormat::Bmp:
    // "BM" alone is weak; with a sane header size it is a signature.
    if (!startsWith(head, "BM", 2))
      return 0;
    if (head.size() >= 18) {
      // The little-endian 16-bit value at offset 14 is compared with the listed header sizes; the
      // two bytes above it are not read.
      const int dib = quint8(head[14]) | quint8(head[15]) << 8;
      if (dib == 12 || dib == 40 || dib == 52 || dib == 56 || dib == 64 || dib == 108 || dib == 124)
        return 2;
    }
    return 1;
  case ImageFormat::Tiff:
    return startsWith(head, "II*\0", 4) || startsWith(head, "MM\0*", 4) ? 2 : 0;
  case ImageFormat::Gif:
    return startsWith(head, "GIF87a", 6) || startsWith(head, "GIF89a", 6) ? 2 : 0;
  case ImageFormat::Ico:
    // A four-byte prefix and a nonzero byte at offset 4 give only a weak hint, since the prefix
    // alone is common.
    return startsWith(head, "\0\0\1\0", 4) && head.size() >= 6 && head[4] != 0 ? 1 : 0;
  case ImageFormat::Cur:
    return startsWith(head, "\0\0\2\0", 4) && head.size() >= 6 && head[4] != 0 ? 1 : 0;
  case ImageFormat::Pcx:
    // Only a weak hint: the three checked bytes of the first four carry no distinctive signature.
    if (head.size() >= 4 && quint8(head[0]) == 0x0A && quint8(head[1]) <= 5 && quint8(head[2]) == 1)
      return 1;
    return 0;
  case ImageFormat::Psd:
    return startsWith(head, "8BPS", 4) ? 2 : 0;
  case ImageFormat::Xpm:
    return startsWith(head, "/* XPM */", 9) ? 2 : 0;
  case ImageFormat::Xwd:
    // Both 32-bit fields are read big-endian.
    return head.size() >= 8 && readBigEndian32(head, 4) == 7 && readBigEndian32(head, 0) >= 100 ? 1 : 0;
  case ImageFormat::Svg:
    // "<svg" anywhere in the inspected head counts as a signature, while a bare XML declaration is
    // only a hint.
    if (head.contains("<svg"))
      return 2;
    return startsWith(head, "<?xml", 5) ? 1 : 0;
  case ImageFormat::OpenRaster:
    // The bytes must both open like a ZIP entry and contain the OpenRaster mimetype text within
    // the inspected head.
    return startsWith(head, "PK\3\4", 4) && head.contains("mimetypeimage/openraster") ? 2 : 0;
  case ImageFormat::PaintDotNet:
    return startsWith(head, "PDN3", 4) ? 2 : 0;
  case ImageFormat::LazPaint:
    return startsWith(head, "LazPaint", 8) ? 2 : 0;
  // Targa therefore scores at most 1, the extension vote, and wins only when nothing else scores.
  case ImageFormat::Targa:  // no signature: known by its extension only
  case ImageFormat::Unknown:
    return 0;
  }
  // Reached only for an enum value outside the listed cases.
  return 0;
}

// The order decides ties: on equal scores the earlier format wins, because detection replaces the
// best format only on a strictly higher score.
constexpr ImageFormat kAllFormats[] = {
    ImageFormat::Jpeg,  ImageFormat::Png,      ImageFormat::Bmp,        ImageFormat::Tiff,
    ImageFormat::Gif,   ImageFormat::Ico,      ImageFormat::Cur,        ImageFormat::Pcx,
    ImageFormat::Targa, ImageFormat::Psd,      ImageFormat::Xpm,        ImageFormat::Xwd,
    ImageFormat::Svg,   ImageFormat::LazPaint, ImageFormat::OpenRaster, ImageFormat::PaintDotNet,
};

}  // namespace

ImageFormat formatForExtension(QString ext)
{
  // Lowercased and stripped of one leading dot, so ".JPG", "jpg" and "Jpg" are all the same key.
  ext = ext.toLower();
  if (ext.startsWith(u'.'))
    ext.remove(0, 1);
  static const struct {
    const char *ext;
    ImageFormat format;
  } table[] = {
      {"jpg", ImageFormat::Jpeg},       {"jpeg", ImageFormat::Jpeg},       {"jpe", ImageFormat::Jpeg},
      {"jfif", ImageFormat::Jpeg},      {"png", ImageFormat::Png},         {"bmp", ImageFormat::Bmp},
      {"tif", ImageFormat::Tiff},       {"tiff", ImageFormat::Tiff},       {"gif", ImageFormat::Gif},
      {"ico", ImageFormat::Ico},        {"cur", ImageFormat::Cur},         {"pcx", ImageFormat::Pcx},
      {"tga", ImageFormat::Targa},      {"psd", ImageFormat::Psd},         {"xpm", ImageFormat::Xpm},
      {"xwd", ImageFormat::Xwd},        {"svg", ImageFormat::Svg},         {"lzp", ImageFormat::LazPaint},
      {"ora", ImageFormat::OpenRaster}, {"pdn", ImageFormat::PaintDotNet},
  };
  // Linear search over the table; an empty or unlisted extension gives Unknown.
  for (const auto &entry : table)
    if (ext == QLatin1String(entry.ext))
      return entry.format;
  return ImageFormat::Unknown;
}

ImageFormat detectImageFormat(const QByteArray &head, const QString &fileName)
{
  // The format named by the file's suffix gets one extra vote below.
  const ImageFormat named = formatForExtension(QFileInfo(fileName).suffix());
  ImageFormat best = ImageFormat::Unknown;
  int bestScore = 0;
  for (ImageFormat format : kAllFormats) {
    // Example: "x.jpg" with PNG bytes gives PNG 2 and JPEG 0 + 1, so PNG wins. "x.bmp" opening
    // with only "BM" gives BMP 1 + 1 = 2. A weak icon header in "x.cur" ties ICO 1 with CUR 0 + 1,
    // and ICO wins because it comes first.
    const int score = contentScore(format, head) + (format == named ? 1 : 0);
    // bestScore starts at 0, so a file with no content match and an unlisted extension stays
    // Unknown.
    if (score > bestScore) {
      best = format;
      bestScore = score;
    }
  }
  return best;
}

bool isDocumentFormat(ImageFormat format)
{
  // Only these four formats are decoded into a document; the rest are recognised only to be
  // refused.
  return format == ImageFormat::Jpeg || format == ImageFormat::Png || format == ImageFormat::Bmp ||
         format == ImageFormat::Tiff;
}

QByteArray qtFormatName(ImageFormat format)
{
  switch (format) {
  case ImageFormat::Jpeg:
    return "jpeg";
  case ImageFormat::Png:
    return "png";
  case ImageFormat::Bmp:
    return "bmp";
  case ImageFormat::Tiff:
    return "tiff";
  case ImageFormat::Gif:
    return "gif";
  case ImageFormat::Ico:
    return "ico";
  case ImageFormat::Cur:
    return "cur";
  case ImageFormat::Targa:
    return "tga";
  case ImageFormat::Xpm:
    return "xpm";
  case ImageFormat::Svg:
    return "svg";
  // PCX, PSD, XWD, the three layered-editor formats and Unknown have no Qt name; an empty result
  // means there is none.
  default:
    return {};
  }
}

}  // namespace inkory
