#pragma once

#include "editor/image_format.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <stdexcept>

namespace inkory {

// A file that could not be read, decoded or written; the message is shown to the user.
class ImageFileError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Texts of the two save failures that come from the format table itself.
inline constexpr const char *kUnknownFormatText = "The image format is unknown";
inline constexpr const char *kNoWriterText = "The image writer is not registered for this image format.";

struct LoadedImage {
  ImageFormat format = ImageFormat::Unknown;
  QImage image;  // null when the format is not one the editor opens
};

// Opens the file, detects its format and, for JPEG/PNG/BMP/TIFF, decodes it into a
// fresh ARGB32 image. A missing file or a decoding failure throws ImageFileError;
// an unsupported format returns a null image and the detected format.
LoadedImage readDocumentImage(const QString &path);

// Writes the image in the format the path's extension names (any case): PNG and
// BMP keep an alpha channel only when some pixel is not opaque, JPEG at quality 75,
// other extensions through whatever writer exists for their format.
void writeImageByExtension(const QImage &image, const QString &path);

// The bytes writeImageByExtension would write to path, with the same failures; nothing
// is written.
QByteArray encodeImageByExtension(const QImage &image, const QString &path);

// True when at least one pixel is not fully opaque.
bool hasTransparentPixel(const QImage &image);

// Save dialog entry (1-based) preselected for a document extension; exact,
// case-sensitive comparison, everything else picks the first entry.
int filterIndexForExt(const QString &ext);

// The extension of a path's file-name part: its last dot and what follows, or empty.
QString extensionOf(const QString &path);

// The name the save dialog offers: "Reducted-" + the document's file name.
QString defaultSaveName(const QString &documentPath);

}  // namespace inkory
