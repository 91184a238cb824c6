// The welcome window: its slides as a user steps through them, the places of its labels
// and controls at two densities, the pictures it picks, its sign-in button, the lift above
// all windows while its modal loop runs, and the handles the sign-in flow reads.

#include "ui/welcome_form.h"
#include "editor/support/qt_app.h"
#include "platform/screen_density.h"
#include "ui/kx_label.h"
#include "ui/text_styles.h"
#include "ui/theme.h"

#include <QFrame>
#include <QImage>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace inkory {
namespace {

// Fixture for the welcome-window tests. Each test pins a screen density with at() before building
// forms, and TearDown clears it so one test's density does not carry into the next. Forms come
// from makeForm, whose sign-in step only counts its calls in signIns.
class WelcomeAt : public ::testing::Test {
protected:
  void SetUp() override { test::ensureQtApp(); }
  void TearDown() override { Theme().setScreenDensity(nullptr); }
  // A form takes the density in force when it is built: the label test builds one form at 96 and
  // one at 144 and expects each to keep its own.
  static void at(int ppi) { Theme().setScreenDensity(std::make_shared<FixedScreenDensity>(ppi)); }

  std::unique_ptr<WelcomeForm> makeForm()
  {
    return std::make_unique<WelcomeForm>([this] { ++signIns; });
  }

  int signIns = 0;
};

// Turns a rectangle in design pixels into the current density's pixels, one number at a time. At
// 144 ppi scale(736) gives 1104, the window width checked in the label test.
QRect scaledRect(int left, int top, int width, int height)
{
  const KXTheme& theme = Theme();
  return {theme.scale(left), theme.scale(top), theme.scale(width), theme.scale(height)};
}

// Uppercase "#RRGGBB", so it compares directly with the literals below.
QString colourOf(const QWidget* widget, QPalette::ColorRole role)
{
  return widget->palette().color(role).name(QColor::HexRgb).toUpper();
}

// Which page's panel is on the window, where the others are, where the logo is, and the
// colours of the bars the user sees.
void expectOnPage(const WelcomeForm& form, int page)
{
  SCOPED_TRACE(testing::Message() << "page " << page);
  EXPECT_EQ(form.pageControl()->currentIndex(), page);
  // ASSERT rather than EXPECT, because the lines after it dereference currentSlide(). The current
  // panel is lifted onto the form itself and fills it.
  ASSERT_EQ(form.currentSlide(), form.slidePanel(page));
  EXPECT_EQ(form.currentSlide()->parentWidget(), &form);
  EXPECT_EQ(form.currentSlide()->geometry(), form.rect());
  EXPECT_TRUE(form.currentSlide()->isVisible());
  // The two other panels stay on their own tab pages, hidden, at the full 736 by 484 design size.
  for (int other = 0; other < 3; ++other) {
    if (other == page)
      continue;
    EXPECT_EQ(form.slidePanel(other)->parentWidget(), form.page(other)) << "panel " << other;
    EXPECT_EQ(form.slidePanel(other)->geometry(), scaledRect(0, 0, 736, 484)) << "panel " << other;
    EXPECT_FALSE(form.slidePanel(other)->isVisible()) << "panel " << other;
  }
  // The logo moves with whichever panel is current.
  EXPECT_EQ(form.logo()->parentWidget(), form.currentSlide());
  EXPECT_EQ(form.logo()->geometry(), scaledRect(64, 48, 124, 42));
  EXPECT_TRUE(form.logo()->isVisible());
  for (int bar = 0; bar < 3; ++bar) {
    QFrame* frame = form.slideShowBar(page, bar);
    EXPECT_TRUE(frame->isVisible());
    // Bars sit 28 apart and are 24 wide, so at design size they start at x 64, 92 and 120 with
    // 4-pixel gaps.
    EXPECT_EQ(frame->geometry(), scaledRect(64 + 28 * bar, 414, 24, 3));
    // Progress marker: every bar up to the current page is dark. On page 1, bars 0 and 1 are dark
    // and bar 2 is light.
    EXPECT_EQ(colourOf(frame, QPalette::Window), bar <= page ? "#646B6B" : "#DAE0E0") << "bar " << bar;
  }
}

TEST_F(WelcomeAt, StepsForwardThroughTheSlidesAndNeverBack)
{
  at(96);
  auto form = makeForm();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get(), 60000));

  // The tab widget and its tab bar are hidden, so pages change only through the buttons.
  // isVisibleTo also catches a tab bar that is visible in its own right but sits under a hidden
  // parent.
  EXPECT_FALSE(form->pageControl()->isVisible());
  EXPECT_FALSE(form->pageControl()->tabBar()->isVisible());
  EXPECT_FALSE(form->pageControl()->tabBar()->isVisibleTo(form->pageControl()));
  // welcomeErrorLabel() is the free-standing handle. The label starts hidden.
  EXPECT_FALSE(welcomeErrorLabel()->isVisibleTo(form.get()));
  expectOnPage(*form, 0);
  EXPECT_TRUE(form->go1Button()->isVisible());

  QTest::mouseClick(form->go1Button(), Qt::LeftButton);
  expectOnPage(*form, 1);
  EXPECT_TRUE(form->toolbarPicture()->isVisible());

  QTest::mouseClick(form->go2Button(), Qt::LeftButton);
  expectOnPage(*form, 2);
  EXPECT_TRUE(form->signInButton()->isVisible());

  // Nothing on the sign-in page leads back, and Escape neither goes back nor closes.
  EXPECT_FALSE(form->go1Button()->isVisible());
  EXPECT_FALSE(form->go2Button()->isVisible());
  // Escape would normally reject a dialog. Here the form must stay open on the last page and must
  // not call the sign-in step.
  QTest::keyClick(form.get(), Qt::Key_Escape);
  EXPECT_TRUE(form->isVisible());
  expectOnPage(*form, 2);
  EXPECT_EQ(signIns, 0);
}

TEST_F(WelcomeAt, ForwardButtonsArePlainPinkRectanglesWithWhiteButtonText)
{
  // Both densities, so every expected size is run through the theme's scaling.
  for (int ppi : {96, 144}) {
    SCOPED_TRACE(ppi);
    at(ppi);
    auto form = makeForm();
    const QString captions[] = {"CONTINUE", "GOT IT"};
    int i = 0;
    for (WelcomeButton* button : {form->go1Button(), form->go2Button()}) {
      EXPECT_EQ(button->text(), captions[i++]);
      // Both buttons share one box because they sit on different panels.
      EXPECT_EQ(button->geometry(), scaledRect(488, 396, 184, 40));
      // 14 design pixels, which is 21 at 144 ppi.
      EXPECT_EQ(button->font().pixelSize(), Theme().scale(14));
      EXPECT_TRUE(button->font().bold());
      // Compared through QFontInfo, so the resolved family must match rather than the requested
      // name.
      EXPECT_EQ(QFontInfo(button->font()).family(), QFontInfo(fontForStyle(KXTextStyleKind::Button2)).family());
      // grab renders the button off-screen. Solid colour at both opposite corners means no
      // rounding or border is drawn there.
      const QImage face = button->grab().toImage();
      // Square corners in the button's colour, and white lettering in the middle.
      for (QPoint corner : {QPoint(0, 0), QPoint(face.width() - 1, face.height() - 1)})
        EXPECT_EQ(QColor(face.pixel(corner)).name().toUpper(), "#B749C9");
      bool white = false;
      // Scans the middle row and stops at the first pure white pixel.
      for (int x = 0; x < face.width() && !white; ++x)
        white = face.pixel(x, face.height() / 2) == qRgb(255, 255, 255);
      EXPECT_TRUE(white);
    }
    EXPECT_EQ(form->size(), QSize(Theme().scale(736), Theme().scale(484)));
    EXPECT_EQ(form->windowTitle(), "Ostrel Inkory");
  }
}

// One row per label on the slides: its accessor, the panel that must parent it, its style and
// colour, its unscaled place, and its expected text.
struct LabelRow {
  const char* name;
  // Member-function accessors convert to this std::function. The error row finds its label by
  // object name instead.
  std::function<KXLabel*(const WelcomeForm&)> label;
  int panel;
  KXTextStyleKind style;
  const char* colour;
  QRect place;  // plain pixels at every density
  bool bold;
  bool wraps;
  std::function<QString()> text;
};

// The error row expects the raw format string, with its %d still in it.
const LabelRow kLabels[] = {
    {"slide1 title",
     &WelcomeForm::slide1TitleLabel,
     0,
     KXTextStyleKind::H4,
     "#2A3030",
     {64, 148, 552, 98},
     true,
     true,
     slide1titlestr},
    {"slide1 desc",
     &WelcomeForm::slide1DescLabel,
     0,
     KXTextStyleKind::Subtitle2,
     "#646B6B",
     {66, 252, 448, 38},
     true,
     true,
     slide1descstr},
    {"slide2 title",
     &WelcomeForm::slide2TitleLabel,
     1,
     KXTextStyleKind::Subtitle1,
     "#2A3030",
     {64, 297, 448, 32},
     true,
     true,
     slide2titlestr},
    {"slide2 desc",
     &WelcomeForm::slide2DescLabel,
     1,
     KXTextStyleKind::BodyClient1,
     "#646B6B",
     {64, 324, 448, 38},
     false,
     true,
     slide2descstr},
    {"welcome title",
     &WelcomeForm::welcomeTitleLabel,
     2,
     KXTextStyleKind::H5,
     "#2A3030",
     {64, 155, 448, 36},
     true,
     true,
     welcometitlestr},
    {"welcome desc",
     &WelcomeForm::welcomeDescLabel,
     2,
     KXTextStyleKind::BodyClient1,
     "#646B6B",
     {64, 192, 446, 77},
     false,
     true,
     welcomedescstr},
    {"error",
     [](const WelcomeForm& form) { return form.findChild<KXLabel*>("WelcomeErrorLabel"); },
     2,
     KXTextStyleKind::BodyClient1,
     "#FF5542",
     {440, 365, 232, 19},
     false,
     false,
     [] { return QStringLiteral("Sorry, we couldn't log you in. (e%d)"); }},
};

TEST_F(WelcomeAt, LabelsKeepTheirPixelPlacesWhileTheirFontsGrowWithTheDensity)
{
  // Two forms live at once, one built at design density and one at 1.5 times it.
  at(96);
  auto atDesign = makeForm();
  at(144);
  auto atHigh = makeForm();
  for (const LabelRow& row : kLabels) {
    SCOPED_TRACE(row.name);
    KXLabel* low = row.label(*atDesign);
    KXLabel* high = row.label(*atHigh);
    ASSERT_NE(low, nullptr);
    ASSERT_NE(high, nullptr);
    EXPECT_EQ(low->parentWidget(), atDesign->slidePanel(row.panel));
    EXPECT_EQ(high->parentWidget(), atHigh->slidePanel(row.panel));
    // Label boxes are not scaled: both forms carry the same plain rectangle.
    EXPECT_EQ(low->geometry(), row.place);
    EXPECT_EQ(high->geometry(), row.place);
    EXPECT_EQ(low->textStyle(), row.style);
    EXPECT_EQ(high->textStyle(), row.style);
    const int designSize = textStyle(row.style).fontSize;
    EXPECT_EQ(low->font().pixelSize(), designSize);
    // 144/96 is 1.5. A 14-pixel style becomes 21. A 15-pixel one gives 22.5, which nearbyint
    // rounds to even under the default rounding mode, giving 22.
    EXPECT_EQ(high->font().pixelSize(), static_cast<int>(std::nearbyint(designSize * 1.5)));
    EXPECT_EQ(high->font().bold(), row.bold);
    // Bold rows must be exactly QFont::Bold. The others take the weight named by their style's
    // font-style word.
    EXPECT_EQ(high->font().weight(), row.bold ? QFont::Bold : weightOfStyleWord(textStyle(row.style).fontStyle));
    EXPECT_EQ(colourOf(high, QPalette::WindowText), row.colour);
    EXPECT_EQ(high->wordWrap(), row.wraps);
    EXPECT_EQ(high->text(), row.text());
  }
  KXLabel* error = welcomeErrorLabel();
  EXPECT_EQ(error->alignment(), Qt::AlignRight | Qt::AlignTop);
  EXPECT_TRUE(error->isHidden());
  // The window around them does follow the density.
  EXPECT_EQ(atHigh->size(), QSize(1104, 726));
  EXPECT_EQ(atHigh->signInButton()->geometry(), QRect(588, 594, 420, 60));
}

struct PictureRow {
  int ppi;
  const char* logo;
  const char* signIn;
  QSize logoPicture;
  QSize signInPicture;
};

TEST_F(WelcomeAt, PicturesFollowTheDensityInBoxesThatDoNot)
{
  // Only exactly 96 ppi picks the plain picture names. Every other density, 72 included, picks the
  // _2X pictures, which are twice the size.
  const PictureRow rows[] = {
      {96, "INKORY", "I_KXBLOCKSTACK_LOGIN", {124, 42}, {280, 40}},
      {97, "INKORY_2X", "I_KXBLOCKSTACK_LOGIN_2X", {248, 84}, {560, 80}},
      {120, "INKORY_2X", "I_KXBLOCKSTACK_LOGIN_2X", {248, 84}, {560, 80}},
      {144, "INKORY_2X", "I_KXBLOCKSTACK_LOGIN_2X", {248, 84}, {560, 80}},
      {72, "INKORY_2X", "I_KXBLOCKSTACK_LOGIN_2X", {248, 84}, {560, 80}},
  };
  for (const PictureRow& row : rows) {
    SCOPED_TRACE(row.ppi);
    at(row.ppi);
    auto form = makeForm();
    WelcomePicture* logo = form->logo();
    WelcomePicture* signIn = form->signInButton();
    EXPECT_EQ(logo->pictureName(), row.logo);
    EXPECT_EQ(signIn->pictureName(), row.signIn);
    EXPECT_EQ(logo->picture().size(), row.logoPicture);
    EXPECT_EQ(signIn->picture().size(), row.signInPicture);
    EXPECT_EQ(logo->size(), scaledRect(0, 0, 124, 42).size());
    EXPECT_EQ(signIn->size(), scaledRect(0, 0, 280, 40).size());
    // Stretched proportionally: inside the box and as wide or as high as it.
    for (WelcomePicture* picture : {logo, signIn}) {
      // pictureRect is where the picture is drawn inside its widget.
      const QRect placed = picture->pictureRect();
      EXPECT_TRUE(picture->rect().contains(placed));
      // An aspect-preserving fit touches the box on at least one side.
      EXPECT_TRUE(placed.width() == picture->width() || placed.height() == picture->height());
    }
    // At 96 ppi the box is 124 by 42, the same as the picture. At 144 it is 186 by 63, three
    // quarters of 248 by 84. At the other densities, rounding the box can change its shape, so
    // only the fit is checked.
    if (row.ppi == 96 || row.ppi == 144) {  // the box has the picture's own shape
      EXPECT_EQ(logo->pictureRect(), logo->rect());
      EXPECT_EQ(signIn->pictureRect(), signIn->rect());
    }
    // The pictures kept with the layout come at their one size, stretched into the box.
    EXPECT_EQ(form->logoKX()->picture().size(), QSize(104, 20));
    EXPECT_EQ(form->logoKX()->geometry(), scaledRect(153, 250, 104, 20));
    EXPECT_EQ(form->toolbarPicture()->picture().size(), QSize(448, 169));
    EXPECT_EQ(form->toolbarPicture()->geometry(), scaledRect(64, 112, 448, 169));
  }
  // Matching the two numbers gives the plain name. 95 against 96 gives the _2X suffix, as with
  // every non-96 row above.
  EXPECT_EQ(pictureForDensity("X", 96, 96), "X");
  EXPECT_EQ(pictureForDensity("X", 95, 96), "X_2X");
}

TEST_F(WelcomeAt, SignInPictureCallsTheGivenStepOncePerClickWhileEnabled)
{
  at(96);
  auto form = makeForm();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get(), 60000));
  // Calls the slots directly to reach the sign-in page without clicking.
  form->go1_btnClick();
  form->go2_btnClick();
  WelcomePicture* button = form->signInButton();

  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(signIns, 1);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(signIns, 2);
  // A right click, or a press that is let go outside, is no click.
  QTest::mouseClick(button, Qt::RightButton);
  QTest::mousePress(button, Qt::LeftButton);
  // Released at (-5, -5), outside the widget, so the press does not count as a click.
  QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(-5, -5));
  EXPECT_EQ(signIns, 2);

  // While the sign-in flow checks an answer the button is disabled.
  button->setEnabled(false);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(signIns, 2);
  button->setEnabled(true);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(signIns, 3);

  // An empty std::function. signInButtonClick must check it before calling.
  WelcomeForm withoutStep{std::function<void()>()};
  withoutStep.signInButtonClick();  // does nothing, and does not throw
}

TEST_F(WelcomeAt, StayingAboveAllKeepsTheModalLoopRunning)
{
  at(96);
  auto form = makeForm();
  bool visibleAfterLift = false;
  bool liftedWhileOpen = false;
  bool closedByUs = false;
  // A zero-delay timer only fires once exec below is running its own loop, so the lift happens
  // inside the modal loop.
  QTimer::singleShot(0, form.get(), [&] {
    form->stayAboveAll();
    // Let the event loop run: a hidden window would have ended exec by now.
    QTimer::singleShot(50, form.get(), [&] {
      visibleAfterLift = form->isVisible();
      liftedWhileOpen = form->staysAboveAll();
      closedByUs = true;
      form->close();
    });
  });
  // Blocks until form->close() in the inner timer. Closing a dialog rejects it, which yields
  // QDialog::Rejected.
  const int result = form->exec();
  // If changing the window flags had hidden the dialog, exec would have returned before the inner
  // timer set this.
  EXPECT_TRUE(closedByUs) << "the modal loop ended before the window was closed";
  EXPECT_TRUE(visibleAfterLift);
  EXPECT_TRUE(liftedWhileOpen);
  EXPECT_EQ(result, QDialog::Rejected);

  // Lifted before it is shown: the flag goes in with the window.
  auto early = makeForm();
  // The flag is set before the native window exists and must survive show().
  early->stayAboveAll();
  early->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(early.get(), 60000));
  EXPECT_TRUE(early->staysAboveAll());
}

TEST_F(WelcomeAt, HandlesFollowTheOpenWindowAndClearWhenItGoes)
{
  at(96);
  // No form exists between tests, because each test's forms are owned by unique_ptrs that are gone
  // by now.
  EXPECT_EQ(welcomeForm(), nullptr);
  EXPECT_EQ(welcomeErrorLabel(), nullptr);
  auto form = makeForm();
  EXPECT_EQ(welcomeForm(), form.get());
  // The error handle points at the label on the form's third panel.
  ASSERT_NE(welcomeErrorLabel(), nullptr);
  EXPECT_EQ(welcomeErrorLabel(), form->findChild<KXLabel*>("WelcomeErrorLabel"));
  EXPECT_EQ(welcomeErrorLabel()->parentWidget(), form->slidePanel(2));

  // Destroying the form clears both handles.
  form.reset();
  EXPECT_EQ(welcomeForm(), nullptr);
  EXPECT_EQ(welcomeErrorLabel(), nullptr);

  // A fresh window starts again on the first page.
  auto again = makeForm();
  EXPECT_EQ(welcomeForm(), again.get());
  EXPECT_EQ(again->currentSlide(), again->slidePanel(0));
}

}  // namespace
}  // namespace inkory
