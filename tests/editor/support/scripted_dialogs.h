/*
 * Each override records its arguments in public fields and, where it must answer, takes the next
 * scripted answer. A test fills openAnswers, saveAnswers and yesNoAnswer before the window asks,
 * then reads what was recorded. Filters are stored as the strings qtNameFilter makes of them, so
 * they can be compared as text.
 */
#pragma once
// A scripted stand-in for the window's dialogs: answers come from queues (an empty
// queue cancels) and every question asked is recorded.

#include "editor/dialogs.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <optional>
#include <vector>

namespace inkory::test {

// Answers the window's questions from a script and records what was asked.
class ScriptedDialogs : public Dialogs {
public:
  // One record for each save question, in the order the questions were asked.
  struct SaveAsk {
    int filterIndex;
    QString presetName;
    QStringList filters;
  };

  std::deque<QStringList> openAnswers;
  std::deque<std::optional<QString>> saveAnswers;
  // Given to every yes/no question and never used up, so one value answers them all until a test
  // changes it.
  Dialogs::Answer yesNoAnswer = Dialogs::Answer::no;

  int openAsked = 0;
  // Only the last open question's title and filters are kept; openAsked counts every question.
  QString openTitle;
  QStringList openFilters;
  std::vector<SaveAsk> saveAsked;
  std::vector<QString> questions;
  std::vector<QString> errors;

  QStringList askOpenFiles(QWidget*, const QString& title, const QList<FileFilter>& filters) override
  {
    ++openAsked;
    openTitle = title;
    openFilters.clear();
    for (const FileFilter& f : filters)
      openFilters << qtNameFilter(f);
    // An empty queue gives an empty list, the same result as a cancelled dialog.
    if (openAnswers.empty())
      return {};
    QStringList answer = openAnswers.front();
    openAnswers.pop_front();
    return answer;
  }

  std::optional<QString> askSaveFile(QWidget*, const QList<FileFilter>& filters, int filterIndex,
                                     const QString& presetName) override
  {
    QStringList names;
    for (const FileFilter& f : filters)
      names << qtNameFilter(f);
    saveAsked.push_back({filterIndex, presetName, names});
    // Stays empty when nothing is queued, which reads as a cancel; swap moves the queued answer
    // out before its slot is popped.
    std::optional<QString> answer;
    if (!saveAnswers.empty()) {
      answer.swap(saveAnswers.front());
      saveAnswers.pop_front();
    }
    return answer;
  }

  Answer askYesNo(QWidget*, const QString& title, const QString& text) override
  {
    // Title and text are joined with "|", so a test compares one string such as "Sign out|Are you
    // sure you want to sign out?".
    questions.push_back(title + QStringLiteral("|") + text);
    return yesNoAnswer;
  }

  void showError(QWidget*, const QString& text) override { errors.push_back(text); }
};

}  // namespace inkory::test
