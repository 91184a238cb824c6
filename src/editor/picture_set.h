#pragma once
// The main window's pictures for the screen's density: the 20-pixel set at exactly the
// design density, the 40-pixel set (resampled when drawn) at any other.

#include <QImage>
#include <QString>
#include <QStringList>

namespace inkory {

class KXTheme;

inline constexpr int kToolPictureCount = 7;
inline constexpr int kPalettePictureCount = 6;
inline constexpr int kSharePictureCount = 20;
// The Share button's first status picture.
inline constexpr int kShareFirstPicture = 14;

struct PictureSet {
  bool doubleSize = false;
  int side = 20;        // every list picture is side x side
  QStringList tools;    // 0 blur, 1 fill, 2 pixelate, 3 rectangle, 4 circle, 5 arrow, 6 save
  QStringList share;    // the Share button's 20 status pictures
  QStringList palette;  // the six palette swatches in menu order
  QString emptyPicture;
  QString arrow;
};

PictureSet pictureSetFor(const KXTheme& theme);

// Loads every resource of a list; missing pictures come back null.
QList<QImage> loadPictures(const QStringList& resources);

}  // namespace inkory
