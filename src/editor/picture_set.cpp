/*
 * Builds the resource paths of the window's pictures for the theme's density and loads them as
 * images. pictureSetFor picks the 20- or 40-pixel set and names every file; loadPictures then
 * turns a list of those names into images in the same order.
 */
#include "editor/picture_set.h"

#include "ui/theme.h"

namespace inkory {

namespace {

// Indices run from 0 to count-1: folder tools, index 3 and suffix _2X give
// :/pictures/tools/3_2X.png.
QStringList numbered(const QString& folder, int count, const QString& suffix)
{
  QStringList out;
  for (int i = 0; i < count; ++i)
    out << QStringLiteral(":/pictures/%1/%2%3.png").arg(folder).arg(i).arg(suffix);
  return out;
}

}  // namespace

PictureSet pictureSetFor(const KXTheme& theme)
{
  PictureSet set;
  set.doubleSize = theme.useDoubleSizePictures();
  set.side = set.doubleSize ? 40 : 20;
  // Double-size files carry the _2X suffix and single-size files none.
  const QString suffix = set.doubleSize ? QStringLiteral("_2X") : QString();
  set.tools = numbered(QStringLiteral("tools"), kToolPictureCount, suffix);
  set.share = numbered(QStringLiteral("share"), kSharePictureCount, suffix);
  set.palette = numbered(QStringLiteral("palette"), kPalettePictureCount, suffix);
  set.emptyPicture = QStringLiteral(":/pictures/I_EMPTY_DOCS%1.png").arg(suffix);
  set.arrow = QStringLiteral(":/pictures/ARROW_DROP_DOWN_18PX%1.png").arg(suffix);
  return set;
}

QList<QImage> loadPictures(const QStringList& resources)
{
  QList<QImage> out;
  for (const QString& name : resources)
    out << QImage(name);
  return out;
}

}  // namespace inkory
