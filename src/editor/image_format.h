#pragma once

#include <QByteArray>
#include <QString>

namespace inkory {

// Every format the image library can name. Only the first four are opened as
// documents; the rest are recognised so that they can be refused by name.
enum class ImageFormat {
  Unknown,
  Jpeg,
  Png,
  Bmp,
  Tiff,
  Gif,
  Ico,
  Cur,
  Pcx,
  Targa,
  Psd,
  Xpm,
  Xwd,
  Svg,
  LazPaint,
  OpenRaster,
  PaintDotNet,
};

// Scores the leading bytes of a file per format and gives the format named by the
// file's extension one more vote; the highest score wins. Content that no format
// claims falls back to the extension alone, so a broken "x.png" is still handed to
// the PNG reader (which then reports its own error).
ImageFormat detectImageFormat(const QByteArray &head, const QString &fileName);

// The format an extension (with or without its dot, any case) names.
ImageFormat formatForExtension(QString ext);

// Formats the editor opens as a document.
bool isDocumentFormat(ImageFormat format);

// Qt's reader/writer name for a format ("png", "tiff", ...), empty when Qt has none.
QByteArray qtFormatName(ImageFormat format);

// How many leading bytes detection looks at.
constexpr int kDetectHeadSize = 512;

}  // namespace inkory
