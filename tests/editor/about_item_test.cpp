// The Help menu's About item: one About window at a time, brought forward when open,
// made afresh after it was closed.

#include "editor/support/window_fixture.h"
#include "ui/about_form.h"

#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace inkory {
namespace {

using AboutItemTest = test::WindowFixture;

TEST_F(AboutItemTest, OpensOneAboutWindowAndBringsItForwardWhenOpen)
{
  QAction* about = action("About_mi");
  ASSERT_NE(about, nullptr);
  ASSERT_EQ(AboutForm::current(), nullptr);
  about->trigger();
  QPointer<AboutForm> first = AboutForm::current();
  ASSERT_FALSE(first.isNull());
  EXPECT_TRUE(first->isVisible());
  EXPECT_FALSE(first->isModal());
  EXPECT_TRUE(first->isWindow());

  about->trigger();
  EXPECT_EQ(AboutForm::current(), first.data());
  EXPECT_EQ(window->findChildren<AboutForm*>().size(), 1);

  QTest::keyClick(first, Qt::Key_Escape);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());
  about->trigger();
  ASSERT_NE(AboutForm::current(), nullptr);
  EXPECT_EQ(window->findChildren<AboutForm*>().size(), 1);

  // The window goes with the main window.
  QPointer<AboutForm> second = AboutForm::current();
  window.reset();
  EXPECT_TRUE(second.isNull());
  EXPECT_EQ(AboutForm::current(), nullptr);
}

}  // namespace
}  // namespace inkory
