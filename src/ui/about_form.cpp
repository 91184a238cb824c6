#include "ui/about_form.h"

#include "platform/url_opener.h"
#include "sharing/kx_settings.h"
#include "ui/kx_label.h"
#include "ui/text_styles.h"
#include "ui/theme.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace inkory {

namespace {

// The open window. A guarded pointer, so that even a window deleted without closing
// (with its owner) never leaves it dangling.
QPointer<AboutForm> g_open;

// Design values at 96 ppi of the window and its logo box.
constexpr int kClientWidth = 320;
constexpr int kClientHeight = 240;
constexpr int kLogoLeft = 42, kLogoTop = 32, kLogoWidth = 124, kLogoHeight = 42;

QFont withoutStyle(QFont font)
{
  // Plain text again; the weight is the text style's own face, not a style flag.
  font.setUnderline(false);
  font.setItalic(false);
  font.setStrikeOut(false);
  return font;
}

}  // namespace

AboutForm *AboutForm::current()
{
  return g_open.data();
}

AboutForm *AboutForm::showOne(QWidget *owner)
{
  if (AboutForm *open = current()) {
    open->show();
    open->raise();
    open->activateWindow();
    return open;
  }
  auto *form = new AboutForm(owner);
  g_open = form;
  form->show();
  return form;
}

AboutForm::AboutForm(QWidget *owner) : QWidget(owner, Qt::Dialog)
{
  // Single fixed border with only the system menu and the close box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setAttribute(Qt::WA_DeleteOnClose);
  // An open About window never keeps the program running after the main window closed.
  setAttribute(Qt::WA_QuitOnClose, false);
  setWindowTitle(QStringLiteral("Ostrel Inkory About"));
  setObjectName(QStringLiteral("AboutForm"));
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);
  setAutoFillBackground(true);

  const KXTheme &theme = Theme();
  // The window's own layout follows the density, as the editor's does.
  setFixedSize(theme.scale(kClientWidth), theme.scale(kClientHeight));
  logo_ = new QLabel(this);
  logo_->setObjectName(QStringLiteral("Logo_img"));
  logo_->setGeometry(theme.scale(kLogoLeft), theme.scale(kLogoTop), theme.scale(kLogoWidth), theme.scale(kLogoHeight));
  logo_->setAlignment(Qt::AlignCenter);

  version_ = QStringLiteral("version 1.0");
  makeLabels();
  updateLogo();

  if (const QScreen *screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
  }
}

AboutForm::~AboutForm()
{
  if (g_open == this)
    g_open = nullptr;
}

KXLabel *AboutForm::newLabel(int styleKind, int colorKind, int x, int y, int width, int height, const QString &text)
{
  auto *label = new KXLabel(this);
  label->setAutoSize(true);
  label->setText(text);
  // Plain pixels: the places do not follow the density, the fonts do.
  label->move(x + 1, y + 1);
  label->resize(width, height);
  label->setTextStyle(static_cast<KXTextStyleKind>(styleKind));
  QPalette colored = label->palette();
  colored.setColor(QPalette::WindowText, Theme().getColor(static_cast<KXColorKind>(colorKind)));
  label->setPalette(colored);
  label->setAutoSize(true);
  label->setFontQuality(KXFontQuality::ClearType);
  return label;
}

void AboutForm::makeLabels()
{
  const auto body = static_cast<int>(KXTextStyleKind::BodyClient2);
  const auto black = static_cast<int>(KXColorKind::Black);
  const auto inkory = static_cast<int>(KXColorKind::Inkory);
  versionLabel_ = newLabel(body, black, 176, 74, 81, 15, version_);
  thirdPartyLabel_ = newLabel(body, inkory, 85, 203, 156, 15, thirdpartystr());
  legalLabel_ = newLabel(body, inkory, 40, 203, 29, 15, legalstr());
  rightsLabel_ = newLabel(static_cast<int>(KXTextStyleKind::Overline), inkory, 40, 183, 250, 12, rightsstr());
  versionLabel_->setObjectName(QStringLiteral("FVersionLabel"));
  thirdPartyLabel_->setObjectName(QStringLiteral("FThirdPartyLabel"));
  legalLabel_->setObjectName(QStringLiteral("FLegalLabel"));
  rightsLabel_->setObjectName(QStringLiteral("FRightsLabel"));
  rightsLabel_->setFontQuality(KXFontQuality::FineAntialiasing);

  // Above the logo's lower quarter: the product in single precision, halves to even
  // (42 × 0.25 = 10.5 gives 10).
  const float lift = static_cast<float>(logo_->height()) * 0.25f;
  versionLabel_->move(versionLabel_->x(),
                      versionLabel_->y() - versionLabel_->height() - static_cast<int>(std::nearbyint(lift)));

  for (KXLabel *link : {legalLabel_, thirdPartyLabel_})
    link->installEventFilter(this);
}

void AboutForm::updateLogo()
{
  const QString name = Theme().useDoubleSizePictures() ? QStringLiteral(":/pictures/INKORY_2X.png")
                                                       : QStringLiteral(":/pictures/INKORY.png");
  const QPixmap picture(name);
  if (picture.isNull()) {
    logo_->clear();
    return;
  }
  // Stretched proportionally into the box and centred in it.
  const double factor = std::min(static_cast<double>(logo_->width()) / picture.width(),
                                 static_cast<double>(logo_->height()) / picture.height());
  const QSize size(static_cast<int>(std::nearbyint(picture.width() * factor)),
                   static_cast<int>(std::nearbyint(picture.height() * factor)));
  logo_->setPixmap(picture.size() == size ? picture
                                          : picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

void AboutForm::keyPressEvent(QKeyEvent *event)
{
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void AboutForm::closeEvent(QCloseEvent *event)
{
  // Deleted after closing; the next About command makes a fresh window.
  if (g_open == this)
    g_open = nullptr;
  QWidget::closeEvent(event);
}

bool AboutForm::eventFilter(QObject *watched, QEvent *event)
{
  auto *link = qobject_cast<KXLabel *>(watched);
  if (!link || (link != legalLabel_ && link != thirdPartyLabel_))
    return QWidget::eventFilter(watched, event);
  switch (event->type()) {
  case QEvent::Enter:
    linkMouseEnter(link);
    break;
  case QEvent::Leave:
    linkMouseLeave(link);
    break;
  case QEvent::MouseButtonPress:
    if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
      pressedLink_ = link;
      return true;
    }
    break;
  case QEvent::MouseButtonRelease:
    if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
      // A click is a press and a release on the same link.
      const bool click =
          pressedLink_ == link && QRectF(link->rect()).contains(static_cast<QMouseEvent *>(event)->position());
      pressedLink_ = nullptr;
      if (click)
        linkClick();
      return true;
    }
    break;
  default:
    break;
  }
  return QWidget::eventFilter(watched, event);
}

void AboutForm::linkClick()
{
  const std::string &page = processKXSettings().legalPageURL;
  if (!page.empty())
    openUrl(page);
}

void AboutForm::linkMouseEnter(KXLabel *link)
{
  link->setCursor(Qt::PointingHandCursor);
  QFont underlined = link->font();
  underlined.setUnderline(true);
  link->setFont(underlined);
}

void AboutForm::linkMouseLeave(KXLabel *link)
{
  link->unsetCursor();
  link->setFont(withoutStyle(link->font()));
}

}  // namespace inkory
