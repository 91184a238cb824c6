#pragma once
// A toolbar button that shows a face rendered by its window. A drop-down button opens
// its menu below itself when pressed on the arrow part at its right; a click on the
// rest of it is an ordinary click.

#include "editor/toolbar_face.h"

#include <QImage>
#include <QWidget>

class QMenu;

namespace inkory {

class ToolbarButton : public QWidget {
  Q_OBJECT
public:
  ToolbarButton(ToolbarButtonId id, QWidget* parent = nullptr);

  ToolbarButtonId id() const { return id_; }
  void setDropDown(QMenu* menu, int dropDownWidth);
  QMenu* dropDownMenu() const { return menu_; }
  void setFace(const QImage& face);
  const QImage& face() const { return face_; }

signals:
  void clicked();
  void hovered();
  void pressed();
  void released();   // leave or mouse up: every flag goes back to false
  void needsFace();  // size or enabled state changed

protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  bool onArrowPart(QPoint p) const;

  ToolbarButtonId id_;
  QMenu* menu_ = nullptr;
  int dropDownWidth_ = 0;
  bool pressedOnBody_ = false;
  QImage face_;
};

}  // namespace inkory
