#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace inkory {

// One entry of a file dialog's filter list: a caption and its patterns ("*.png;*.bmp").
struct FileFilter {
  QString caption;
  QString patterns;
};

// Every question the main window asks the user goes through this seam, so that
// tests answer it without a modal loop.
class Dialogs {
public:
  virtual ~Dialogs() = default;

  // Chosen files, empty when cancelled.
  virtual QStringList askOpenFiles(QWidget *parent, const QString &title, const QList<FileFilter> &filters) = 0;

  // The chosen path, nothing when cancelled. `filterIndex` is 1-based. No overwrite
  // question and no default suffix: the name is used as typed.
  virtual std::optional<QString> askSaveFile(QWidget *parent, const QList<FileFilter> &filters, int filterIndex,
                                             const QString &presetName) = 0;

  // A Yes/No confirmation. Escape or the close box answers neither: dismissed.
  enum class Answer { yes, no, dismissed };
  virtual Answer askYesNo(QWidget *parent, const QString &title, const QString &text) = 0;

  // An error the user must see.
  virtual void showError(QWidget *parent, const QString &text) = 0;
};

// Qt's own dialogs and message boxes.
class QtDialogs final : public Dialogs {
public:
  QStringList askOpenFiles(QWidget *parent, const QString &title, const QList<FileFilter> &filters) override;
  std::optional<QString> askSaveFile(QWidget *parent, const QList<FileFilter> &filters, int filterIndex,
                                     const QString &presetName) override;
  Answer askYesNo(QWidget *parent, const QString &title, const QString &text) override;
  void showError(QWidget *parent, const QString &text) override;
};

// "Images (*.png *.bmp)" as Qt's file dialogs write a filter.
QString qtNameFilter(const FileFilter &filter);

}  // namespace inkory
