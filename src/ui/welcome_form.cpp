/*
 * Builds the welcome dialog from a hidden tab widget of three pages, each holding one white panel
 * with three progress bars. The active page's panel is reparented onto the dialog itself, so the
 * tab widget only stores the panels that are not being shown. Page changes go through selectPage,
 * where pageControlChanging returns the current panel to its page and pageControlChange lifts the
 * next panel and moves the shared logo onto it. The constructor must run buildLayout before
 * formCreate, because formCreate switches pages, adds labels, loads pictures and sets fonts on
 * controls that buildLayout makes. Two file-level guarded pointers hand the latest form and its
 * error label to the free accessor functions.
 */
#include "ui/welcome_form.h"

#include "ui/kx_label.h"
#include "ui/theme.h"

#include <QColor>
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTabBar>
#include <QTabWidget>
#include <QWindow>

#include <cmath>

namespace inkory {

namespace {

// QPointer turns null when its object is destroyed, so welcomeForm() and welcomeErrorLabel() never
// return a dangling pointer; each new form overwrites both.
QPointer<WelcomeForm> openWelcomeForm;
QPointer<KXLabel> openWelcomeErrorLabel;

constexpr const char* kButtonColour = "#B749C9";
constexpr const char* kBarReached = "#646B6B";
constexpr const char* kBarAhead = "#DAE0E0";

// A design rectangle at 96 ppi turned into screen pixels.
QRect scaled(int left, int top, int width, int height)
{
  const KXTheme& theme = Theme();
  return QRect(theme.scale(left), theme.scale(top), theme.scale(width), theme.scale(height));
}

// The panel's background is painted only because autoFillBackground is on; without it the Window
// colour set in the palette would not show.
QFrame* plainPanel(QWidget* parent, const char* name, const QColor& colour)
{
  auto* panel = new QFrame(parent);
  panel->setObjectName(QString::fromLatin1(name));
  panel->setFrameShape(QFrame::NoFrame);
  panel->setAutoFillBackground(true);
  QPalette palette = panel->palette();
  palette.setColor(QPalette::Window, colour);
  panel->setPalette(palette);
  return panel;
}

}  // namespace

// ---- WelcomePicture -------------------------------------------------------------------

WelcomePicture::WelcomePicture(QWidget* parent) : QWidget(parent) {}

void WelcomePicture::loadPicture(const QString& resourceName)
{
  pictureName_ = resourceName;
  picture_ = QImage(QStringLiteral(":/pictures/%1.png").arg(resourceName));
  update();
}

void WelcomePicture::setCentred(bool centred)
{
  centred_ = centred;
  update();
}

// Example: a 200×100 picture in a 124×42 box gives factor = min(0.62, 0.42) = 0.42 and a size of
// 84×42. Centred, it sits at ((124−84)/2, 0) = (20, 0). An empty rect comes back when there is no
// picture or the box has no area.
QRect WelcomePicture::pictureRect() const
{
  if (picture_.isNull() || width() <= 0 || height() <= 0)
    return {};
  // Proportional stretch: the largest size of the picture's shape that fits the box.
  const double factor =
      std::min(static_cast<double>(width()) / picture_.width(), static_cast<double>(height()) / picture_.height());
  const int w = static_cast<int>(std::nearbyint(picture_.width() * factor));
  const int h = static_cast<int>(std::nearbyint(picture_.height() * factor));
  if (!centred_)
    return QRect(0, 0, w, h);
  return QRect((width() - w) / 2, (height() - h) / 2, w, h);
}

void WelcomePicture::paintEvent(QPaintEvent*)
{
  if (picture_.isNull())
    return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(pictureRect(), picture_);
}

void WelcomePicture::mousePressEvent(QMouseEvent* event)
{
  // Only a left press arms the click; a press with any other button clears it.
  pressed_ = event->button() == Qt::LeftButton;
  event->accept();
}

void WelcomePicture::mouseReleaseEvent(QMouseEvent* event)
{
  // A click needs a left press on this control and a left release inside it, so dragging out
  // before releasing cancels it; pressed_ is cleared on every release.
  const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  event->accept();
  // A disabled picture still takes the press and release but emits nothing.
  if (click && isEnabled())
    emit clicked();
}

// ---- WelcomeButton --------------------------------------------------------------------

WelcomeButton::WelcomeButton(const QString& caption, QWidget* parent) : QAbstractButton(parent)
{
  setText(caption);
  setFocusPolicy(Qt::NoFocus);
}

// The widget's state is never read here, so hover, press and focus all paint the same fill and
// caption.
void WelcomeButton::paintEvent(QPaintEvent*)
{
  QPainter painter(this);
  painter.fillRect(rect(), QColor(kButtonColour));
  painter.setFont(font());
  painter.setPen(Qt::white);
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

// ---- WelcomeForm ----------------------------------------------------------------------

WelcomeForm::WelcomeForm(std::function<void()> signIn, QWidget* parent) : QDialog(parent), signIn_(std::move(signIn))
{
  // The form is published before the layout is built, so welcomeForm() reports it from
  // construction onward.
  openWelcomeForm = this;
  buildLayout();
  formCreate();
}

WelcomeForm::~WelcomeForm() = default;

void WelcomeForm::buildLayout()
{
  setObjectName(QStringLiteral("WelcomeForm"));
  setWindowTitle(QStringLiteral("Ostrel Inkory"));
  // A window of its own, so that it has a taskbar entry although it is modal over the
  // main window.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                 Qt::WindowCloseButtonHint);
  resize(Theme().scale(736), Theme().scale(484));

  pageControl_ = new QTabWidget(this);
  pageControl_->setObjectName(QStringLiteral("PageControl"));
  pageControl_->setGeometry(rect());

  const char* pageNames[] = {"Slide1_ts", "Slide2_ts", "SignIn_ts"};
  const char* panelNames[] = {"Slide1_pnl", "Slide2_pnl", "Welcome_pnl"};
  // Row i holds the bar colours of page i: one bar reached on the first page, two on the second,
  // and all three on the third.
  const char* barColours[3][3] = {{kBarReached, kBarAhead, kBarAhead},
                                  {kBarReached, kBarReached, kBarAhead},
                                  {kBarReached, kBarReached, kBarReached}};
  for (int i = 0; i < 3; ++i) {
    auto* page = new QWidget;
    page->setObjectName(QString::fromLatin1(pageNames[i]));
    pageControl_->addTab(page, QString());
    pages_[static_cast<std::size_t>(i)] = page;
    // Each panel is its page's only direct QFrame child; pageControlChange relies on this to find
    // it.
    QFrame* panel = plainPanel(page, panelNames[i], Qt::white);
    panel->setGeometry(scaled(0, 0, 736, 484));
    panels_[static_cast<std::size_t>(i)] = panel;
    for (int bar = 0; bar < 3; ++bar) {
      const QString name = QStringLiteral("SlideShow%1%2_pnl").arg(i + 1).arg(bar + 1);
      QFrame* frame = plainPanel(panel, name.toLatin1().constData(), QColor(barColours[i][bar]));
      // Bars of 24×3 design pixels at x = 64, 92 and 120, which places them 28 apart.
      frame->setGeometry(scaled(64 + 28 * bar, 414, 24, 3));
      slideShowBars_[static_cast<std::size_t>(i)][static_cast<std::size_t>(bar)] = frame;
    }
  }
  // The layout leaves the second page active.
  pageControl_->setCurrentIndex(1);

  QFrame* slide1 = panels_[0];
  go1_btn_ = new WelcomeButton(QStringLiteral("CONTINUE"), slide1);
  go1_btn_->setObjectName(QStringLiteral("Go1_btn"));
  go1_btn_->setGeometry(scaled(488, 396, 184, 40));
  connect(go1_btn_, &QAbstractButton::clicked, this, &WelcomeForm::go1_btnClick);

  // The logo's picture is loaded later by updateLogoFiles at the screen's density, and
  // pageControlChange moves the logo onto each lifted panel.
  logo_img_ = new WelcomePicture(slide1);
  logo_img_->setObjectName(QStringLiteral("Logo_img"));
  logo_img_->setGeometry(scaled(64, 48, 124, 42));

  // Pictures stored with the layout come at the one size they were drawn for.
  logoKX_img_ = new WelcomePicture(slide1);
  logoKX_img_->setObjectName(QStringLiteral("LogoKX_img"));
  logoKX_img_->setGeometry(scaled(153, 250, 104, 20));
  logoKX_img_->loadPicture(QStringLiteral("I_KORVEX_LOGO"));

  QFrame* slide2 = panels_[1];
  ss2_img_ = new WelcomePicture(slide2);
  ss2_img_->setObjectName(QStringLiteral("ss2_img"));
  ss2_img_->setGeometry(scaled(64, 112, 448, 169));
  ss2_img_->setCentred(true);
  ss2_img_->loadPicture(QStringLiteral("I_WELCOME_TOOLBAR"));

  go2_btn_ = new WelcomeButton(QStringLiteral("GOT IT"), slide2);
  go2_btn_->setObjectName(QStringLiteral("Go2_btn"));
  go2_btn_->setGeometry(scaled(488, 396, 184, 40));
  connect(go2_btn_, &QAbstractButton::clicked, this, &WelcomeForm::go2_btnClick);

  // The sign-in control is a picture rather than a button; its clicked signal is the only path to
  // signIn_.
  signInButton_ = new WelcomePicture(panels_[2]);
  signInButton_->setObjectName(QStringLiteral("SignInButton"));
  signInButton_->setGeometry(scaled(392, 396, 280, 40));
  signInButton_->setCentred(true);
  signInButton_->setCursor(Qt::PointingHandCursor);
  connect(signInButton_, &WelcomePicture::clicked, this, &WelcomeForm::signInButtonClick);
}

void WelcomeForm::formCreate()
{
  // With the tab bar hidden, pages change only through selectPage.
  pageControl_->tabBar()->hide();
  // Selecting the second page first and then the first makes the change steps run for
  // the first page, which lifts its panel onto the window.
  selectPage(1);
  selectPage(0);
  // From here on only the lifted slide panel is seen.
  pageControl_->hide();
  makeLabels();
  updateLogoFiles();
  updateButtonsStyle();
}

void WelcomeForm::selectPage(int index)
{
  // Reselecting the active page runs neither step, so the lifted panel stays where it is.
  if (index == pageControl_->currentIndex())
    return;
  bool allowChange = true;
  // pageControlChanging always sets allowChange to true, so the switch that follows always
  // happens.
  pageControlChanging(allowChange);
  if (!allowChange)
    return;
  pageControl_->setCurrentIndex(index);
  pageControlChange();
}

void WelcomeForm::pageControlChanging(bool& allowChange)
{
  // On the first change no panel is lifted yet. Otherwise the panel goes back to its page at
  // design size, and currentSlide_ stays null until pageControlChange sets it.
  if (currentSlide_) {
    QWidget* leaving = pageControl_->currentWidget();
    currentSlide_->setParent(leaving);
    currentSlide_->setGeometry(scaled(0, 0, 736, 484));
    currentSlide_->show();
    currentSlide_ = nullptr;
  }
  allowChange = true;
}

void WelcomeForm::pageControlChange()
{
  QWidget* page = pageControl_->currentWidget();
  // If the page has no direct QFrame child, nothing is lifted and currentSlide_ stays null.
  QFrame* panel = page ? page->findChild<QFrame*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
  if (!panel)
    return;
  currentSlide_ = panel;
  // Reparenting takes the panel out of the hidden tab widget; it then fills the dialog, and
  // resizeEvent keeps it that way.
  currentSlide_->setParent(this);
  currentSlide_->setGeometry(rect());
  currentSlide_->show();
  // The logo stands at the same place on every slide.
  logo_img_->setParent(currentSlide_);
  logo_img_->move(Theme().scale(64), Theme().scale(48));
  logo_img_->show();
}

void WelcomeForm::go1_btnClick()
{
  selectPage(1);
}

void WelcomeForm::go2_btnClick()
{
  selectPage(2);
}

void WelcomeForm::signInButtonClick()
{
  // An empty std::function is skipped, so a click then does nothing.
  if (signIn_)
    signIn_();
}

void WelcomeForm::makeLabels()
{
  slide1TitleLabel_ = newLabel(panels_[0], KXTextStyleKind::H4, "#2A3030", 64, 148, 552, 82, slide1titlestr());
  slide1DescLabel_ = newLabel(panels_[0], KXTextStyleKind::Subtitle2, "#646B6B", 66, 252, 448, 32, slide1descstr());
  slide2TitleLabel_ = newLabel(panels_[1], KXTextStyleKind::Subtitle1, "#2A3030", 64, 297, 448, 27, slide2titlestr());
  slide2DescLabel_ = newLabel(panels_[1], KXTextStyleKind::BodyClient1, "#646B6B", 64, 324, 448, 32, slide2descstr());
  welcomeTitleLabel_ = newLabel(panels_[2], KXTextStyleKind::H5, "#2A3030", 64, 155, 448, 30, welcometitlestr());
  welcomeDescLabel_ = newLabel(panels_[2], KXTextStyleKind::BodyClient1, "#646B6B", 64, 192, 446, 64, welcomedescstr());
  // The caption still holds an unfilled placeholder, and the label starts hidden; the sign-in flow
  // sets the text and shows it. Right alignment without wrapping keeps it against the right edge
  // at x = 440 + 232.
  KXLabel* errorLabel = newLabel(panels_[2], KXTextStyleKind::BodyClient1, "#FF5542", 440, 365, 232, 16,
                                 QStringLiteral("Sorry, we couldn't log you in. (e%d)"));
  errorLabel->setObjectName(QStringLiteral("WelcomeErrorLabel"));
  errorLabel->hide();
  errorLabel->setWordWrap(false);
  errorLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
  // The label belongs to the third panel and is therefore destroyed with the form, which turns
  // this pointer null.
  openWelcomeErrorLabel = errorLabel;
  // Bold is applied after newLabel has set each text style.
  for (KXLabel* title : {slide1TitleLabel_, slide2TitleLabel_, welcomeTitleLabel_}) {
    QFont font = title->font();
    font.setBold(true);
    title->setFont(font);
  }
}

KXLabel* WelcomeForm::newLabel(QFrame* panel, KXTextStyleKind style, const char* colour, int left, int top, int width,
                               int heightBase, const QString& text)
{
  auto* label = new KXLabel(panel);
  label->setText(text);
  // Plain pixels: the places do not follow the density, only the fonts do.
  label->setGeometry(left, top, width, welcomeLabelHeight(heightBase));
  label->setTextStyle(style);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor(colour));
  label->setPalette(palette);
  label->setWordWrap(true);
  return label;
}

void WelcomeForm::updateLogoFiles()
{
  // Each control is passed its current size, so it keeps its box; only the picture name changes
  // with density.
  loadLogo(logo_img_, logo_img_->width(), logo_img_->height(), QStringLiteral("INKORY"));
  loadLogo(signInButton_, signInButton_->width(), signInButton_->height(), QStringLiteral("I_KXBLOCKSTACK_LOGIN"));
}

void WelcomeForm::loadLogo(WelcomePicture* control, int width, int height, const QString& name)
{
  const KXTheme& theme = Theme();
  control->resize(width, height);
  // The name gains "_2X" whenever the screen PPI differs from the design DPI.
  control->loadPicture(pictureForDensity(name, theme.screenPPI(), theme.designDPI()));
}

void WelcomeForm::updateButtonsStyle()
{
  QFont font = fontForStyle(KXTextStyleKind::Button2);
  // The style's font size is scaled to pixels, so button captions follow density; the font goes to
  // every WelcomeButton under the form.
  font.setPixelSize(Theme().scale(textStyle(KXTextStyleKind::Button2).fontSize));
  font.setBold(true);
  for (WelcomeButton* button : findChildren<WelcomeButton*>())
    button->setFont(font);
}

void WelcomeForm::stayAboveAll()
{
  if (!isVisible()) {
    // Not shown yet: the flag goes in with the window when it is shown.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    return;
  }
  // QWidget::setWindowFlags would hide the shown window, and hiding a modal window ends
  // its modal loop; the native window takes the flag without being hidden.
  QWindow* window = windowHandle();
  const Qt::WindowFlags flags = windowFlags() | Qt::WindowStaysOnTopHint;
  if (window)
    window->setFlags(flags);
  // overrideWindowFlags records the flags without re-creating the window, so windowFlags() matches
  // the native window; raise then brings it forward.
  overrideWindowFlags(flags);
  raise();
}

bool WelcomeForm::staysAboveAll() const
{
  // The native window's flags are preferred when one exists, since they hold what stayAboveAll set
  // while the form was shown.
  if (const QWindow* window = windowHandle())
    return window->flags().testFlag(Qt::WindowStaysOnTopHint);
  return windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

QFrame* WelcomeForm::slideShowBar(int page, int bar) const
{
  // There is no bounds check: page and bar must each be 0, 1 or 2.
  return slideShowBars_[static_cast<std::size_t>(page)][static_cast<std::size_t>(bar)];
}

void WelcomeForm::resizeEvent(QResizeEvent* event)
{
  QDialog::resizeEvent(event);
  // The hidden tab widget and the lifted slide both follow the dialog's size.
  pageControl_->setGeometry(rect());
  if (currentSlide_)
    currentSlide_->setGeometry(rect());
}

void WelcomeForm::keyPressEvent(QKeyEvent* event)
{
  // Only the close box closes the window; Escape does not.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

WelcomeForm* welcomeForm()
{
  return openWelcomeForm.data();
}

KXLabel* welcomeErrorLabel()
{
  return openWelcomeErrorLabel.data();
}

int welcomeLabelHeight(int heightBase)
{
  // Rounding uses nearbyint with the current rounding mode; for example, 27 × 1.2 = 32.4 gives 32.
  return static_cast<int>(std::nearbyint(static_cast<double>(heightBase) * 1.2));
}

QString pictureForDensity(const QString& name, int screenPPI, int designDPI)
{
  // Example: "INKORY" at 96 PPI with a design DPI of 96 stays "INKORY"; at 144 or 72 it becomes
  // "INKORY_2X".
  return screenPPI == designDPI ? name : name + QStringLiteral("_2X");
}

}  // namespace inkory
