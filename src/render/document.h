#pragma once
// The open document: the image as loaded, the committed annotations and the annotation
// being dragged, with the two pictures built from them: the flattened image (loaded
// image plus every committed annotation, what save, copy and share read) and the
// working image (flattened image plus the dragged annotation, what the view shows).
// No widgets here: the view widget hands a view-sized image to redraw() and paints it.
// A drag step rebuilds only what changed: the working image where the previous and the
// current dragged annotation reach, and the view where that shows and where the previous
// and the current selection frame lie; the pixels are those of a full rebuild.
//
// Images are QImage::Format_ARGB32 (not premultiplied). A null QImage stands for "none".

#include "render/annotation.h"
#include "render/editor_settings.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRegion>

#include <cstdint>
#include <optional>

namespace inkory {

class Document {
public:
  explicit Document(EditorSettings settings = {});

  // --- model fields the editor changes directly -------------------------------------
  EditorSettings settings;
  LayersEx layers;                      // committed, oldest first
  LayersEx undoneLayers;                // taken off by undo, most recent last
  std::optional<LayerEx> currentLayer;  // the annotation being dragged
  QPoint dragStart;                     // view point of the press
  QPoint dragCurrent;                   // latest view point of the drag
  bool dragging = false;

  // Changes with every open, commit and undo, and never comes back to an earlier value:
  // a share of revision r still shows this document exactly when revision() == r.
  std::uint64_t revision() const { return revision_; }
  void touch() { ++revision_; }

  // --- the three pictures -------------------------------------------------------------
  bool hasImage() const { return !image_.isNull(); }
  const QImage& image() const { return image_; }          // as loaded; null without a document
  const QImage& baseImage() const { return baseImage_; }  // null from an open or undo until rebuilt
  const QImage& workImage() const { return workImage_; }
  // What the share command saves: the flattened image, possibly null.
  const QImage& getBaseImage() const { return baseImage_; }

  // An open: takes the image (converted to ARGB32), sets the size factor from its
  // width and drops both built pictures. A new image starts without annotations: the
  // previous image's rectangles mean nothing on it, and a fill placed over one
  // picture's secret would land on an unrelated spot of the next.
  void openImage(const QImage& loaded);
  // Undo's part: the next redraw (or ensureBaseImage) rebuilds from the layers.
  void dropBaseImage()
  {
    baseImage_ = QImage();
    workMatchesBase_ = false;
  }

  // --- rebuilds -------------------------------------------------------------------------
  // Builds the flattened image when it was dropped: a copy of the loaded image with every
  // committed annotation rendered in order. No-op without an image.
  void ensureBaseImage();
  // Brings the working image up to date: the flattened image copied over it, then the
  // dragged annotation rendered on it. Builds whatever is missing first. Returns the image
  // pixels it rewrote: where the annotation drawn last time and the current one reach,
  // or the whole image after anything else changed the pictures. Nothing without an image.
  QRegion updateWorkImage();
  // A commit's last step: the flattened image takes every pixel of the working image.
  // Call it after the annotation moved to `layers`, with the working image brought up to
  // date while it was still `currentLayer` (see commitCurrentLayer).
  void adoptWorkImageAsBase();
  // Convenience for the editor's release handler: brings the working image up to date
  // with the dragged annotation, appends it to `layers`, clears `currentLayer` and
  // `dragging`, moves the revision on and makes the working image the flattened one.
  // No-op without a dragged annotation.
  void commitCurrentLayer();

  // --- the view -----------------------------------------------------------------------
  // The view's redraw handler. `view` is the view's own picture at the view's size. When it
  // is the picture this document drew last, untouched since and of the same size, only the
  // parts that changed are drawn again; any other picture is drawn whole. Without an image
  // nothing is drawn (the view shows its background) and the view scale and offset keep
  // their values.
  void redraw(QImage& view);

  double viewScale() const { return viewScale_; }  // 0 until the first redraw with an image
  QPoint viewOffset() const { return viewOffset_; }
  // A view point in image pixels; nothing while the view scale is 0.
  std::optional<QPoint> mapToImage(QPoint viewPoint) const;

private:
  // Renders the dragged annotation into the working image (when the view has an area, or
  // `always`) and remembers where it reaches; returns that reach.
  QRect drawCurrentLayer(bool always);
  // Adds working-image pixels that the view does not show yet.
  void noteUnshown(const QRegion& damage);

  std::uint64_t revision_ = 0;
  QImage image_;
  QImage baseImage_;
  QImage workImage_;
  // The working image equals the flattened image except inside drawnReach_, where the
  // annotation last drawn into it may have changed pixels.
  bool workMatchesBase_ = false;
  QRect drawnReach_;
  double viewScale_ = 0;
  QPoint viewOffset_;
  // The view picture as this document left it: its identity (QImage::cacheKey, which
  // changes with every write), where the selection frame was drawn on it and the image
  // pixels rewritten since (a commit, for one, draws outside a redraw).
  qint64 viewKey_ = 0;
  QRect frameReach_;
  QRegion unshownDamage_;
};

}  // namespace inkory
