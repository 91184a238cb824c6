// Qt's own Yes/No box as the window asks it: Escape and the close box are neither Yes nor
// No, so that the close question can keep the window on them.
#include "editor/dialogs.h"
#include "editor/support/qt_app.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace inkory {
namespace {

// Answers the next modal box with the given action once it is up.
void answerWith(const std::function<void(QMessageBox *)> &act)
{
  QTimer::singleShot(0, [act] {
    QMessageBox *box = nullptr;
    const bool up = QTest::qWaitFor(
        [&] { return (box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) != nullptr; }, 60000);
    if (up)
      act(box);
    else
      ADD_FAILURE() << "no modal box came up";
  });
}

TEST(QtDialogsYesNo, EscapeIsNeitherYesNorNo)
{
  test::ensureQtApp();
  QtDialogs dialogs;
  const std::pair<const char *, std::function<void(QMessageBox *)>> cases[] = {
      {"yes", [](QMessageBox *b) { b->button(QMessageBox::Yes)->click(); }},
      {"no", [](QMessageBox *b) { b->button(QMessageBox::No)->click(); }},
      {"escape", [](QMessageBox *b) { QTest::keyClick(b, Qt::Key_Escape); }},
      {"close box", [](QMessageBox *b) { b->close(); }},
  };
  const Dialogs::Answer expected[] = {Dialogs::Answer::yes, Dialogs::Answer::no, Dialogs::Answer::dismissed,
                                      Dialogs::Answer::dismissed};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    answerWith(cases[i].second);
    EXPECT_EQ(dialogs.askYesNo(nullptr, QStringLiteral("Inkory"), QStringLiteral("Really?")), expected[i])
        << cases[i].first;
  }
}

}  // namespace
}  // namespace inkory
