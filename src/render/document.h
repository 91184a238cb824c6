#pragma once
// The open document: the image as loaded, the committed annotations and the annotation
// being dragged, with the two pictures built from them: the flattened image (loaded
// image plus every committed annotation, what save, copy and share read) and the
// working image (flattened image plus the dragged annotation, what the view shows).
// No widgets here: the view widget hands a view-sized image to redraw() and paints it.
//
// Images are QImage::Format_ARGB32 (not premultiplied). A null QImage stands for "none".

#include "render/annotation.h"
#include "render/editor_settings.h"

#include <QImage>
#include <QPoint>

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
  void dropBaseImage() { baseImage_ = QImage(); }

  // --- rebuilds -------------------------------------------------------------------------
  // Builds the flattened image when it was dropped: a copy of the loaded image with every
  // committed annotation rendered in order. No-op without an image.
  void ensureBaseImage();
  // Brings the working image up to date: flattened image copied over it, then the dragged
  // annotation rendered on it. Builds whatever is missing first. No-op without an image.
  void updateWorkImage();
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
  // The view's redraw handler. `view` is the view's own picture at the view's size, just
  // filled with the view's background. Without an image nothing is drawn and the view
  // scale and offset keep their values.
  void redraw(QImage& view);

  double viewScale() const { return viewScale_; }  // 0 until the first redraw with an image
  QPoint viewOffset() const { return viewOffset_; }
  // A view point in image pixels; nothing while the view scale is 0.
  std::optional<QPoint> mapToImage(QPoint viewPoint) const;

private:
  std::uint64_t revision_ = 0;
  QImage image_;
  QImage baseImage_;
  QImage workImage_;
  double viewScale_ = 0;
  QPoint viewOffset_;
};

}  // namespace inkory
