#pragma once
// The welcome window: two slides that introduce sharing and a sign-in page whose picture
// button starts the Blockstack sign-in. The main window creates it, shows it modally
// (exec) and deletes it after the modal loop ends; while it is open, the main window's
// sign-in flow writes into its status label, disables and enables the sign-in button,
// lifts the window above all others and closes it. Everything here runs on the main
// thread.
//
// Window-level places and sizes are design pixels turned into screen pixels through the
// theme; the labels' places are plain pixels at every density and only their fonts follow
// the density.

#include "ui/text_styles.h"

#include <QAbstractButton>
#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>

class QFrame;
class QTabWidget;

namespace inkory {

class KXLabel;

// A picture drawn stretched into the control's box, keeping its proportions and smoothed;
// at the box's top left, or centred. Emits clicked() on a left click while enabled.
class WelcomePicture : public QWidget {
  Q_OBJECT
public:
  explicit WelcomePicture(QWidget* parent = nullptr);

  // Takes the picture at :/pictures/<resourceName>.png; a missing picture leaves the
  // control empty (the names used here are all compiled in).
  void loadPicture(const QString& resourceName);
  const QString& pictureName() const { return pictureName_; }
  const QImage& picture() const { return picture_; }
  void setCentred(bool centred);
  // Where the picture lands inside the control, in its own coordinates.
  QRect pictureRect() const;

signals:
  void clicked();

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  QImage picture_;
  QString pictureName_;
  bool centred_ = false;
  bool pressed_ = false;
};

// The slides' forward buttons: a plain #B749C9 rectangle, no rounding and no border, with
// its caption in white, centred on one line; the same in the normal, hover and pressed
// states.
class WelcomeButton : public QAbstractButton {
  Q_OBJECT
public:
  explicit WelcomeButton(const QString& caption, QWidget* parent = nullptr);

protected:
  void paintEvent(QPaintEvent* event) override;
};

class WelcomeForm : public QDialog {
  Q_OBJECT
public:
  // signIn is what the sign-in picture calls, once per click; the program passes one
  // that runs the sharing manager's prepare step. An empty function makes the click do
  // nothing. Leave parent null: the window then has its own taskbar entry, and exec
  // still makes it modal over every other window of the program.
  explicit WelcomeForm(std::function<void()> signIn, QWidget* parent = nullptr);
  ~WelcomeForm() override;

  // Lifts the window above every other window of the desktop, so that it comes up above
  // the browser when the sign-in answer arrives. Nothing sets it back. A shown window
  // stays shown and its modal loop keeps running.
  void stayAboveAll();
  // True once stayAboveAll has run (read from the native window when there is one).
  bool staysAboveAll() const;

  // --- the layout's controls, for the sign-in flow and for tests ---
  QTabWidget* pageControl() const { return pageControl_; }
  QWidget* page(int index) const { return pages_[static_cast<std::size_t>(index)]; }
  QFrame* slidePanel(int index) const { return panels_[static_cast<std::size_t>(index)]; }
  // The slide panel lifted onto the window; null only between leaving a page and
  // arriving at the next.
  QFrame* currentSlide() const { return currentSlide_; }
  WelcomeButton* go1Button() const { return go1_btn_; }
  WelcomeButton* go2Button() const { return go2_btn_; }
  WelcomePicture* logo() const { return logo_img_; }
  WelcomePicture* logoKX() const { return logoKX_img_; }
  WelcomePicture* toolbarPicture() const { return ss2_img_; }
  WelcomePicture* signInButton() const { return signInButton_; }
  // The three progress bars of a page (0, 1, 2), left to right.
  QFrame* slideShowBar(int page, int bar) const;
  KXLabel* slide1TitleLabel() const { return slide1TitleLabel_; }
  KXLabel* slide1DescLabel() const { return slide1DescLabel_; }
  KXLabel* slide2TitleLabel() const { return slide2TitleLabel_; }
  KXLabel* slide2DescLabel() const { return slide2DescLabel_; }
  KXLabel* welcomeTitleLabel() const { return welcomeTitleLabel_; }
  KXLabel* welcomeDescLabel() const { return welcomeDescLabel_; }

  // The page control's page changes: the panel of the page being left goes back onto it,
  // the new page's panel is lifted onto the window with the logo on it.
  void pageControlChanging(bool& allowChange);
  void pageControlChange();
  // Forward to the second and to the third page; there is no way back.
  void go1_btnClick();
  void go2_btnClick();
  void signInButtonClick();

protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  void buildLayout();
  void formCreate();
  // Selects a page as the page control does: nothing happens when it is already the
  // active one; otherwise the changing and the change steps run around the switch.
  void selectPage(int index);
  void makeLabels();
  void updateLogoFiles();
  void updateButtonsStyle();
  KXLabel* newLabel(QFrame* panel, KXTextStyleKind style, const char* colour, int left, int top, int width,
                    int heightBase, const QString& text);
  void loadLogo(WelcomePicture* control, int width, int height, const QString& name);

  std::function<void()> signIn_;

  QTabWidget* pageControl_ = nullptr;
  std::array<QWidget*, 3> pages_{};
  std::array<QFrame*, 3> panels_{};
  std::array<std::array<QFrame*, 3>, 3> slideShowBars_{};
  WelcomeButton* go1_btn_ = nullptr;
  WelcomeButton* go2_btn_ = nullptr;
  WelcomePicture* logo_img_ = nullptr;
  WelcomePicture* logoKX_img_ = nullptr;
  WelcomePicture* ss2_img_ = nullptr;
  WelcomePicture* signInButton_ = nullptr;

  QFrame* currentSlide_ = nullptr;
  KXLabel* welcomeTitleLabel_ = nullptr;
  KXLabel* welcomeDescLabel_ = nullptr;
  KXLabel* slide1TitleLabel_ = nullptr;
  KXLabel* slide1DescLabel_ = nullptr;
  KXLabel* slide2TitleLabel_ = nullptr;
  KXLabel* slide2DescLabel_ = nullptr;
};

// The open welcome window, or null: set when a window is created, null again as soon as
// it is destroyed.
WelcomeForm* welcomeForm();
// The status label of that window's sign-in page, or null; null again when the window
// (which owns it) is destroyed. The sign-in flow sets its caption and shows it.
KXLabel* welcomeErrorLabel();

// The height a label gets from its height base: base × 1.2, rounded half to even.
int welcomeLabelHeight(int heightBase);

// The picture resource the windows load for a name at a density: the name itself at
// exactly the design density, the name with "_2X" at any other.
QString pictureForDensity(const QString& name, int screenPPI, int designDPI);

}  // namespace inkory
