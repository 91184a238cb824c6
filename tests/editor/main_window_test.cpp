/*
 * Drives the editor's main window through GoogleTest cases that check its starting menus and
 * toolbar, opening by dialog, drop and path, Save As, clipboard copy, the close question, keyboard
 * and mouse drawing, the drop-down menus and the empty-state layout. Most cases use WindowFixture,
 * which supplies window, dialogs, dir and helpers such as picture, action and paint. Tests queue
 * answers on the ScriptedDialogs before the call that prompts, then read back what it recorded.
 * The density cases build a window per screen density through Theme, whose density setting carries
 * over between Theme() objects, so each sets it back to 96 ppi at the end. The last cases check
 * that a draw that throws is reported once and reaches an error box only after the event loop
 * runs.
 */
#include "editor/main_window.h"
#include "editor/draw_view.h"
#include "editor/image_file.h"
#include "editor/support/qt_app.h"
#include "editor/support/window_fixture.h"
#include "editor/theme_settings.h"
#include "editor/toolbar_button.h"
#include "platform/screen_density.h"
#include "ui/theme.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <stdexcept>

using namespace inkory;
using inkory::test::ScriptedDialogs;

namespace {

// Largest single-channel difference between two colours, ignoring alpha; for example (10,20,30)
// against (12,19,30) gives 2.
int distance(QRgb a, const QColor& b)
{
  return std::max({std::abs(qRed(a) - b.red()), std::abs(qGreen(a) - b.green()), std::abs(qBlue(a) - b.blue())});
}

using MainWindowTest = inkory::test::WindowFixture;

TEST_F(MainWindowTest, SetUpStateSizesMenusAndShortcuts)
{
  // The fixture window is checked before any document is opened, at the default 96 ppi density.
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Ostrel Inkory"));
  EXPECT_EQ(window->size(), QSize(850, 600));
  EXPECT_EQ(window->minimumSize(), QSize(595, 420));
  const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
  // A tolerance of one pixel allows for halving an odd screen or window size when centring.
  EXPECT_LE((window->geometry().center() - screenCentre).manhattanLength(), 1);  // opens centred

  // One row per menu action: object name, caption, and the expected visibility, enabled state and
  // shortcut with no document open.
  const struct {
    const char* name;
    const char* caption;
    bool visible, enabled;
    QKeySequence shortcut;
  } items[] = {
      {"OpenFile_mi", "Open File", true, true, QKeySequence(Qt::CTRL | Qt::Key_O)},
      {"Save_mi", "Save As", true, false, QKeySequence(Qt::CTRL | Qt::Key_S)},
      {"Clear_mi", "Clear", false, false, {}},
      {"Exit_mi", "Exit", true, true, {}},
      {"Undo_mi", "Undo", true, false, QKeySequence(Qt::CTRL | Qt::Key_Z)},
      {"Redo_mi", "Redo", false, false, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Z)},
      {"Inkory_mi", "Inkory", true, true, {}},
      {"RedOrange_mi", "Red Orange", true, true, {}},
      {"Pumpkin_mi", "Pumpkin", true, true, {}},
      {"LimeGreen_mi", "Lime Green", true, true, {}},
      {"DodgerBlue_mi", "Dodger Blue", true, true, {}},
      {"Black_mi", "Black", true, true, {}},
      {"StrokeSize1_mi", "Small", true, true, {}},
      {"StrokeSize2_mi", "Medium", true, true, {}},
      {"StrokeSize3_mi", "Large", true, true, {}},
      {"BlurRadius1_mi", "Low", true, true, {}},
      {"BlurRadius2_mi", "Medium", true, true, {}},
      {"BlurRadius3_mi", "High", true, true, {}},
      {"About_mi", "About", true, true, {}},
      {"Blur_mi", "Blur", true, true, {}},
      {"Fill_mi", "Fill", true, true, {}},
      {"Pixelate_mi", "Pixelate", true, true, {}},
      {"Rect_mi", "Rect", true, true, {}},
      {"Circle_mi", "Circle", true, true, {}},
      {"Arrow_mi", "Arrow", true, true, {}},
  };
  // SCOPED_TRACE names the failing row; the ASSERT ends the whole test, so rows after a missing
  // action go unchecked.
  for (const auto& item : items) {
    SCOPED_TRACE(item.name);
    QAction* a = action(item.name);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text(), QLatin1String(item.caption));
    EXPECT_EQ(a->isVisible(), item.visible);
    EXPECT_EQ(a->isEnabled(), item.enabled);
    EXPECT_EQ(a->shortcut(), item.shortcut);
  }
  QStringList top;
  for (QAction* a : window->menuBar()->actions())
    top << a->text();
  // Only the top-level menu bar titles are compared here; submenus are walked below by object
  // name.
  EXPECT_EQ(top, (QStringList{"File", "Edit", "Help"}));
  // Every item in its place, hidden ones included.
  const struct {
    const char* menu;
    QStringList items;
  } menus[] = {
      {"MenuItem1", {"Open File", "Save As", "Clear", "Exit"}},
      {"Edit_mi", {"Undo", "Redo", "-", "Color", "Stroke Size", "-", "Blur Depth"}},
      {"Color_mi", {"Inkory", "Red Orange", "Pumpkin", "Lime Green", "Dodger Blue", "Black"}},
      {"StrokeSize_mi", {"Small", "Medium", "Large"}},
      {"BlurRadius_mi", {"Low", "Medium", "High"}},
      {"Help_mi", {"Release notes", "Preferences", "Contact us", "Sign out", "About"}},
      {"Filters_pm", {"Blur", "Fill", "Pixelate"}},
      {"Shapes_pm", {"Rect", "Circle", "Arrow"}},
  };
  // Each menu's action list is flattened to captions, with separators written as "-", so both
  // order and grouping are checked.
  for (const auto& m : menus) {
    auto* menu = window->findChild<QMenu*>(QLatin1String(m.menu));
    ASSERT_NE(menu, nullptr) << m.menu;
    QStringList items;
    for (QAction* a : menu->actions())
      items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(items, m.items) << m.menu;
  }
  // These Help entries are still present in the menu list above but must not be visible.
  for (const char* hidden : {"ReleaseNotes_mi", "Preferences_mi", "ContactUs_mi", "SignOut_mi"})
    EXPECT_FALSE(action(hidden)->isVisible()) << hidden;

  // The default choices on a fresh window are the first colour, the medium stroke and the medium
  // blur.
  EXPECT_TRUE(action("Inkory_mi")->isChecked());
  EXPECT_TRUE(action("StrokeSize2_mi")->isChecked());
  EXPECT_TRUE(action("BlurRadius2_mi")->isChecked());
  // All four toolbar buttons start disabled because there is no document to act on.
  for (auto id : {ToolbarButtonId::Filters, ToolbarButtonId::Shapes, ToolbarButtonId::Save, ToolbarButtonId::Share})
    EXPECT_FALSE(window->button(id)->isEnabled());
  EXPECT_EQ(window->emptyLabel()->text(), QStringLiteral("Drag your image here to start editing."));
  EXPECT_EQ(window->shareCaption(), QStringLiteral("Share"));
  // Button sizes at 96 ppi; the density test below checks the same buttons scaled.
  EXPECT_EQ(window->button(ToolbarButtonId::Filters)->size(), QSize(50, 28));
  EXPECT_EQ(window->button(ToolbarButtonId::Share)->size(), QSize(78, 28));
}

TEST_F(MainWindowTest, OpenEnablesTheDocumentAndUnsupportedFilesShowTheText)
{
  // Shown first so that isVisible on the empty-state widgets reflects real visibility.
  window->show();
  window->openImage(picture(QStringLiteral("a.png")));
  EXPECT_TRUE(window->button(ToolbarButtonId::Filters)->isEnabled());
  EXPECT_TRUE(action("Save_mi")->isEnabled());
  EXPECT_FALSE(window->emptyLabel()->isVisible());
  // sizeFactor depends on the picture's size: the fixture's default picture gives 1, the 900x300
  // picture below gives 3 and a 150-wide one gives 0.
  EXPECT_EQ(window->document().settings.sizeFactor, 1);

  // A GIF is refused by its content, whatever the dialog entry.
  const QString gifPath = dir.filePath(QStringLiteral("anim.gif"));
  // A Python script writes a real GIF, so the refusal is decided by the file's content and not
  // just by its name.
  inkory::test::runPython(QStringLiteral("import sys\nfrom PIL import Image\n"
                                         "Image.new('RGB', (10, 10), (255, 0, 0)).save(sys.argv[1], 'GIF')\n"),
                          {gifPath});
  // The queued path is the answer to the next open dialog.
  dialogs->openAnswers.push_back({gifPath});
  window->openFileFromDialog();
  // A refused format shows its message in the empty-state label rather than an error box, as the
  // empty errors list confirms.
  EXPECT_EQ(window->emptyLabel()->text(), QStringLiteral("Inkory doesn't support this file format."));
  EXPECT_TRUE(window->emptyLabel()->isVisible());
  EXPECT_TRUE(window->emptyPicture()->isVisible());
  // The refusal also drops back to the no-document state, so document buttons and Save As turn off
  // again.
  EXPECT_FALSE(window->button(ToolbarButtonId::Shapes)->isEnabled());
  EXPECT_FALSE(action("Save_mi")->isEnabled());
  EXPECT_TRUE(dialogs->errors.empty());
  EXPECT_EQ(dialogs->openTitle, QStringLiteral("Open file"));
  // GIF is still offered in the open filter, so the refusal happens after a file is chosen.
  EXPECT_EQ(dialogs->openFilters.first(), QStringLiteral("Images (*.png *.bmp *.jpeg *.jpg *.gif)"));

  // The refused state keeps its place centred when the window changes size.
  window->resize(1000, 700);
  // Lets the resize be processed before the position is read.
  QCoreApplication::processEvents();
  // The expected place comes from the same emptyStatePlace helper at 96 ppi values, so this checks
  // that the window re-runs it on resize.
  EXPECT_EQ(window->emptyPicture()->pos(), emptyStatePlace(window->size(), QSize(128, 88), 850, 36, Theme()).picture);

  // A click on the canvas opens the dialog again while no document is shown.
  const int asked = dialogs->openAsked;
  QTest::mouseClick(window->drawView(), Qt::LeftButton, {}, QPoint(30, 30));
  EXPECT_EQ(dialogs->openAsked, asked + 1);
}

TEST_F(MainWindowTest, AFileThatFailsToDecodeKeepsTheOpenDocument)
{
  paint();
  const QString good = picture(QStringLiteral("good.png"), 900, 300);
  window->openImage(good);
  window->drawView()->repaint();
  // Snapshot of the rendered document, compared after both failed opens.
  const QImage before = window->document().image();

  QFile broken(dir.filePath(QStringLiteral("broken.png")));
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  // Bytes that cannot decode as PNG despite the .png name, so decoding fails after the file is
  // read.
  broken.write("not a png at all");
  broken.close();
  dialogs->openAnswers.push_back({broken.fileName()});
  window->openFileFromDialog();  // the handler shows the error, nothing escapes
  // ASSERT because the next step counts on exactly one earlier error.
  ASSERT_EQ(dialogs->errors.size(), 1u);

  // A path that does not exist takes the other failure route and must add a second error.
  dialogs->openAnswers.push_back({dir.filePath(QStringLiteral("missing.png"))});
  window->openFileFromDialog();
  EXPECT_EQ(dialogs->errors.size(), 2u);

  // After both failures the earlier document, its sizeFactor, file name, Save button and base
  // image all remain as they were.
  EXPECT_EQ(window->document().image(), before);
  EXPECT_EQ(window->document().settings.sizeFactor, 3);
  EXPECT_EQ(window->controller().fileName(), good);
  EXPECT_TRUE(window->button(ToolbarButtonId::Save)->isEnabled());
  EXPECT_FALSE(window->document().baseImage().isNull());
}

TEST_F(MainWindowTest, DroppingFilesOpensTheFirstOnly)
{
  const QString first = picture(QStringLiteral("first.png"), 150, 40);
  const QString second = picture(QStringLiteral("second.png"), 600, 40);
  // Only the first path counts; the later ones, duplicates included, are ignored.
  window->openDroppedFiles({first, second, second});
  EXPECT_EQ(window->controller().fileName(), first);
  EXPECT_EQ(window->document().image().width(), 150);
  EXPECT_EQ(window->document().settings.sizeFactor, 0);
  // Opening over an existing document asks no question, so the questions list stays empty.
  window->openDroppedFiles({second});  // replaces the document with no question
  EXPECT_EQ(window->document().image().width(), 600);
  EXPECT_TRUE(dialogs->questions.empty());
  // An empty list is a no-op: the current file stays open.
  window->openDroppedFiles({});
  EXPECT_EQ(window->controller().fileName(), second);

  // A real drop event on the window: the first local file of its list.
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
  // The drag-enter must be accepted, or the drop event that follows would not reach the window's
  // handler.
  QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window.get(), &drop);
  // The open is queued rather than done inside the drop handler, so it only happens once events
  // are processed.
  QCoreApplication::processEvents();  // the drop is over before the file is opened
  EXPECT_EQ(window->controller().fileName(), first);

  // A file that fails to open: its error comes after the drop has returned.
  mime.setUrls({QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.png")))});
  QDragEnterEvent enterAgain(QPoint(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window.get(), &enterAgain);
  QDropEvent failing(QPointF(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  const std::size_t errorsBefore = dialogs->errors.size();
  QCoreApplication::sendEvent(window.get(), &failing);
  // Right after the drop returns, no error has been reported yet; it appears only once the queued
  // open runs.
  EXPECT_EQ(dialogs->errors.size(), errorsBefore);
  QCoreApplication::processEvents();
  EXPECT_EQ(dialogs->errors.size(), errorsBefore + 1);
}

TEST_F(MainWindowTest, SaveOffersTheReductedNameAndWritesWhatTheNameSays)
{
  // An upper-case extension, to show that the preset name keeps the original file name unchanged.
  const QString doc = picture(QStringLiteral("Shot.PNG"));
  window->openImage(doc);
  // Saved before any paint: the flattened image is built, not written empty.
  const QString out = dir.filePath(QStringLiteral("out.BMP"));
  // The answer's BMP extension, also in upper case, decides the written format, whatever the
  // document's own type.
  dialogs->saveAnswers.push_back(out);
  window->saveImageAs();
  ASSERT_EQ(dialogs->saveAsked.size(), 1u);
  // filterIndex counts from 1 and matches the document's extension in the list below: png is
  // first, and jpg, fourth, gives 4 further down.
  EXPECT_EQ(dialogs->saveAsked[0].filterIndex, 1);
  // The suggested name is "Reducted-" followed by the document's file name.
  EXPECT_EQ(dialogs->saveAsked[0].presetName, QStringLiteral("Reducted-Shot.PNG"));
  EXPECT_EQ(dialogs->saveAsked[0].filters,
            (QStringList{"png (*.png)", "bmp (*.bmp)", "jpeg (*.jpeg)", "jpg (*.jpg)", "gif (*.gif)"}));
  // The external identify tool reads the saved file's format and size, so the check does not
  // depend on the extension.
  const QByteArray identify =
      inkory::test::runTool(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%m %wx%h"), out});
  EXPECT_EQ(identify, QByteArray("BMP3 300x200"));

  // Cancel writes nothing; a name without an extension fails with its text, no file.
  window->saveImageAs();
  dialogs->saveAnswers.push_back(dir.filePath(QStringLiteral("noext")));
  // The menu action reaches the same Save As path as the direct call.
  QAction* save = action("Save_mi");
  save->trigger();
  ASSERT_EQ(dialogs->errors.size(), 1u);
  EXPECT_EQ(dialogs->errors[0], QStringLiteral("The image format is unknown"));
  // The unknown-format error is raised before anything is written.
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("noext"))));

  window->openImage(picture(QStringLiteral("photo.jpg")));
  window->saveImageAs();
  EXPECT_EQ(dialogs->saveAsked.back().filterIndex, 4);
  EXPECT_EQ(dialogs->saveAsked.back().presetName, QStringLiteral("Reducted-photo.jpg"));
}

TEST_F(MainWindowTest, CopyNeedsAPaintedDocument)
{
  // Known clipboard text reveals whether a copy replaced it.
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  window->openImage(picture(QStringLiteral("c.png"), 64, 32, qRgb(1, 2, 3)));
  window->copyImageToClipboard();  // not painted yet: nothing copied
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
  paint();
  window->copyImageToClipboard();
  const QImage copied = QGuiApplication::clipboard()->image();
  EXPECT_EQ(copied.size(), QSize(64, 32));
  // The copy keeps the document's size and its pixel colour unchanged.
  EXPECT_EQ(copied.pixel(5, 5), qRgb(1, 2, 3));
}

TEST_F(MainWindowTest, CloseQuestionAppearsOnceThereIsAFlattenedImage)
{
  EXPECT_TRUE(window->close());  // nothing ever opened: no question
  EXPECT_TRUE(dialogs->questions.empty());

  window->openImage(picture(QStringLiteral("q.png")));
  paint();
  dialogs->yesNoAnswer = Dialogs::Answer::yes;  // "Yes" keeps the window open to save
  EXPECT_FALSE(window->close());
  ASSERT_EQ(dialogs->questions.size(), 1u);
  // The question is asked once a document is open and painted.
  EXPECT_EQ(dialogs->questions[0],
            QStringLiteral("Inkory|All changes to this document will be lost. Would you like to save changes first?"));
  EXPECT_TRUE(window->isVisible());

  dialogs->yesNoAnswer = Dialogs::Answer::dismissed;  // Escape keeps it too
  EXPECT_FALSE(window->close());
  EXPECT_TRUE(window->isVisible());

  dialogs->yesNoAnswer = Dialogs::Answer::no;
  action("Exit_mi")->trigger();  // through the same path, asked exactly once
  // One question per close attempt, three in all; the Exit action goes through the same close
  // handling as close().
  EXPECT_EQ(dialogs->questions.size(), 3u);
  EXPECT_FALSE(window->isVisible());
}

TEST_F(MainWindowTest, KeysAndMouseDrawAndUndoThroughTheWindow)
{
  window->openImage(picture(QStringLiteral("d.png"), 300, 200));
  paint();
  window->activateWindow();
  // Key clicks only reach the window's shortcuts once it is active, so the test waits (up to 60 s)
  // for that.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 60000));
  DrawView* view = window->drawView();

  // Ctrl+A turns Shapes mode on, and the canvas switches to a crosshair.
  QTest::keyClick(window.get(), Qt::Key_A, Qt::ControlModifier);  // Shapes on, any modifier
  EXPECT_TRUE(window->controller().shapesOn());
  EXPECT_EQ(view->cursor().shape(), Qt::CrossCursor);
  // A press, move and release drag draws one shape, which becomes a document layer and enables
  // Undo.
  QTest::mousePress(view, Qt::LeftButton, {}, QPoint(20, 20));
  QTest::mouseMove(view, QPoint(90, 70));
  QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(90, 70));
  EXPECT_EQ(window->document().layers.size(), 1u);
  EXPECT_TRUE(action("Undo_mi")->isEnabled());

  // R turns Filters on and Shapes off, as the two modes exclude each other.
  QTest::keyClick(window.get(), Qt::Key_R);  // Filters on, Shapes off
  EXPECT_TRUE(window->controller().filtersOn());
  EXPECT_FALSE(window->controller().shapesOn());
  QTest::mousePress(view, Qt::LeftButton, {}, QPoint(30, 30));
  QTest::mouseMove(view, QPoint(60, 60));
  // Escape during the drag cancels it, so the release adds no layer and the count stays 1.
  QTest::keyClick(window.get(), Qt::Key_Escape);
  QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(60, 60));
  EXPECT_EQ(window->document().layers.size(), 1u);

  // Ctrl+Z, the Undo item's shortcut, removes the only layer and disables Undo again since nothing
  // is left.
  QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier);  // the Undo item's shortcut
  EXPECT_TRUE(window->document().layers.empty());
  EXPECT_FALSE(action("Undo_mi")->isEnabled());

  // Pressing R again turns Filters off: no tool is active and the cursor becomes a pointing hand.
  QTest::keyClick(window.get(), Qt::Key_R);  // Filters off: the hand, and no drawing
  EXPECT_EQ(view->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(window->controller().activeTool(), atNone);
}

TEST_F(MainWindowTest, DropDownsOfferTheOtherTwoToolsAndSelectColourMovesTheSwatch)
{
  window->openImage(picture(QStringLiteral("e.png")));
  auto* filters = window->findChild<QMenu*>(QStringLiteral("Filters_pm"));
  ASSERT_NE(filters, nullptr);
  // Collects only the visible captions, since the menu keeps all three actions and just hides the
  // current one.
  auto visible = [](QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions())
      if (a->isVisible())
        out << a->text();
    return out;
  };
  // Emitting aboutToShow runs the menu's refresh without opening a popup.
  emit filters->aboutToShow();
  // Fill is the filter in use at the start, so only the other two are offered.
  EXPECT_EQ(visible(filters), (QStringList{"Blur", "Pixelate"}));
  action("Blur_mi")->trigger();
  emit filters->aboutToShow();
  // After choosing Blur, Blur is hidden and Fill comes back.
  EXPECT_EQ(visible(filters), (QStringList{"Fill", "Pixelate"}));
  EXPECT_TRUE(window->controller().filtersDown());

  // Colour items behave as a single choice: choosing Black unchecks the other five.
  action("Black_mi")->trigger();
  for (const char* name : {"Inkory_mi", "RedOrange_mi", "Pumpkin_mi", "LimeGreen_mi", "DodgerBlue_mi"})
    EXPECT_FALSE(action(name)->isChecked()) << name;
  EXPECT_TRUE(action("Black_mi")->isChecked());
  const QImage swatch =
      window->findChild<QMenu*>(QStringLiteral("Color_mi"))->menuAction()->icon().pixmap(20, 20).toImage();
  // The Color submenu's icon is compared with the palette resource converted to the same format,
  // so only the pixels matter.
  EXPECT_EQ(swatch, QImage(QStringLiteral(":/pictures/palette/5.png")).convertToFormat(swatch.format()));

  action("StrokeSize3_mi")->trigger();
  EXPECT_FALSE(action("StrokeSize1_mi")->isChecked());
  EXPECT_FALSE(action("StrokeSize2_mi")->isChecked());
  EXPECT_TRUE(action("StrokeSize3_mi")->isChecked());
  // Large sets the document's stroke width to 12.
  EXPECT_EQ(window->document().settings.strokeWidth(), 12);
}

TEST_F(MainWindowTest, ModeButtonsSplitTheirBodyFromTheirDropDownPart)
{
  window->openImage(picture(QStringLiteral("g.png")));
  window->show();
  ToolbarButton* filters = window->button(ToolbarButtonId::Filters);
  QMenu* menu = filters->dropDownMenu();
  ASSERT_NE(menu, nullptr);

  // A right-button click neither toggles the mode nor opens the menu.
  QTest::mouseClick(filters, Qt::RightButton, {}, QPoint(10, 14));  // not a click
  EXPECT_FALSE(window->controller().filtersOn());
  // x=10 falls in the button body, which toggles Filters mode without opening the drop-down.
  QTest::mouseClick(filters, Qt::LeftButton, {}, QPoint(10, 14));  // the body toggles
  EXPECT_TRUE(window->controller().filtersOn());
  EXPECT_FALSE(menu->isVisible());

  // x=45 lies near the right edge of the 50-wide button, in the arrow part; a press alone opens
  // the menu.
  QTest::mousePress(filters, Qt::LeftButton, {}, QPoint(45, 14));  // the arrow part: the menu
  EXPECT_TRUE(menu->isVisible());
  menu->close();
  // Opening and closing the menu leaves the mode untouched.
  EXPECT_TRUE(window->controller().filtersOn());  // the mode is left as it was
}

TEST_F(MainWindowTest, EmptyStateSitsCentredUnderTheToolbar)
{
  const EmptyStatePlace place = emptyStatePlace(QSize(850, 600), QSize(128, 88), 850, 36, Theme());
  EXPECT_EQ(place.picture, QPoint(361, 195));  // (850-128)/2, (600-88)/2 - (36+25)
  // The label starts at x 0 because its 850 width equals the window width, and sits 27 below the
  // picture's bottom: 195+88+27=310.
  EXPECT_EQ(place.label, QPoint(0, 195 + 88 + 27));
  // Ties go to the even neighbour: (851-128)/2 = 361.5 -> 362, (853-128)/2 = 362.5 -> 362,
  // (603-88)/2 = 257.5 -> 258.
  EXPECT_EQ(emptyStatePlace(QSize(851, 601), QSize(128, 88), 850, 36, Theme()).picture, QPoint(362, 195));
  EXPECT_EQ(emptyStatePlace(QSize(853, 603), QSize(128, 88), 850, 36, Theme()).picture, QPoint(362, 197));
  // A label wider than the window (Scale(850) at 144 ppi) stays centred on it.
  EXPECT_EQ(emptyStatePlace(QSize(850, 600), QSize(192, 132), 1275, 54, Theme()).label.x(), -212);

  window->show();
  window->resize(900, 700);
  QCoreApplication::processEvents();
  const EmptyStatePlace shown = emptyStatePlace(window->size(), QSize(128, 88), 850, 36, Theme());
  EXPECT_EQ(window->emptyPicture()->pos(), shown.picture);
  EXPECT_EQ(window->emptyLabel()->pos(), shown.label);
  // With a 900-wide window the 850-wide label is centred at (900-850)/2 = 25.
  EXPECT_EQ(shown.label.x(), 25);
}

TEST_F(MainWindowTest, FacesAreDimmedUntilADocumentOpensAndFollowHover)
{
  window->show();
  ToolbarButton* save = window->button(ToolbarButtonId::Save);
  // Reads the left edge of the Save face at mid-height, where the outline is drawn.
  auto edge = [&] { return save->face().pixel(0, 14); };
  const QRgb dimmed = edge();
  EXPECT_GT(qGray(dimmed), 0xF0);  // outline #EBEBEB at opacity 97 on white
  QEnterEvent early(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  // Hovering a disabled button sets no hover flag.
  QCoreApplication::sendEvent(save, &early);  // disabled: no hover look
  EXPECT_FALSE(window->toolbarFlags().hover(ToolbarButtonId::Save));
  window->openImage(picture(QStringLiteral("f.png")));
  // Once a document is open the outline is drawn at full strength.
  EXPECT_EQ(edge(), qRgb(0xEB, 0xEB, 0xEB));

  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QCoreApplication::sendEvent(save, &enter);
  EXPECT_TRUE(window->toolbarFlags().hover(ToolbarButtonId::Save));
  // The hover face changes the pixel at (16, 2), which returns to white once the button is neither
  // hovered nor pressed.
  EXPECT_EQ(save->face().pixel(16, 2), qRgb(0xF8, 0xFA, 0xFA));
  QTest::mousePress(save, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(window->toolbarFlags().pressed(ToolbarButtonId::Save));
  // A press replaces the hover state with the pressed state.
  EXPECT_FALSE(window->toolbarFlags().hover(ToolbarButtonId::Save));
  // A nullopt answer cancels Save As, so the release only records that the dialog was asked.
  dialogs->saveAnswers.push_back(std::nullopt);
  QTest::mouseRelease(save, Qt::LeftButton, {}, QPoint(5, 5));  // a click: Save As asks
  EXPECT_EQ(dialogs->saveAsked.size(), 1u);
  EXPECT_FALSE(window->toolbarFlags().pressed(ToolbarButtonId::Save));
  EXPECT_EQ(save->face().pixel(16, 2), qRgb(0xFF, 0xFF, 0xFF));  // normal again
}

}  // namespace

// The toolbar, its faces and the window at several densities: the pixel values set in
// code grow with Scale, the window's own size does not, and the picture set follows
// the density.
TEST(MainWindowDensity, ToolbarAndEmptyStateScaleButTheWindowSizeDoesNot)
{
  // Plain TEST without the fixture, so it needs its own QApplication.
  inkory::test::ensureQtApp();
  // Expected geometry per density: bar height, left margin, gap between buttons, right margin, top
  // offset, button sizes and menu picture size.
  const struct {
    int ppi;
    int bar, left, gap, right, top;
    QSize filters, save, share;
    int menuPicture;
  } cases[] = {
      {96, 36, 6, 3, 6, 4, QSize(50, 28), QSize(32, 28), QSize(78, 28), 20},
      {120, 45, 8, 4, 8, 5, QSize(62, 35), QSize(40, 35), QSize(98, 35), 40},
      {144, 54, 9, 4, 9, 6, QSize(75, 42), QSize(48, 42), QSize(117, 42), 40},
      {72, 27, 4, 2, 4, 3, QSize(38, 21), QSize(24, 21), QSize(58, 21), 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ppi);
    // The density is set before the window is built, so its construction reads the new scale.
    Theme().setScreenDensity(std::make_shared<FixedScreenDensity>(c.ppi));
    MainWindow window(std::make_unique<ScriptedDialogs>());
    window.show();
    QCoreApplication::processEvents();

    // Window size and minimum size stay at their 96 ppi values at every density.
    EXPECT_EQ(window.size(), QSize(850, 600));
    EXPECT_EQ(window.minimumSize(), QSize(595, 420));
    auto* bar = window.findChild<QWidget*>(QStringLiteral("ToolBar_pl"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->height(), c.bar);
    // The toolbar spans the unscaled 850-pixel window width.
    EXPECT_EQ(bar->width(), 850);
    EXPECT_EQ(window.findChild<QWidget*>(QStringLiteral("Separator_pl"))->height(), Theme().scale(1));

    const QRect filters = window.button(ToolbarButtonId::Filters)->geometry();
    const QRect shapes = window.button(ToolbarButtonId::Shapes)->geometry();
    const QRect save = window.button(ToolbarButtonId::Save)->geometry();
    const QRect share = window.button(ToolbarButtonId::Share)->geometry();
    EXPECT_EQ(filters, QRect(QPoint(c.left, c.top), c.filters));
    // QRect's right() is inclusive, hence the +1; at 96 ppi filters spans x 6 to 55, so shapes
    // starts at 55+1+3 = 59.
    EXPECT_EQ(shapes, QRect(QPoint(filters.right() + 1 + c.gap, c.top), c.filters));
    // Share is right-aligned: at 96 ppi it starts at 850-6-78 = 766, and Save sits a gap before it
    // at 766-3-32 = 731.
    EXPECT_EQ(share, QRect(QPoint(850 - c.right - c.share.width(), c.top), c.share));
    EXPECT_EQ(save, QRect(QPoint(share.left() - c.gap - c.save.width(), c.top), c.save));
    for (auto id : {ToolbarButtonId::Filters, ToolbarButtonId::Shapes, ToolbarButtonId::Save, ToolbarButtonId::Share})
      EXPECT_EQ(window.button(id)->face().size(), window.button(id)->size());

    EXPECT_EQ(window.emptyLabel()->size(), QSize(Theme().scale(850), Theme().scale(200)));
    EXPECT_EQ(window.emptyPicture()->size(), QSize(Theme().scale(128), Theme().scale(88)));
    // The empty-state picture is a pixmap matching the label's scaled size, not a stretched
    // smaller one.
    EXPECT_EQ(window.emptyPicture()->pixmap().size(), window.emptyPicture()->size());

    // Menus show their pictures at the size of the picture set in use.
    for (const char* name : {"Color_mi", "Filters_pm", "Shapes_pm"}) {
      auto* menu = window.findChild<QMenu*>(QLatin1String(name));
      ASSERT_NE(menu, nullptr) << name;
      // The menu style's small icon size is how the menus' picture size is read.
      EXPECT_EQ(menu->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, menu), c.menuPicture) << name;
    }
  }
  // Density is shared through Theme, so it is put back to 96 ppi for the tests that follow.
  Theme().setScreenDensity(std::make_shared<FixedScreenDensity>(96));
}

// Each button starts with its own picture of the set for the density: fill, arrow,
// save and the Share button's idle status, drawn at (Scale(6), Scale(4)).
TEST(MainWindowDensity, ButtonsStartWithTheirPictures)
{
  inkory::test::ensureQtApp();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("p.png"));
  QImage doc(40, 30, QImage::Format_ARGB32);
  doc.fill(Qt::gray);
  // A plain grey document is enough to enable the buttons so their faces are drawn at full
  // strength.
  writeImageByExtension(doc, path);

  const struct {
    ToolbarButtonId id;
    const char* picture;
  } buttons[] = {
      {ToolbarButtonId::Filters, "tools/1"},
      {ToolbarButtonId::Shapes, "tools/5"},
      {ToolbarButtonId::Save, "tools/6"},
      {ToolbarButtonId::Share, "share/14"},
  };
  for (int ppi : {96, 144}) {
    SCOPED_TRACE(ppi);
    Theme().setScreenDensity(std::make_shared<FixedScreenDensity>(ppi));
    MainWindow window(std::make_unique<ScriptedDialogs>());
    window.openImage(path);  // enabled: drawn at full strength
    // The 96 ppi set has no suffix; 144 ppi uses the files ending in _2X.
    const QString suffix = ppi == 96 ? QString() : QStringLiteral("_2X");
    // Side Scale(20) is 20 at 96 ppi and 30 at 144 ppi, and the picture is placed at Scale(6),
    // Scale(4): (6, 4) or (9, 6).
    const int side = Theme().scale(20);
    const QPoint at(Theme().scale(6), Theme().scale(4));
    for (const auto& b : buttons) {
      SCOPED_TRACE(b.picture);
      const QImage picture(QStringLiteral(":/pictures/%1%2.png").arg(QLatin1String(b.picture), suffix));
      ASSERT_FALSE(picture.isNull());
      QImage expected(side, side, QImage::Format_ARGB32_Premultiplied);
      // The expected picture is composed on white, matching the button face background, and
      // resampled as the window does.
      expected.fill(Qt::white);
      QPainter(&expected).drawImage(0, 0, resampleIcon(picture, Theme()));
      const QImage face = window.button(b.id)->face();
      // Compares the region pixel by pixel, keeping the worst channel difference; at most 2 allows
      // for small rounding differences in the drawing.
      int worst = 0;
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
          worst = std::max(worst, distance(face.pixel(at.x() + x, at.y() + y), QColor(expected.pixel(x, y))));
      EXPECT_LE(worst, 2);
    }
  }
  Theme().setScreenDensity(std::make_shared<FixedScreenDensity>(96));
}

// A drawing that throws stays inside the paint event: the view shows its background,
// reports the failure once, and the window shows it in a message box after the paint.
class ThrowingView : public DrawView {
public:
  using DrawView::DrawView;
  // Counts drawDocument calls so the test can tell whether a repaint actually redrew.
  int draws = 0;

protected:
  // Throws on every call to exercise the view's error handling.
  void drawDocument(QImage&) override
  {
    ++draws;
    throw std::runtime_error("out of memory for the blur");
  }
};

TEST(DrawViewFailure, APaintThatThrowsIsReportedOnceAndKeepsTheBackground)
{
  inkory::test::ensureQtApp();
  Theme().setScreenDensity(std::make_shared<FixedScreenDensity>(96));
  // A bare document and view, without a window, so the redrawFailed signal can be watched
  // directly.
  Document document(editorSettingsFromTheme(Theme()));
  ThrowingView view(document);
  view.resize(60, 40);
  view.setBackground(QColor(0xFA, 0xFA, 0xFA));
  // Required so painting reaches drawDocument instead of only the background.
  view.setShowsDocument(true);
  QStringList reported;
  QObject::connect(&view, &DrawView::redrawFailed, [&](const QString& m) { reported << m; });

  // grab() forces a paint; the exception must not escape it.
  EXPECT_NO_THROW(view.grab());
  EXPECT_EQ(reported, QStringList{QStringLiteral("out of memory for the blur")});
  // The failed paint leaves the set background colour visible.
  EXPECT_EQ(view.picture().pixel(30, 20), qRgb(0xFA, 0xFA, 0xFA));
  view.grab();  // nothing changed: not drawn again, not reported again
  EXPECT_EQ(view.draws, 1);
  view.discardPicture();  // the next change tries again
  view.grab();
  EXPECT_EQ(view.draws, 2);
  EXPECT_EQ(reported.size(), 2);
}

TEST_F(MainWindowTest, ARedrawFailureIsShownAfterThePaint)
{
  // Emitting the signal directly stands in for a failed paint.
  emit window->drawView()->redrawFailed(QStringLiteral("out of memory for the blur"));
  EXPECT_TRUE(dialogs->errors.empty());  // not inside the paint event
  // The window shows the error box after event processing, outside the paint event.
  QCoreApplication::processEvents();
  EXPECT_EQ(dialogs->errors, std::vector<QString>{QStringLiteral("out of memory for the blur")});
}
