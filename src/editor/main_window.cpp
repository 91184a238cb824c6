/*
 * Builds the main editor window: a toolbar of four drop-down or plain buttons, menus, and a
 * DrawView set inside a background widget that shows an empty-state picture and text while no
 * document is shown. User actions go to the controller, and the controller's stateChanged callback
 * calls mirrorController, which copies enabled, checked, cursor and face state back onto the
 * widgets. Opening and saving go through readDocumentImage and writeImageByExtension, and every
 * handler that can throw runs inside guarded, so failures become error boxes. showsImage_ gates
 * pointer input, saving and the empty-state layout. The constructor needs buildWidgets, then
 * buildMenus, then connectSignals and initEditor, because each step uses widgets and actions
 * created by the one before.
 */
#include "editor/main_window.h"

#include "editor/draw_view.h"
#include "editor/image_file.h"
#include "editor/theme_settings.h"
#include "editor/toolbar_button.h"
#include "ui/about_form.h"
#include "ui/theme.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProxyStyle>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace inkory {

namespace {

const QString kEmptyText = QStringLiteral("Drag your image here to start editing.");
const QString kUnsupportedText = QStringLiteral("Inkory doesn't support this file format.");
const QString kDiscardQuestion =
    QStringLiteral("All changes to this document will be lost. Would you like to save changes first?");

// The first entry combines every listed pattern in one filter; the rest select a single extension
// each.
const QList<FileFilter> kOpenFilters = {
    {QStringLiteral("Images"), QStringLiteral("*.png;*.bmp;*.jpeg;*.jpg;*.gif")},
    {QStringLiteral("*.png"), QStringLiteral("*.png")},
    {QStringLiteral("*.bmp"), QStringLiteral("*.bmp")},
    {QStringLiteral("*.jpeg"), QStringLiteral("*.jpeg")},
    {QStringLiteral("*.jpg"), QStringLiteral("*.jpg")},
    {QStringLiteral("*.gif"), QStringLiteral("*.gif")},
};

// The order of these entries is the one filterIndexForExt's 1-based numbers assume: png 1, bmp 2,
// jpeg 3, jpg 4, gif 5.
const QList<FileFilter> kSaveFilters = {
    {QStringLiteral("png"), QStringLiteral("*.png")},   {QStringLiteral("bmp"), QStringLiteral("*.bmp")},
    {QStringLiteral("jpeg"), QStringLiteral("*.jpeg")}, {QStringLiteral("jpg"), QStringLiteral("*.jpg")},
    {QStringLiteral("gif"), QStringLiteral("*.gif")},
};

int roundHalfEven(double v)
{
  // lrint rounds with the current rounding mode, which by default is to nearest with ties to even:
  // 2.5 gives 2 and 3.5 gives 4.
  return static_cast<int>(std::lrint(v));
}

Qt::CursorShape cursorShape(ToolCursor cursor)
{
  // Default, and any value not listed, becomes the arrow cursor.
  switch (cursor) {
  case ToolCursor::Cross:
    return Qt::CrossCursor;
  case ToolCursor::HandPoint:
    return Qt::PointingHandCursor;
  case ToolCursor::Default:
    break;
  }
  return Qt::ArrowCursor;
}

QAction* addItem(QMenu* menu, const char* objectName, const QString& caption)
{
  QAction* action = menu->addAction(caption);
  // The object name lets findChild locate an action later, as connectSignals does for
  // "SignOut_mi".
  action->setObjectName(QLatin1String(objectName));
  return action;
}

QAction* addHiddenItem(QMenu* menu, const char* objectName, const QString& caption)
{
  QAction* action = addItem(menu, objectName, caption);
  // The action stays in its menu with its object name but is not shown.
  action->setVisible(false);
  return action;
}

// The menus show their pictures at the size the picture set holds them, as the
// image lists do, instead of shrinking them to the style's small-icon size.
class MenuPictureStyle final : public QProxyStyle {
public:
  explicit MenuPictureStyle(int side) : side_(side) {}
  // Only the small-icon metric that menus use for their item icons is replaced; every other metric
  // comes from the base style.
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
  {
    if (metric == PM_SmallIconSize)
      return side_;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }

private:
  int side_;
};

}  // namespace

EmptyStatePlace emptyStatePlace(QSize window, QSize picture, int labelWidth, int toolbarHeight, const KXTheme& theme)
{
  // Example, taking scale(25) and scale(27) as 25 and 27, an 850x600 window, a 128x88 picture and
  // a 36-pixel toolbar: the picture lands at x = 361 and y = 256 - 61 = 195, and an 850-wide label
  // at (0, 310). With an odd width such as 851 the x becomes 361.5, which rounds to 362.
  const int a = theme.scale(25);
  EmptyStatePlace place;
  // The picture is raised above the true centre by the toolbar height plus the scaled 25.
  place.picture.setY(roundHalfEven((window.height() - picture.height()) * 0.5) - (toolbarHeight + a));
  place.picture.setX(roundHalfEven((window.width() - picture.width()) * 0.5));
  // The label is Scale(850) wide and centres its text. At the design density in the
  // 850-pixel window it starts at 0; elsewhere (another density, a resized window) it
  // is centred like the picture so that its text stays under the picture and on screen.
  place.label = QPoint(roundHalfEven((window.width() - labelWidth) * 0.5),
                       place.picture.y() + picture.height() + theme.scale(27));
  return place;
}

MainWindow::MainWindow(std::unique_ptr<Dialogs> dialogs, QWidget* parent)
    : QMainWindow(parent), dialogs_(dialogs ? std::move(dialogs) : std::make_unique<QtDialogs>()), theme_(Theme()),
      document_(editorSettingsFromTheme(Theme())), controller_(document_, Theme())
{
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("Ostrel Inkory"));
  setAcceptDrops(true);
  buildWidgets();
  buildMenus();
  connectSignals();
  initEditor();

  // The sign-in machinery (URL handler, sharing manager, prepare) starts here.

  qApp->installEventFilter(this);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

MainWindow::~MainWindow()
{
  // Removed here so that the application does not keep calling the filter of a window being
  // destroyed.
  qApp->removeEventFilter(this);
}

void MainWindow::buildWidgets()
{
  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  toolbar_ = new QWidget(central);
  toolbar_->setObjectName(QStringLiteral("ToolBar_pl"));
  // The fixed height is read back in layoutEmptyState to lift the empty-state picture.
  toolbar_->setFixedHeight(theme_.scale(36));
  toolbar_->setAutoFillBackground(true);
  QPalette white = toolbar_->palette();
  white.setColor(QPalette::Window, Qt::white);
  toolbar_->setPalette(white);

  filtersBtn_ = new ToolbarButton(ToolbarButtonId::Filters, toolbar_);
  filtersBtn_->setObjectName(QStringLiteral("Filters_btn"));
  shapesBtn_ = new ToolbarButton(ToolbarButtonId::Shapes, toolbar_);
  shapesBtn_->setObjectName(QStringLiteral("Shapes_btn"));
  saveBtn_ = new ToolbarButton(ToolbarButtonId::Save, toolbar_);
  saveBtn_->setObjectName(QStringLiteral("Save_btn"));
  shareBtn_ = new ToolbarButton(ToolbarButtonId::Share, toolbar_);
  shareBtn_->setObjectName(QStringLiteral("Share_btn"));
  filtersBtn_->setFixedSize(theme_.scale(50), theme_.scale(28));
  shapesBtn_->setFixedSize(theme_.scale(50), theme_.scale(28));
  saveBtn_->setFixedSize(theme_.scale(32), theme_.scale(28));
  shareBtn_->setFixedSize(theme_.scale(78), theme_.scale(28));

  auto* row = new QHBoxLayout(toolbar_);
  row->setContentsMargins(theme_.scale(6), theme_.scale(4), theme_.scale(6), theme_.scale(4));
  row->setSpacing(theme_.scale(3));
  row->addWidget(filtersBtn_);
  row->addWidget(shapesBtn_);
  // The stretch pushes Save and Share to the right edge, while Filters and Shapes stay on the
  // left.
  row->addStretch(1);
  row->addWidget(saveBtn_);
  row->addWidget(shareBtn_);

  auto* separator = new QWidget(central);
  separator->setObjectName(QStringLiteral("Separator_pl"));
  separator->setFixedHeight(theme_.scale(1));
  separator->setAutoFillBackground(true);
  QPalette line = separator->palette();
  line.setColor(QPalette::Window, QColor(0xDA, 0xE0, 0xE0));
  separator->setPalette(line);

  background_ = new QWidget(central);
  background_->setObjectName(QStringLiteral("BackgroundScreen_vsc"));
  // WA_Hover makes the background receive HoverEnter events, which eventFilter turns into a cursor
  // update.
  background_->setAttribute(Qt::WA_Hover);
  auto* fill = new QVBoxLayout(background_);
  fill->setContentsMargins(0, 0, 0, 0);
  view_ = new DrawView(document_, background_);
  view_->setObjectName(QStringLiteral("DrawScreen_vsc"));
  fill->addWidget(view_);

  // Both empty-state widgets are children of the view and let mouse events through, so a click on
  // them reaches the view and, with no document shown, opens the file dialog.
  emptyImg_ = new QLabel(view_);
  emptyImg_->setObjectName(QStringLiteral("EmptySpace_img"));
  emptyImg_->setAlignment(Qt::AlignCenter);
  emptyImg_->setFixedSize(theme_.scale(128), theme_.scale(88));
  emptyImg_->setAttribute(Qt::WA_TransparentForMouseEvents);

  emptyLbl_ = new QLabel(view_);
  emptyLbl_->setObjectName(QStringLiteral("EmptySpace_lbl"));
  emptyLbl_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  emptyLbl_->setAttribute(Qt::WA_TransparentForMouseEvents);
  QFont font(QStringLiteral("Inter"));
  font.setPixelSize(theme_.scale(20));
  emptyLbl_->setFont(font);
  QPalette grey = emptyLbl_->palette();
  grey.setColor(QPalette::WindowText, QColor(0x95, 0x9E, 0x9E));
  emptyLbl_->setPalette(grey);

  column->addWidget(toolbar_);
  column->addWidget(separator);
  column->addWidget(background_, 1);
  setCentralWidget(central);

  mainTimer_ = new QTimer(this);
  mainTimer_->setObjectName(QStringLiteral("MainTimer"));
  // The timer only starts in initEditor, so no share status tick runs while the window is still
  // being built.
  mainTimer_->setInterval(100);
  // The Share button's status display is refreshed from this timer.
}

void MainWindow::buildMenus()
{
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("MainMenu"));

  QMenu* file = bar->addMenu(QStringLiteral("File"));
  file->setObjectName(QStringLiteral("MenuItem1"));
  QAction* open = addItem(file, "OpenFile_mi", QStringLiteral("Open File"));
  // Not wrapped in guarded here, because openFileFromDialog guards its own body.
  connect(open, &QAction::triggered, this, [this] { openFileFromDialog(); });
  saveAct_ = addItem(file, "Save_mi", QStringLiteral("Save As"));
  connect(saveAct_, &QAction::triggered, this, [this] { guarded([this] { saveImageAs(); }); });
  clearAct_ = addHiddenItem(file, "Clear_mi", QStringLiteral("Clear"));
  // The Clear item is hidden; when triggered it only repaints the view, and no document data
  // changes.
  connect(clearAct_, &QAction::triggered, this, [this] { view_->repaint(); });
  QAction* exitAct = addItem(file, "Exit_mi", QStringLiteral("Exit"));
  // Through the window's own close path, so the discard question is asked once.
  connect(exitAct, &QAction::triggered, this, &QWidget::close);

  QMenu* edit = bar->addMenu(QStringLiteral("Edit"));
  edit->setObjectName(QStringLiteral("Edit_mi"));
  undoAct_ = addItem(edit, "Undo_mi", QStringLiteral("Undo"));
  connect(undoAct_, &QAction::triggered, this, [this] { guarded([this] { controller_.undoLayer(); }); });
  redoAct_ = addHiddenItem(edit, "Redo_mi", QStringLiteral("Redo"));
  edit->addSeparator()->setObjectName(QStringLiteral("MenuItem2"));

  colorMenu_ = edit->addMenu(QStringLiteral("Color"));
  colorMenu_->setObjectName(QStringLiteral("Color_mi"));
  // The position i is the palette index passed to selectColor, and mirrorController checks the
  // item whose position equals paletteIndex().
  const char* colorNames[kPaletteSize] = {"Inkory_mi",    "RedOrange_mi",  "Pumpkin_mi",
                                          "LimeGreen_mi", "DodgerBlue_mi", "Black_mi"};
  const QString colorCaptions[kPaletteSize] = {QStringLiteral("Inkory"),      QStringLiteral("Red Orange"),
                                               QStringLiteral("Pumpkin"),     QStringLiteral("Lime Green"),
                                               QStringLiteral("Dodger Blue"), QStringLiteral("Black")};
  for (int i = 0; i < kPaletteSize; ++i) {
    QAction* item = addItem(colorMenu_, colorNames[i], colorCaptions[i]);
    item->setCheckable(true);
    connect(item, &QAction::triggered, this, [this, i] { controller_.selectColor(i); });
    colorActs_ << item;
  }

  QMenu* stroke = edit->addMenu(QStringLiteral("Stroke Size"));
  stroke->setObjectName(QStringLiteral("StrokeSize_mi"));
  const char* strokeNames[3] = {"StrokeSize1_mi", "StrokeSize2_mi", "StrokeSize3_mi"};
  const QString sizeCaptions[3] = {QStringLiteral("Small"), QStringLiteral("Medium"), QStringLiteral("Large")};
  // mirrorController checks the item whose position equals static_cast<int>(strokeSize), so this
  // Small, Medium, Large order has to follow StrokeSize's value order; the blur list below follows
  // BlurDepth in the same way.
  const StrokeSize sizes[3] = {StrokeSize::Small, StrokeSize::Medium, StrokeSize::Large};
  for (int i = 0; i < 3; ++i) {
    QAction* item = addItem(stroke, strokeNames[i], sizeCaptions[i]);
    item->setCheckable(true);
    const StrokeSize size = sizes[i];
    connect(item, &QAction::triggered, this, [this, size] { controller_.selectStrokeSize(size); });
    strokeActs_ << item;
  }

  edit->addSeparator()->setObjectName(QStringLiteral("MenuItem4"));
  QMenu* blur = edit->addMenu(QStringLiteral("Blur Depth"));
  blur->setObjectName(QStringLiteral("BlurRadius_mi"));
  const char* blurNames[3] = {"BlurRadius1_mi", "BlurRadius2_mi", "BlurRadius3_mi"};
  const QString depthCaptions[3] = {QStringLiteral("Low"), QStringLiteral("Medium"), QStringLiteral("High")};
  const BlurDepth depths[3] = {BlurDepth::Low, BlurDepth::Medium, BlurDepth::High};
  for (int i = 0; i < 3; ++i) {
    QAction* item = addItem(blur, blurNames[i], depthCaptions[i]);
    item->setCheckable(true);
    const BlurDepth depth = depths[i];
    connect(item, &QAction::triggered, this, [this, depth] { controller_.selectBlurDepth(depth); });
    blurActs_ << item;
  }

  QMenu* help = bar->addMenu(QStringLiteral("Help"));
  help->setObjectName(QStringLiteral("Help_mi"));
  addHiddenItem(help, "ReleaseNotes_mi", QStringLiteral("Release notes"));
  addHiddenItem(help, "Preferences_mi", QStringLiteral("Preferences"));
  addHiddenItem(help, "ContactUs_mi", QStringLiteral("Contact us"));
  addHiddenItem(help, "SignOut_mi", QStringLiteral("Sign out"));
  QAction* about = addItem(help, "About_mi", QStringLiteral("About"));
  // One About window at a time: a second command brings the open one forward.
  connect(about, &QAction::triggered, this, [this] { AboutForm::showOne(this); });

  filtersMenu_ = new QMenu(this);
  filtersMenu_->setObjectName(QStringLiteral("Filters_pm"));
  shapesMenu_ = new QMenu(this);
  shapesMenu_->setObjectName(QStringLiteral("Shapes_pm"));
  const struct {
    QMenu* menu;
    const char* name;
    const char* caption;
    ActiveTool tool;
  } toolItems[] = {
      {filtersMenu_, "Blur_mi", "Blur", atBlur},
      {filtersMenu_, "Fill_mi", "Fill", atColor},
      {filtersMenu_, "Pixelate_mi", "Pixelate", atPixelate},
      {shapesMenu_, "Rect_mi", "Rect", atRect},
      {shapesMenu_, "Circle_mi", "Circle", atCircle},
      {shapesMenu_, "Arrow_mi", "Arrow", atArrow},
  };
  for (const auto& t : toolItems) {
    QAction* item = addItem(t.menu, t.name, QLatin1String(t.caption));
    const ActiveTool tool = t.tool;
    connect(item, &QAction::triggered, this, [this, tool] { controller_.chooseToolItem(tool); });
    // toolActs_ is keyed by tool, and the drop-down handlers and loadImagesForDPI look up all six
    // tools in it, so each entry must exist by then.
    toolActs_[tool] = item;
  }
  // The two drop-down menus are attached to their toolbar buttons here, before connectSignals
  // hooks their aboutToShow.
  filtersBtn_->setDropDown(filtersMenu_, theme_.scale(20));
  shapesBtn_->setDropDown(shapesMenu_, theme_.scale(20));

  open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  saveAct_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  undoAct_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
  // Redo's shortcut is set even though its menu item is hidden.
  redoAct_->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Z));
}

void MainWindow::connectSignals()
{
  // The drop-downs offer the two tools of their group that are not its current one.
  connect(filtersMenu_, &QMenu::aboutToShow, this, [this] {
    // All three are shown again first, so the tool hidden on the previous opening comes back once
    // it is no longer current.
    for (ActiveTool t : {atBlur, atColor, atPixelate})
      toolActs_[t]->setVisible(true);
    toolActs_[controller_.filterTool()]->setVisible(false);
  });
  connect(shapesMenu_, &QMenu::aboutToShow, this, [this] {
    for (ActiveTool t : {atRect, atCircle, atArrow})
      toolActs_[t]->setVisible(true);
    toolActs_[controller_.shapeTool()]->setVisible(false);
  });

  connect(filtersBtn_, &ToolbarButton::clicked, this, [this] { controller_.filtersClick(); });
  connect(shapesBtn_, &ToolbarButton::clicked, this, [this] { controller_.shapesClick(); });
  connect(saveBtn_, &ToolbarButton::clicked, this, [this] { guarded([this] { saveImageAs(); }); });
  connect(shareBtn_, &ToolbarButton::clicked, this, [this] { guarded([this] { shareClicked(); }); });
  // Polls the share target every tick while one is set; with no target the timer does nothing.
  connect(mainTimer_, &QTimer::timeout, this, [this] {
    if (shareTarget_)
      guarded([this] { applyShareDisplay(shareTarget_->tick()); });
  });
  if (auto* signOut = findChild<QAction*>(QStringLiteral("SignOut_mi")))
    connect(signOut, &QAction::triggered, this, [this] { guarded([this] { signOutClicked(); }); });

  // The hover and press flags are kept per button id, and every change redraws all four faces so a
  // flag moving off one button clears there too.
  for (ToolbarButton* b : {filtersBtn_, shapesBtn_, saveBtn_, shareBtn_}) {
    connect(b, &ToolbarButton::hovered, this, [this, b] {
      flags_.setHover(b->id(), shareCaption_);
      renderFaces();
    });
    connect(b, &ToolbarButton::pressed, this, [this, b] {
      flags_.setPressed(b->id(), shareCaption_);
      renderFaces();
    });
    connect(b, &ToolbarButton::released, this, [this] {
      flags_.reset();
      renderFaces();
    });
    // A button asks for its face on its own, for example after a resize, and only that button is
    // redrawn.
    connect(b, &ToolbarButton::needsFace, this, [this, b] { renderFace(b); });
  }

  // No pointer input reaches the document while none is shown (an unsupported file
  // was refused): the old image is out of sight and must not be drawn on.
  connect(view_, &DrawView::pressedAt, this, [this](QPoint p) {
    if (showsImage_)
      guarded([&] { controller_.startLayer(p); });
  });
  connect(view_, &DrawView::movedTo, this, [this](QPoint p) {
    if (showsImage_)
      guarded([&] { controller_.updateLayer(p); });
  });
  connect(view_, &DrawView::releasedAt, this, [this](QPoint p) {
    if (showsImage_)
      guarded([&] { controller_.finishLayer(p); });
  });
  connect(view_, &DrawView::entered, this, [this] { controller_.updateToolCursor(); });
  connect(view_, &DrawView::clicked, this, [this] { viewClicked(); });
  // Queued: the message box opens after the paint, not inside it.
  connect(
      view_, &DrawView::redrawFailed, this, [this](const QString& message) { dialogs_->showError(this, message); },
      Qt::QueuedConnection);
  background_->installEventFilter(this);

  // These callbacks let the controller reach the window without knowing it: a redraw drops the
  // view's cached picture, and any state change refreshes every widget.
  controller_.requestRedraw = [this] { view_->discardPicture(); };
  controller_.stateChanged = [this] { mirrorController(); };
  controller_.copyRequested = [this] { guarded([this] { copyImageToClipboard(); }); };
}

void MainWindow::initEditor()
{
  // Pictures must be loaded before mirrorController, which reads palettePictures_ for the Color
  // menu icon.
  loadImagesForDPI();
  mirrorController();  // Undo and Redo disabled
  resize(850, 600);
  emptyLbl_->setFixedSize(theme_.scale(850), theme_.scale(200));
  // The minimum is 70% of the starting size: 850 * 0.7 and 600 * 0.7 give 595 by 420.
  setMinimumSize(roundHalfEven(850 * 0.7), roundHalfEven(600 * 0.7));
  view_->setBackground(theme_.getColor(KXColorKind::InkoryBg));
  flags_.reset();
  // Palette entry 0 is chosen as the starting colour.
  controller_.selectColor(0);
  setDocumentControls(false);
  // Position 1 is Medium in both lists, matching the construction order in buildMenus.
  strokeActs_[1]->setChecked(true);
  blurActs_[1]->setChecked(true);
  // The tray icon for share notifications is created here.
  mainTimer_->start();
  shareCaption_ = QLatin1String(kShareCaption);
  emptyText_ = kEmptyText;
  unsupportedText_ = kUnsupportedText;
  // The empty-state text is shown at start; openImage swaps it for the unsupported-file text when
  // needed.
  emptyLbl_->setText(emptyText_);
  renderFaces();
}

void MainWindow::loadImagesForDPI()
{
  pictures_ = pictureSetFor(theme_);
  toolPictures_ = loadPictures(pictures_.tools);
  sharePictures_ = loadPictures(pictures_.share);
  palettePictures_ = loadPictures(pictures_.palette);
  arrowPicture_ = QImage(pictures_.arrow);

  // The style is owned by the window and shared by every QMenu child, including the toolbar
  // drop-downs created in buildMenus, so it must run after them.
  auto* menuStyle = new MenuPictureStyle(pictures_.side);
  menuStyle->setParent(this);
  for (QMenu* menu : findChildren<QMenu*>())
    menu->setStyle(menuStyle);
  // Both bounds are checked, so a picture set with fewer palette pictures leaves the remaining
  // colour items without an icon.
  for (int i = 0; i < colorActs_.size() && i < palettePictures_.size(); ++i)
    colorActs_[i]->setIcon(QIcon(QPixmap::fromImage(palettePictures_[i])));
  for (ActiveTool t : {atBlur, atColor, atPixelate, atRect, atCircle, atArrow})
    if (glyphForTool(t) < toolPictures_.size())
      toolActs_[t]->setIcon(QIcon(QPixmap::fromImage(toolPictures_[glyphForTool(t)])));

  const QImage empty(pictures_.emptyPicture);
  // A missing empty-state picture leaves the label blank; a picture that loads is fitted into the
  // label's fixed size, keeping its aspect ratio.
  if (!empty.isNull())
    emptyImg_->setPixmap(
        QPixmap::fromImage(empty.scaled(emptyImg_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void MainWindow::mirrorController()
{
  // A single flag enables or disables all four toolbar buttons together with Save As and Clear;
  // Undo and Redo follow their own controller flags.
  const bool enabled = controller_.documentControlsEnabled();
  for (ToolbarButton* b : {filtersBtn_, shapesBtn_, saveBtn_, shareBtn_})
    b->setEnabled(enabled);
  saveAct_->setEnabled(enabled);
  clearAct_->setEnabled(enabled);
  undoAct_->setEnabled(controller_.undoEnabled());
  redoAct_->setEnabled(controller_.redoEnabled());

  const int palette = controller_.paletteIndex();
  for (int i = 0; i < colorActs_.size(); ++i)
    colorActs_[i]->setChecked(i == palette);
  // The Color submenu's own icon shows the chosen palette picture when one exists for that index.
  if (palette < palettePictures_.size())
    colorMenu_->menuAction()->setIcon(QIcon(QPixmap::fromImage(palettePictures_[palette])));
  const int stroke = static_cast<int>(document_.settings.strokeSize);
  for (int i = 0; i < strokeActs_.size(); ++i)
    strokeActs_[i]->setChecked(i == stroke);
  const int depth = static_cast<int>(document_.settings.blurDepth);
  for (int i = 0; i < blurActs_.size(); ++i)
    blurActs_[i]->setChecked(i == depth);

  view_->setCursor(cursorShape(controller_.drawCursor()));
  background_->setCursor(cursorShape(controller_.backgroundCursor()));
  renderFaces();
}

ToolbarButton* MainWindow::button(ToolbarButtonId id) const
{
  switch (id) {
  case ToolbarButtonId::Filters:
    return filtersBtn_;
  case ToolbarButtonId::Shapes:
    return shapesBtn_;
  case ToolbarButtonId::Save:
    return saveBtn_;
  case ToolbarButtonId::Share:
    return shareBtn_;
  }
  // Reached only for an id outside the four listed ones.
  return nullptr;
}

void MainWindow::renderFaces()
{
  for (ToolbarButton* b : {filtersBtn_, shapesBtn_, saveBtn_, shareBtn_})
    renderFace(b);
}

void MainWindow::renderFace(ToolbarButton* b)
{
  FaceInput in;
  in.id = b->id();
  in.size = b->size();
  in.enabled = b->isEnabled();
  in.hover = flags_.hover(in.id);
  in.pressed = flags_.pressed(in.id);
  // A glyph of -1, or one outside the chosen picture list, leaves the face without a glyph.
  int glyph = -1;
  QList<QImage>* list = &toolPictures_;
  switch (in.id) {
  case ToolbarButtonId::Filters:
    in.down = controller_.filtersDown();
    glyph = controller_.filtersGlyph();
    in.arrow = arrowPicture_;
    break;
  case ToolbarButtonId::Shapes:
    in.down = controller_.shapesDown();
    glyph = controller_.shapesGlyph();
    in.arrow = arrowPicture_;
    break;
  case ToolbarButtonId::Save:
    glyph = saveGlyph_;
    break;
  case ToolbarButtonId::Share:
    glyph = shareGlyph_;
    // Only Share draws from the share picture set and carries a caption; Filters and Shapes add
    // the drop-down arrow and their down state.
    list = &sharePictures_;
    in.caption = shareCaption_;
    break;
  }
  if (glyph >= 0 && glyph < list->size())
    in.glyph = list->at(glyph);
  b->setFace(renderButtonFace(in, faceColors_, theme_));
}

void MainWindow::setDocumentControls(bool enabled)
{
  // Only the controller's flag is set here; the widgets change when mirrorController next runs.
  controller_.setDocumentControlsEnabled(enabled);
}

void MainWindow::layoutEmptyState()
{
  // Placed whenever the empty state is on screen: at start, and also after an
  // unsupported file, so that it keeps following the window's size.
  if (showsImage_)
    return;
  // Uses the label's current width, fixed in initEditor, and the toolbar's fixed height.
  const EmptyStatePlace place =
      emptyStatePlace(size(), emptyImg_->size(), emptyLbl_->width(), toolbar_->height(), theme_);
  emptyImg_->move(place.picture);
  emptyLbl_->move(place.label);
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
  QMainWindow::resizeEvent(event);
  // The base handler runs first, so the size the layout uses is already the new one.
  layoutEmptyState();
}

void MainWindow::guarded(const std::function<void()>& handler)
{
  try {
    // Every exception stops here, so none escapes into Qt's event loop; std::exception texts are
    // read as UTF-8.
    handler();
  } catch (const std::exception& e) {
    dialogs_->showError(this, QString::fromUtf8(e.what()));
  } catch (...) {
    dialogs_->showError(this, QStringLiteral("An unexpected error occurred."));
  }
}

void MainWindow::openImage(const QString& path)
{
  // Decoded into a new image first: a file that cannot be read or decoded throws here
  // and leaves the open document, its name and the controls as they were.
  const LoadedImage loaded = readDocumentImage(path);
  // The file name changes for supported and unsupported files alike, so a refused file's name is
  // the one the controller holds afterwards.
  controller_.setFileName(path);
  if (!loaded.image.isNull()) {
    document_.openImage(loaded.image);
    showsImage_ = true;
    view_->setShowsDocument(true);
    // The cached picture is dropped so the next paint builds it from the new image.
    view_->discardPicture();
    emptyImg_->hide();
    emptyLbl_->hide();
    setDocumentControls(true);
  } else {
    // The document image is gone from view; its flattened image stays for copy and
    // the discard question. No repaint is asked for.
    showsImage_ = false;
    view_->setShowsDocument(false);
    emptyLbl_->setText(unsupportedText_);
    emptyImg_->show();
    emptyLbl_->show();
    // Laid out after showsImage_ is cleared, since layoutEmptyState does nothing while an image is
    // shown.
    layoutEmptyState();
    setDocumentControls(false);
  }
}

void MainWindow::openFileFromDialog()
{
  guarded([this] {
    const QStringList files = dialogs_->askOpenFiles(this, QStringLiteral("Open file"), kOpenFilters);
    // Of several selected files, only the first is opened.
    if (!files.isEmpty())
      openImage(files.first());
  });
}

void MainWindow::openDroppedFiles(const QStringList& paths)
{
  guarded([&] {
    if (!paths.isEmpty())
      openImage(paths.first());
  });
}

void MainWindow::setShareTarget(ShareTarget* target)
{
  // The old target's callback is cleared so it can no longer call into this window.
  if (shareTarget_)
    shareTarget_->displayChanged = nullptr;
  shareTarget_ = target;
  if (!target)
    return;
  target->displayChanged = [this] { guarded([this] { applyShareDisplay(shareTarget_->tick()); }); };
  // The current display is applied at once instead of waiting for the next timer tick.
  applyShareDisplay(target->tick());
}

void MainWindow::shareClicked()
{
  if (!shareTarget_)
    return;
  // Shares the current file name, the document revision and the flattened base image.
  shareTarget_->shareClicked({controller_.fileName(), document_.revision(), document_.getBaseImage()});
}

void MainWindow::signOutClicked()
{
  // With no share target, nothing happens and no question is asked; any answer but Yes also
  // cancels.
  if (!shareTarget_ || dialogs_->askYesNo(this, QStringLiteral("Sign out"),
                                          QStringLiteral("Are you sure you want to sign out?")) != Dialogs::Answer::yes)
    return;
  shareTarget_->signOut();
  applyShareDisplay(shareTarget_->tick());
  // Closing runs closeEvent, so the discard question can still keep the window open after signing
  // out.
  close();
}

void MainWindow::applyShareDisplay(const ShareDisplay& display)
{
  // The hint is stored every time; the face is redrawn only when the caption or the glyph changes.
  shareHint_ = display.hint;
  bool changed = false;
  if (display.caption != shareCaption_) {
    const bool uploading = display.caption == QLatin1String(kUploadingCaption);
    shareCaption_ = display.caption;
    // The wider face holds "Uploading..."; a press or hover from the click is over.
    shareBtn_->setFixedWidth(theme_.scale(uploading ? 117 : 78));
    if (uploading)
      flags_.reset();
    changed = true;
  }
  if (display.glyph != shareGlyph_) {
    shareGlyph_ = display.glyph;
    changed = true;
  }
  if (changed)
    renderFace(shareBtn_);
}

void MainWindow::viewClicked()
{
  // With no document shown, a click on the view opens the file dialog; while one is shown, clicks
  // belong to the drawing tools.
  if (!showsImage_)
    openFileFromDialog();
}

void MainWindow::saveImageAs()
{
  // Nothing is saved while no document is shown, including after an unsupported file replaced the
  // view.
  if (!showsImage_)
    return;
  const QString fileName = controller_.fileName();
  const auto chosen =
      dialogs_->askSaveFile(this, kSaveFilters, filterIndexForExt(extensionOf(fileName)), defaultSaveName(fileName));
  if (!chosen)
    return;
  // Between an open or an undo and the next paint the flattened image is not built
  // yet; build it now rather than write nothing.
  document_.ensureBaseImage();
  // The format comes from the chosen path's extension, not from the selected filter or the source
  // file.
  writeImageByExtension(document_.baseImage(), *chosen);
}

void MainWindow::copyImageToClipboard()
{
  // With no flattened image there is nothing to copy and the clipboard keeps what it held.
  if (document_.baseImage().isNull())
    return;
  QGuiApplication::clipboard()->setImage(document_.baseImage());
}

bool MainWindow::confirmDiscard()
{
  // With no flattened image there is nothing to lose, so the window closes without a question.
  if (document_.baseImage().isNull())
    return true;
  // Only a plain No discards: Yes keeps the window to save, and so does Escape.
  return dialogs_->askYesNo(this, QStringLiteral("Inkory"), kDiscardQuestion) == Dialogs::Answer::no;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
  if (confirmDiscard())
    event->accept();
  else
    event->ignore();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
  // Any drag that carries URLs is accepted here; non-local URLs are filtered out only on drop.
  if (event->mimeData()->hasUrls())
    event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event)
{
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile())
      paths << url.toLocalFile();
  // The drop is accepted even when no local paths remain; openDroppedFiles then does nothing.
  event->acceptProposedAction();
  // Opened once the drop is over: an error box inside it would keep the program the
  // files came from waiting until the box is closed.
  QTimer::singleShot(0, this, [this, paths] { openDroppedFiles(paths); });
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
  // The background only gets hover events because buildWidgets set WA_Hover on it.
  if (watched == background_ && event->type() == QEvent::HoverEnter)
    controller_.updateToolCursor();
  if (event->type() == QEvent::KeyPress) {
    auto* widget = qobject_cast<QWidget*>(watched);
    // The window sees keys before its controls and before the main menu's shortcuts.
    if (widget && widget->window() == this) {
      auto* key = static_cast<QKeyEvent*>(event);
      // Returning true consumes the key, so neither the focused widget nor the menu shortcut sees
      // it.
      if (controller_.handleShortcutKey(key->key(), key->modifiers()))
        return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace inkory
