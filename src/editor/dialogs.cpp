/*
 * Implements the Dialogs seam with Qt's modal file dialogs and message boxes. FileFilter lists
 * become Qt filter strings through qtNameFilter, and each outcome maps to the interface's return
 * values: an empty list, nullopt or an Answer. Each method builds its dialog on the stack and runs
 * exec, so it returns only once the user has closed it.
 */
#include "editor/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace inkory {
namespace {

// Keeps the filters in their given order, so entry i matches the caller's 1-based filterIndex i +
// 1.
QStringList nameFilters(const QList<FileFilter> &filters)
{
  QStringList out;
  for (const FileFilter &f : filters)
    out << qtNameFilter(f);
  return out;
}

}  // namespace

QString qtNameFilter(const FileFilter &filter)
{
  QString patterns = filter.patterns;
  // Qt separates a filter's patterns with spaces, so "*.png;*.bmp" under caption "Images" becomes
  // "Images (*.png *.bmp)".
  patterns.replace(u';', u' ');
  return QStringLiteral("%1 (%2)").arg(filter.caption, patterns);
}

QStringList QtDialogs::askOpenFiles(QWidget *parent, const QString &title, const QList<FileFilter> &filters)
{
  QFileDialog dialog(parent, title);
  // ExistingFile lets the user pick one file that already exists.
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setNameFilters(nameFilters(filters));
  if (dialog.exec() != QDialog::Accepted)
    return {};
  return dialog.selectedFiles();
}

std::optional<QString> QtDialogs::askSaveFile(QWidget *parent, const QList<FileFilter> &filters, int filterIndex,
                                              const QString &presetName)
{
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  // With an empty default suffix, Qt appends no extension to the typed name.
  dialog.setDefaultSuffix(QString());
  const QStringList names = nameFilters(filters);
  dialog.setNameFilters(names);
  // An index outside 1..count, such as 0, leaves Qt's default filter selected.
  if (filterIndex >= 1 && filterIndex <= names.size())
    dialog.selectNameFilter(names.at(filterIndex - 1));
  dialog.selectFile(presetName);
  // An accepted dialog with no selected file is treated the same as a cancel.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return std::nullopt;
  return dialog.selectedFiles().constFirst();
}

Dialogs::Answer QtDialogs::askYesNo(QWidget *parent, const QString &title, const QString &text)
{
  QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
  QAbstractButton *yes = box.addButton(QMessageBox::Yes);
  QAbstractButton *no = box.addButton(QMessageBox::No);
  // Escape and the close box press a button nobody sees, so that they are told apart
  // from a considered No.
  QAbstractButton *dismiss = box.addButton(QMessageBox::Cancel);
  dismiss->hide();
  box.setEscapeButton(dismiss);
  // Enter presses Yes.
  box.setDefaultButton(qobject_cast<QPushButton *>(yes));
  box.exec();
  // After Escape or the close box, clickedButton is the hidden Cancel button, which matches
  // neither test and so gives dismissed.
  if (box.clickedButton() == yes)
    return Answer::yes;
  if (box.clickedButton() == no)
    return Answer::no;
  return Answer::dismissed;
}

void QtDialogs::showError(QWidget *parent, const QString &text)
{
  // The application's title, which every error box carries.
  QMessageBox::critical(parent, QStringLiteral("Ostrel Inkory"), text);
}

}  // namespace inkory
