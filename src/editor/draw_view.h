#pragma once
// The drawing area. It keeps its own picture of its size and has the document draw
// into it only when the picture was discarded (a change) or the size changed, so a
// burst of changes costs one redraw at the next paint. The picture itself is kept
// between redraws, so that the document draws again only the part that changed.

#include <QColor>
#include <QImage>
#include <QWidget>

#include <functional>

namespace inkory {

class Document;

class DrawView : public QWidget {
  Q_OBJECT
public:
  DrawView(Document& document, QWidget* parent = nullptr);

  // Marks the picture out of date and schedules a paint; the document is drawn then.
  void discardPicture();
  void setBackground(const QColor& color) { background_ = color; }
  // Whether the document's image is shown (false while an unsupported file is refused).
  void setShowsDocument(bool shows);
  const QImage& picture() const { return picture_; }

signals:
  void pressedAt(QPoint p);
  void movedTo(QPoint p);
  void releasedAt(QPoint p);
  void entered();
  void clicked();
  // Drawing the document threw; the view shows its background until the next change.
  void redrawFailed(const QString& message);

protected:
  // Draws the document into the view's picture, which holds what the last draw left (or
  // nothing yet); without an image it shows the background. May throw.
  virtual void drawDocument(QImage& picture);
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;

private:
  Document& document_;
  QColor background_{Qt::white};
  QImage picture_;
  bool stale_ = true;
  bool showsDocument_ = false;
  bool pressedInside_ = false;
};

}  // namespace inkory
