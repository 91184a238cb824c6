/*
 * Reads document images, and encodes or writes edited images in the format a path's extension
 * names, with small helpers for the save dialog. readDocumentImage sniffs the format from the
 * file's first bytes and its name, decodes only the four document formats into ARGB32, and throws
 * ImageFileError when opening or decoding fails. encodeImageByExtension picks the format from the
 * target's suffix, writes BMP with its own encoder and every other format through a registered
 * QImageWriter, and drops alpha when no pixel is transparent. writeImageByExtension hands those
 * bytes to QSaveFile.
 */
#include "editor/image_file.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

namespace inkory {
namespace {

// Decoders refuse images that would need more than this; a hostile header must not
// make the editor allocate gigabytes.
constexpr int kDecodeLimitMiB = 1024;

QString fileErrorText(const QString &path, const QString &reason)
{
  // Used only for failures to open a file for reading; write and decode failures build their own
  // texts.
  return QStringLiteral("Unable to open file \"%1\": %2").arg(path, reason);
}

// BMP is written here rather than through Qt so that the bit depth follows the
// image: 24 bits when every pixel is opaque, 32 with an alpha mask otherwise.
QByteArray encodeBmp(const QImage &source)
{
  // Checked on the caller's image before conversion, so the choice between 24 and 32 bits comes
  // from its real pixels.
  const bool alpha = hasTransparentPixel(source);
  const QImage image = source.convertToFormat(QImage::Format_ARGB32);
  const int width = image.width();
  const int height = image.height();
  const int bytesPerPixel = alpha ? 4 : 3;
  // Each row is padded to a multiple of 4 bytes: a 5-pixel row at 3 bytes is 15 bytes and rounds
  // up to 16.
  const int rowSize = (width * bytesPerPixel + 3) & ~3;
  const int headerSize = alpha ? 108 : 40;  // BITMAPV4HEADER carries the alpha mask
  // 14 is the size of the file header that comes before the info header.
  const quint32 pixelOffset = 14 + headerSize;
  // For 5x2 pixels with no alpha this is 54 + 16 * 2 = 86 bytes.
  const quint32 fileSize = pixelOffset + quint32(rowSize) * quint32(height);

  QByteArray out;
  out.reserve(int(fileSize));
  // Both helpers write little-endian, the byte order that every BMP header field uses.
  auto put16 = [&](quint16 v) { out.append(char(v & 0xFF)).append(char(v >> 8)); };
  auto put32 = [&](quint32 v) {
    for (int i = 0; i < 4; ++i)
      out.append(char((v >> (8 * i)) & 0xFF));
  };

  out.append("BM", 2);
  put32(fileSize);
  put32(0);
  put32(pixelOffset);
  put32(quint32(headerSize));
  put32(quint32(width));
  put32(quint32(height));  // positive: rows bottom-up
  put16(1);
  put16(quint16(bytesPerPixel * 8));
  put32(alpha ? 3 : 0);  // BI_BITFIELDS : BI_RGB
  // Size of the pixel data alone, padding included.
  put32(quint32(rowSize) * quint32(height));
  put32(3780);  // 96 dpi in pixels per metre
  put32(3780);
  // Palette size and important-colour count are zero, since no colour table is written.
  put32(0);
  put32(0);
  if (alpha) {
    put32(0x00FF0000);  // red, green, blue, alpha masks
    put32(0x0000FF00);
    put32(0x000000FF);
    put32(0xFF000000);
    put32(0x73524742);            // 'sRGB'
    for (int i = 0; i < 12; ++i)  // endpoints and gamma, unused for sRGB
      put32(0);
  }
  // Holds the zero bytes that close each row, 1 byte in the 5-pixel, 24-bit example.
  const QByteArray padding(rowSize - width * bytesPerPixel, '\0');
  // Rows are emitted last to first, to match the positive height written in the header.
  for (int y = height - 1; y >= 0; --y) {
    const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
    for (int x = 0; x < width; ++x) {
      // Each pixel is written as blue, green, red, and alpha follows only in the 32-bit layout.
      out.append(char(qBlue(row[x]))).append(char(qGreen(row[x]))).append(char(qRed(row[x])));
      if (alpha)
        out.append(char(qAlpha(row[x])));
    }
    out.append(padding);
  }
  return out;
}

void writeBytes(const QByteArray &bytes, const QString &path)
{
  // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed write
  // leaves any existing file as it was.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
    throw ImageFileError(QStringLiteral("Unable to write file \"%1\": %2").arg(path, file.errorString()).toStdString());
}

}  // namespace

bool hasTransparentPixel(const QImage &image)
{
  // An image format without an alpha channel returns false at once, with no pixel scan.
  if (!image.hasAlphaChannel())
    return false;
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  // Stops at the first pixel whose alpha is below 255, so a fully opaque image costs one full
  // scan.
  for (int y = 0; y < argb.height(); ++y) {
    const auto *row = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
    for (int x = 0; x < argb.width(); ++x)
      if (qAlpha(row[x]) != 255)
        return true;
  }
  return false;
}

int filterIndexForExt(const QString &ext)
{
  // The numbers are 1-based positions in the save dialog's list (png, bmp, jpeg, jpg, gif);
  // anything else, including ".JPG", gives 1.
  if (ext == QLatin1String(".bmp"))
    return 2;
  if (ext == QLatin1String(".jpeg"))
    return 3;
  if (ext == QLatin1String(".jpg"))
    return 4;
  if (ext == QLatin1String(".gif"))
    return 5;
  return 1;
}

QString extensionOf(const QString &path)
{
  // Only the file-name part is searched: "dir.v2/readme" gives empty, and "a.tar.gz" gives ".gz".
  const QString name = QFileInfo(path).fileName();
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot < 0 ? QString() : name.mid(dot);
}

QString defaultSaveName(const QString &documentPath)
{
  // Only the file name is kept, never its directory: "/home/x/shot.png" gives "Reducted-shot.png".
  return QStringLiteral("Reducted-") + QFileInfo(documentPath).fileName();
}

LoadedImage readDocumentImage(const QString &path)
{
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw ImageFileError(fileErrorText(path, file.errorString()).toStdString());

  LoadedImage result;
  // peek reads the first bytes without moving the position, so the reader below still starts at
  // the beginning of the file.
  result.format = detectImageFormat(file.peek(kDetectHeadSize), path);
  // Formats the editor does not open come back with a null image and their detected format, and no
  // decoding is tried.
  if (!isDocumentFormat(result.format))
    return result;

  // The allocation limit is a static setting of QImageReader and so applies to every reader in the
  // process.
  QImageReader::setAllocationLimit(kDecodeLimitMiB);
  QImageReader reader(&file, qtFormatName(result.format));
  // Pixels are kept in stored orientation; no EXIF rotation is applied.
  reader.setAutoTransform(false);
  QImage decoded;
  if (!reader.read(&decoded) || decoded.isNull())
    throw ImageFileError(QStringLiteral("Unable to read image \"%1\": %2")
                             .arg(QFileInfo(path).fileName(), reader.errorString())
                             .toStdString());
  // Always ARGB32, whatever the file held, so callers get one pixel layout.
  result.image = decoded.convertToFormat(QImage::Format_ARGB32);
  return result;
}

QByteArray encodeImageByExtension(const QImage &image, const QString &path)
{
  if (image.isNull())
    throw ImageFileError("There is no image to write");
  // suffix() is the text after the last dot, and formatForExtension ignores its case, so "out.PNG"
  // picks PNG.
  const ImageFormat format = formatForExtension(QFileInfo(path).suffix());
  if (format == ImageFormat::Unknown)
    throw ImageFileError(kUnknownFormatText);

  // BMP never goes through Qt's writer, so it does not depend on a BMP plugin.
  if (format == ImageFormat::Bmp)
    return encodeBmp(image);

  const QByteArray qtName = qtFormatName(format);
  // Formats with no Qt name (PCX, PSD and others) fail here, as do named formats with no writer
  // installed.
  if (qtName.isEmpty() || !QImageWriter::supportedImageFormats().contains(qtName))
    throw ImageFileError(kNoWriterText);

  QImage toWrite = image;
  int quality = -1;
  // JPEG has no alpha, so the image is flattened to RGB32 and written at quality 75.
  if (format == ImageFormat::Jpeg) {
    quality = 75;
    toWrite = image.convertToFormat(QImage::Format_RGB32);
  } else if (!hasTransparentPixel(image)) {
    toWrite = image.convertToFormat(QImage::Format_RGB32);
  }

  QByteArray bytes;
  // The writer encodes into memory, so no file is touched until writeBytes runs.
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, qtName);
  if (quality >= 0)
    writer.setQuality(quality);
  if (!writer.write(toWrite))
    throw ImageFileError(writer.errorString().toStdString());
  return bytes;
}

void writeImageByExtension(const QImage &image, const QString &path)
{
  // If encoding throws, writeBytes is never reached and the target is not created or changed.
  writeBytes(encodeImageByExtension(image, path), path);
}

}  // namespace inkory
