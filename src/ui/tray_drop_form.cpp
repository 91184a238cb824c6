/*
 * A drag is accepted only while a drop handler is set and the drag carries at least one local
 * file. A drop then passes those files' paths to the handler.
 */
#include "ui/tray_drop_form.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace inkory {
namespace {

QStringList localFiles(const QMimeData *data)
{
  QStringList files;
  // Without MIME data the list is empty, so the drag is refused.
  if (!data)
    return files;
  for (const QUrl &url : data->urls())
    if (url.isLocalFile())
      files << url.toLocalFile();
  return files;
}

}  // namespace

TrayDropForm::TrayDropForm(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
  // Showing the form leaves keyboard focus with the window the user was in.
  setAttribute(Qt::WA_ShowWithoutActivating);
}

void TrayDropForm::showOver(const QRect &rect)
{
  setWindowOpacity(1.0 / 255.0);
  setGeometry(rect);
  show();
  raise();
}

void TrayDropForm::dragEnterEvent(QDragEnterEvent *event)
{
  if (onDropFiles && !localFiles(event->mimeData()).isEmpty())
    event->acceptProposedAction();
}

void TrayDropForm::dragMoveEvent(QDragMoveEvent *event)
{
  if (onDropFiles && !localFiles(event->mimeData()).isEmpty())
    event->acceptProposedAction();
}

void TrayDropForm::dropEvent(QDropEvent *event)
{
  const QStringList files = localFiles(event->mimeData());
  if (!onDropFiles || files.isEmpty())
    return;
  event->acceptProposedAction();
  // Called through a copy, so the handler may clear onDropFiles or release this form without
  // destroying the function it is running in.
  const DropFilesEvent handler = onDropFiles;
  handler(files);
}

}  // namespace inkory
