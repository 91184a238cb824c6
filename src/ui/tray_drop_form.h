#pragma once
// The drop target laid over the notification-area icon while a drag is over it: a
// borderless window that stays on top, practically invisible (opacity 1 of 255) yet
// still a drop target. Owned by the tray icon (deleted with it); main thread only.

#include <QStringList>
#include <QWidget>

#include <functional>

namespace inkory {

class TrayDropForm : public QWidget {
  Q_OBJECT
public:
  // The local files of a drop; other URLs are left out.
  using DropFilesEvent = std::function<void(const QStringList &files)>;

  explicit TrayDropForm(QWidget *parent = nullptr);

  DropFilesEvent onDropFiles;

  // Borderless, nearly transparent, on top, exactly over rect, in front, shown.
  void showOver(const QRect &rect);

protected:
  void dragEnterEvent(QDragEnterEvent *event) override;
  void dragMoveEvent(QDragMoveEvent *event) override;
  void dropEvent(QDropEvent *event) override;
};

}  // namespace inkory
