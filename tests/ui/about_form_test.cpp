// The About window: its size, logo and labels at 96 and 144 ppi, the version label lifted
// above the logo's lower quarter, Escape and the one-window rule, and the links (hover
// looks, and a click that asks the URL opener for the legal page).

#include "ui/about_form.h"
#include "editor/support/qt_app.h"
#include "platform/screen_density.h"
#include "platform/url_opener.h"
#include "sharing/kx_settings.h"
#include "ui/kx_label.h"
#include "ui/text_styles.h"
#include "ui/theme.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace inkory {
namespace {

// Stands in for the installed URL opener so a click can be checked without starting a browser. It
// keeps every URL in call order and reports success each time.
class RecordingOpener final : public UrlOpener {
public:
  bool openUrl(const std::string &url) override
  {
    opened.push_back(url);
    return true;
  }
  std::vector<std::string> opened;
};

// Counts every live AboutForm, hidden or not, because allWidgets still lists a window that was
// closed but not yet deleted. Each widget adds 1 when the cast succeeds and 0 otherwise.
int aboutWindowsAlive()
{
  int n = 0;
  for (QWidget *w : QApplication::allWidgets())
    n += qobject_cast<AboutForm *>(w) != nullptr;
  return n;
}

// Runs pending deferred deletions now, without spinning the event loop. Checks that a closed
// window is really freed depend on this call.
void flushDeletes()
{
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class AboutTest : public ::testing::Test {
protected:
  // The application must exist before any widget or font is touched. Density starts at 96 so each
  // test begins at the design size. The process settings are saved so TearDown can undo what a
  // test changes.
  void SetUp() override
  {
    test::ensureQtApp();
    at(96);
    opener = std::make_shared<RecordingOpener>();
    installUrlOpener(opener);
    saved = processKXSettings();
  }
  // Closes any About window a test left open, then frees it, so no window leaks into the next
  // test's counts or current(). After that it drops the recording opener and the fixed density.
  void TearDown() override
  {
    if (AboutForm *open = AboutForm::current())
      open->close();
    flushDeletes();
    installUrlOpener(nullptr);
    setProcessKXSettings(saved);
    Theme().setScreenDensity(nullptr);
  }
  // Replaces the theme's density with a fixed one; call it before building the form under test.
  static void at(int ppi) { Theme().setScreenDensity(std::make_shared<FixedScreenDensity>(ppi)); }

  std::shared_ptr<RecordingOpener> opener;
  KXSettings saved;
};

// One expected label per row. label points at the AboutForm accessor and is called with .* on the
// form. place is the expected position in plain pixels.
struct LabelCase {
  const char *name;
  KXLabel *(AboutForm::*label)() const;
  QString text;
  KXTextStyleKind style;
  KXColorKind color;
  QPoint place;
  KXFontQuality quality;
};

TEST_F(AboutTest, WindowAndLabelsAt96And144Ppi)
{
  for (int ppi : {96, 144}) {
    SCOPED_TRACE(ppi);
    at(ppi);
    AboutForm form;
    const int s = ppi == 96 ? 1 : 0;  // at 144 ppi every design value × 1.5
    // Integer design values at 144 ppi are multiplied by 3 and divided by 2, so 320 × 240 becomes
    // 480 × 360 and the logo's 42 becomes 63.
    const auto scaled = [&](int v) { return s ? v : v * 3 / 2; };
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Ostrel Inkory About"));
    EXPECT_EQ(form.size(), QSize(scaled(320), scaled(240)));
    EXPECT_EQ(form.minimumSize(), form.maximumSize()) << "fixed size";
    EXPECT_EQ(form.palette().color(QPalette::Window), QColor(Qt::white));
    // Neither minimize nor maximize buttons, yet the system menu stays, so the window can still be
    // closed from it.
    EXPECT_FALSE(form.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(form.windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(form.isModal());
    EXPECT_EQ(form.version(), QStringLiteral("version 1.0"));
    EXPECT_EQ(form.logo()->geometry(), QRect(scaled(42), scaled(32), scaled(124), scaled(42)));

    // The version label's place is checked after the loop instead, because it depends on the
    // label's own height.
    const LabelCase cases[] = {
        {"version",
         &AboutForm::versionLabel,
         QStringLiteral("version 1.0"),
         KXTextStyleKind::BodyClient2,
         KXColorKind::Black,
         {177, 75},
         KXFontQuality::ClearType},
        {"third party",
         &AboutForm::thirdPartyLabel,
         QStringLiteral("Third-Party Software Notices"),
         KXTextStyleKind::BodyClient2,
         KXColorKind::Inkory,
         {86, 204},
         KXFontQuality::ClearType},
        {"legal",
         &AboutForm::legalLabel,
         QStringLiteral("Legal"),
         KXTextStyleKind::BodyClient2,
         KXColorKind::Inkory,
         {41, 204},
         KXFontQuality::ClearType},
        {"rights",
         &AboutForm::rightsLabel,
         rightsstr(),
         KXTextStyleKind::Overline,
         KXColorKind::Inkory,
         {41, 184},
         KXFontQuality::FineAntialiasing},
    };
    for (const LabelCase &c : cases) {
      SCOPED_TRACE(c.name);
      KXLabel *label = (form.*c.label)();
      ASSERT_NE(label, nullptr);
      EXPECT_EQ(label->parentWidget(), &form);
      EXPECT_EQ(label->text(), c.text);
      EXPECT_EQ(label->textStyle(), c.style);
      EXPECT_EQ(label->palette().color(QPalette::WindowText), Theme().getColor(c.color));
      EXPECT_EQ(label->fontQuality(), c.quality);
      EXPECT_EQ(QFontInfo(label->font()).pixelSize(), Theme().scale(textStyle(c.style).fontSize));
      EXPECT_TRUE(label->autoSize());
      // Measuring against an empty rectangle with top-left alignment gives the text's laid-out
      // size. The label must match it exactly, not merely contain it.
      const QSize text = QFontMetrics(label->font()).boundingRect(QRect(), Qt::AlignLeft | Qt::AlignTop, c.text).size();
      EXPECT_EQ(label->size(), text) << "sized to its text, not to its starting size";
      if (c.label != &AboutForm::versionLabel) {
        EXPECT_EQ(label->pos(), c.place) << "places are plain pixels at every density";
      }
    }
    // Lifted by its own height and a quarter of the logo's: 42 × 0.25 = 10.5 → 10 at 96 ppi,
    // 63 × 0.25 = 15.75 → 16 at 144.
    const int lift = ppi == 96 ? 10 : 16;
    // For example, at 96 ppi a label 17 pixels high would sit at y = 75 − 17 − 10 = 48.
    EXPECT_EQ(form.versionLabel()->pos(), QPoint(177, 75 - form.versionLabel()->height() - lift));
  }
}

TEST_F(AboutTest, LogoIsTheNormalPictureAtTheDesignDensityElseTheDoubleOne)
{
  for (int ppi : {96, 120, 144}) {
    SCOPED_TRACE(ppi);
    at(ppi);
    // Compared as the window holds them: premultiplied.
    const QImage normal = QPixmap(QStringLiteral(":/pictures/INKORY.png")).toImage();
    const QImage doubled = QPixmap(QStringLiteral(":/pictures/INKORY_2X.png")).toImage();
    // Guards the test's own assumption about the two resources before any comparison rests on it.
    ASSERT_EQ(normal.size(), QSize(124, 42));
    ASSERT_EQ(doubled.size(), QSize(248, 84));
    AboutForm form;
    const QImage shown = form.logo()->pixmap().toImage();
    const QSize box = form.logo()->size();
    if (ppi == 96) {
      EXPECT_EQ(shown, normal);
    } else {
      // The expected image is the double picture smooth-scaled to the size shown, so equality
      // holds only if the form scales that same picture the same way.
      const QImage expected = doubled.scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      EXPECT_EQ(shown, expected) << "drawn from the double-size picture";
      // Proportional and as large as the box allows: 120 ppi gives a 155 × 52 box.
      EXPECT_TRUE(shown.width() == box.width() || shown.height() == box.height());
      EXPECT_LE(shown.width(), box.width());
      EXPECT_LE(shown.height(), box.height());
      // The aspect ratio may drift only by rounding. 124/42 is about 2.952, so a 153 × 52 picture
      // (about 2.942) would pass.
      EXPECT_NEAR(double(shown.width()) / shown.height(), 124.0 / 42.0, 0.02);
    }
    EXPECT_EQ(form.logo()->alignment(), Qt::AlignCenter);
  }
}

TEST_F(AboutTest, EscapeClosesAndFreesAndTheNextCommandMakesAFreshWindow)
{
  QWidget owner;
  AboutForm *first = AboutForm::showOne(&owner);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isVisible());
  // A second call with the same owner must return the existing window rather than open another;
  // the count below confirms only one exists.
  EXPECT_EQ(AboutForm::showOne(&owner), first) << "a second command brings the same one forward";
  EXPECT_EQ(aboutWindowsAlive(), 1);

  QTest::keyClick(first, Qt::Key_A);
  EXPECT_EQ(AboutForm::current(), first) << "other keys pass on";
  QTest::keyClick(first, Qt::Key_Escape);
  // The window is closed here but not yet deleted, so current() must already be cleared at close
  // time.
  EXPECT_EQ(AboutForm::current(), nullptr) << "cleared at close, before the deletion runs";
  // A QPointer becomes null once its object is destroyed, so it shows whether the flush really
  // freed the window.
  QPointer<AboutForm> watch(first);
  flushDeletes();
  EXPECT_TRUE(watch.isNull());

  // Alternates the two ways of closing: even rounds call close(), odd rounds press Escape. Every
  // round must still leave no window behind.
  for (int i = 0; i < 5; ++i) {
    AboutForm *form = AboutForm::showOne(&owner);
    EXPECT_EQ(AboutForm::showOne(&owner), form);
    if (i % 2)
      QTest::keyClick(form, Qt::Key_Escape);
    else
      form->close();  // the close box
    flushDeletes();
  }
  EXPECT_EQ(aboutWindowsAlive(), 0) << "no hidden About window is left behind";
  EXPECT_EQ(AboutForm::current(), nullptr);
}

// Deleting the owner takes the window with it. current() must then answer nullptr instead of
// pointing at freed memory.
TEST_F(AboutTest, AWindowFreedWithItsOwnerLeavesNoDanglingHandle)
{
  auto owner = std::make_unique<QWidget>();
  AboutForm::showOne(owner.get());
  owner.reset();
  EXPECT_EQ(AboutForm::current(), nullptr);
  EXPECT_EQ(aboutWindowsAlive(), 0);
}

TEST_F(AboutTest, LinksUnderlineOnHoverAndOpenTheLegalPage)
{
  // Starts from the saved settings so TearDown's restore undoes this change.
  KXSettings settings = saved;
  settings.legalPageURL = "https://service.example/legal";
  setProcessKXSettings(settings);
  AboutForm *form = AboutForm::showOne();
  for (KXLabel *link : {form->legalLabel(), form->thirdPartyLabel()}) {
    SCOPED_TRACE(link->text().toStdString());
    const int weight = link->font().weight();
    // The local, window and global positions are all inside the label. Sending the event directly
    // avoids moving a real mouse.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(link, &enter);
    EXPECT_TRUE(link->font().underline());
    // WA_SetCursor is set while a widget holds its own cursor and cleared by unsetting it. On
    // leave the cursor must be unset, not set to an arrow.
    EXPECT_TRUE(link->testAttribute(Qt::WA_SetCursor));
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(link, &leave);
    EXPECT_FALSE(link->font().underline());
    EXPECT_FALSE(link->testAttribute(Qt::WA_SetCursor)) << "the default cursor again";
    EXPECT_EQ(link->font().weight(), weight) << "plain text keeps the style's face";
  }

  // Of these four clicks, only the two left clicks on the links should open anything, and both
  // open the legal page.
  QTest::mouseClick(form->legalLabel(), Qt::LeftButton);
  QTest::mouseClick(form->thirdPartyLabel(), Qt::LeftButton);
  QTest::mouseClick(form->versionLabel(), Qt::LeftButton);
  QTest::mouseClick(form->legalLabel(), Qt::RightButton);
  EXPECT_EQ(opener->opened,
            (std::vector<std::string>{"https://service.example/legal", "https://service.example/legal"}));

  // A press on one link released outside it is no click.
  QTest::mousePress(form->legalLabel(), Qt::LeftButton);
  // The release lands at (-5, -5), outside the label, after the press inside it.
  QTest::mouseRelease(form->legalLabel(), Qt::LeftButton, {}, QPoint(-5, -5));
  EXPECT_EQ(opener->opened.size(), 2u);

  // Without a legal page the links open nothing.
  settings.legalPageURL.clear();
  // With the URL empty, a click on the legal link adds no entry.
  setProcessKXSettings(settings);
  QTest::mouseClick(form->legalLabel(), Qt::LeftButton);
  EXPECT_EQ(opener->opened.size(), 2u);
}

TEST(UrlOpenerTest, TheQtOpenerRefusesAddressesThatAreNotAbsolute)
{
  test::ensureQtApp();
  QtUrlOpener qt;
  // A relative name, a malformed address and an empty string are each refused.
  EXPECT_FALSE(qt.openUrl("legal"));
  EXPECT_FALSE(qt.openUrl("https://exa mple.com/%zz"));
  EXPECT_FALSE(qt.openUrl(""));
  // With no opener installed, urlOpener() falls back to the Qt one.
  installUrlOpener(nullptr);
  EXPECT_NE(dynamic_cast<QtUrlOpener *>(urlOpener().get()), nullptr) << "Qt's opener when none is installed";
}

}  // namespace
}  // namespace inkory
