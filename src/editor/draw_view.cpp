#include "editor/draw_view.h"

#include "render/document.h"

#include "editor/pointer_point.h"

#include <QMouseEvent>
#include <QPainter>

#include <exception>

namespace inkory {

DrawView::DrawView(Document& document, QWidget* parent) : QWidget(parent), document_(document)
{
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void DrawView::discardPicture()
{
  stale_ = true;
  update();
}

void DrawView::setShowsDocument(bool shows)
{
  showsDocument_ = shows;
}

void DrawView::paintEvent(QPaintEvent*)
{
  // The picture is kept between paints: the document redraws only what changed in it.
  if (picture_.size() != size()) {
    picture_ = QImage(size(), QImage::Format_ARGB32);
    stale_ = true;
  }
  if (stale_) {
    stale_ = false;  // a failure is reported once, not at every paint
    if (!showsDocument_) {
      picture_.fill(background_);
    } else {
      // Nothing may leave a paint event: Qt would end the program and the document
      // with it. The window reports the failure after this paint.
      try {
        drawDocument(picture_);
      } catch (const std::exception& e) {
        picture_.fill(background_);
        emit redrawFailed(QString::fromUtf8(e.what()));
      } catch (...) {
        picture_.fill(background_);
        emit redrawFailed(QStringLiteral("An unexpected error occurred."));
      }
    }
  }
  QPainter p(this);
  p.drawImage(QPoint(0, 0), picture_);
}

void DrawView::drawDocument(QImage& picture)
{
  if (!document_.hasImage()) {
    picture.fill(background_);
    return;
  }
  document_.redraw(picture);
}

void DrawView::mousePressEvent(QMouseEvent* event)
{
  pressedInside_ = event->button() == Qt::LeftButton;
  emit pressedAt(pointerPoint(event));
}

void DrawView::mouseMoveEvent(QMouseEvent* event)
{
  emit movedTo(pointerPoint(event));
}

void DrawView::mouseReleaseEvent(QMouseEvent* event)
{
  const QPoint p = pointerPoint(event);
  emit releasedAt(p);
  const bool click = pressedInside_ && event->button() == Qt::LeftButton && rect().contains(p);
  pressedInside_ = false;
  if (click)
    emit clicked();
}

void DrawView::enterEvent(QEnterEvent*)
{
  emit entered();
}

}  // namespace inkory
