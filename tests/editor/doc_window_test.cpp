// The document commands as a user meets them in the window: what a saved file holds
// after drawing and undoing, the clipboard, and what stays after a refused file.

#include "editor/draw_view.h"
#include "editor/image_file.h"
#include "editor/main_window.h"
#include "editor/support/qt_app.h"
#include "editor/support/window_fixture.h"
#include "editor/toolbar_button.h"
#include "platform/screen_density.h"
#include "ui/theme.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>
#include <memory>

using namespace inkory;
using inkory::test::runPython;
using inkory::test::runTool;

namespace {

using inkory::test::kPaper;

class DocWindowTest : public inkory::test::WindowFixture {
protected:
  // A drag between two points of the image (the image is shown at scale 1).
  void drag(QPoint from, QPoint to)
  {
    const QPoint offset = window->document().viewOffset();
    ASSERT_EQ(window->document().viewScale(), 1.0);
    EditorController& c = window->controller();
    c.startLayer(from + offset);
    c.updateLayer(to + offset);
    c.finishLayer(to + offset);
  }
};

// Reads a saved file with Pillow: format, mode, PNG colour type or BMP bit count, and
// the pixels at (50, 40) (inside the fill) and (200, 100) (under the undone arrow).
QString describeSaved(const QString& file)
{
  return QString::fromUtf8(
             runPython(
                 QStringLiteral("import sys\nfrom PIL import Image\n"
                                "raw = open(sys.argv[1], 'rb').read()\n"
                                "im = Image.open(sys.argv[1])\n"
                                "extra = ''\n"
                                "if im.format == 'BMP': extra = 'bits=%d' % int.from_bytes(raw[28:30], 'little')\n"
                                "if im.format == 'PNG': extra = 'colortype=%d' % raw[25]\n"
                                "rgb = im.convert('RGB')\n"
                                "near = lambda p, q: all(abs(a - b) <= 6 for a, b in zip(p, q))\n"
                                "fill = near(rgb.getpixel((50, 40)), (0x24, 0x24, 0x29))\n"
                                "paper = near(rgb.getpixel((200, 100)), (40, 120, 200))\n"
                                "print(im.format, im.mode, extra, 'fill' if fill else 'nofill',"
                                " 'paper' if paper else 'nopaper')\n"),
                 {file}))
      .simplified();
}

TEST_F(DocWindowTest, SavedFilesHoldTheCommittedAnnotationsInTheFormatTheirNameSays)
{
  window->openImage(picture(QStringLiteral("page.png")));
  paint();
  window->controller().filtersClick();  // Fill
  drag({20, 20}, {100, 70});
  window->controller().shapesClick();  // Arrow, then taken back
  drag({150, 150}, {260, 50});
  window->controller().undoLayer();
  ASSERT_TRUE(window->document().baseImage().isNull());  // not repainted since the undo

  const struct {
    const char* name;
    const char* described;
  } cases[] = {
      {"out.png", "PNG RGB colortype=2 fill paper"},
      {"out.bmp", "BMP RGB bits=24 fill paper"},
      {"out.jpg", "JPEG RGB fill paper"},
      {"OUT.JPEG", "JPEG RGB fill paper"},
      {"Out.Png", "PNG RGB colortype=2 fill paper"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = path(QString::fromLatin1(c.name));
    dialogs->saveAnswers.push_back(file);
    action("Save_mi")->trigger();
    ASSERT_TRUE(dialogs->errors.empty());
    EXPECT_EQ(describeSaved(file), QString::fromLatin1(c.described));
    if (QByteArray(c.described).startsWith("JPEG")) {
      EXPECT_EQ(runTool(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%Q"), file}).trimmed(),
                QByteArray("75"));
    }
  }

  // Reopened, the saved file is the document: the fill is in its pixels.
  window->openImage(path(QStringLiteral("out.bmp")));
  EXPECT_EQ(window->controller().fileName(), path(QStringLiteral("out.bmp")));
  EXPECT_EQ(window->document().image().pixel(50, 40), qRgb(0x24, 0x24, 0x29));
  EXPECT_EQ(window->document().image().pixel(200, 100), kPaper);
}

TEST_F(DocWindowTest, CtrlCCopiesTheFlattenedImageWithItsAnnotations)
{
  window->openImage(picture(QStringLiteral("c.png")));
  paint();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 60000));
  window->controller().filtersClick();
  drag({20, 20}, {100, 70});
  QGuiApplication::clipboard()->clear();

  QTest::keyClick(window.get(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  const QImage copied = QGuiApplication::clipboard()->image();
  ASSERT_EQ(copied.size(), QSize(300, 200));
  EXPECT_EQ(copied.pixel(50, 40), qRgb(0x24, 0x24, 0x29));
  EXPECT_EQ(copied.pixel(200, 100), kPaper);
  EXPECT_EQ(window->document().layers.size(), 1u);  // Shift did not make it another key
}

TEST_F(DocWindowTest, ARefusedFileKeepsTheFlattenedImageForCopyAndTheCloseQuestion)
{
  window->openImage(picture(QStringLiteral("doc.png")));
  paint();
  window->controller().filtersClick();
  drag({20, 20}, {100, 70});

  const QString gif = path(QStringLiteral("anim.gif"));
  runPython(QStringLiteral("import sys\nfrom PIL import Image\n"
                           "Image.new('RGB', (10, 10), (255, 0, 0)).save(sys.argv[1], 'GIF')\n"),
            {gif});
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(gif)});
  QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window.get(), &enter);
  QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window.get(), &drop);
  QCoreApplication::processEvents();  // the drop is over before the file is opened
  ASSERT_TRUE(dialogs->errors.empty());

  // The refused file's name is the document's name now.
  EXPECT_EQ(window->controller().fileName(), gif);
  EXPECT_TRUE(window->emptyLabel()->isVisibleTo(window.get()));

  // No document image: Save asks nothing, and the canvas takes no annotation.
  window->saveImageAs();
  EXPECT_TRUE(dialogs->saveAsked.empty());
  DrawView* view = window->drawView();
  QTest::mousePress(view, Qt::LeftButton, {}, QPoint(300, 150));
  QTest::mouseMove(view, QPoint(400, 250));
  QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(400, 250));
  EXPECT_EQ(window->document().layers.size(), 1u);

  // A click on the empty-state picture or its label asks for a file again.
  const int opens = dialogs->openAsked;
  QTest::mouseClick(window->emptyPicture(), Qt::LeftButton);
  QTest::mouseClick(window->emptyLabel(), Qt::LeftButton);
  EXPECT_EQ(dialogs->openAsked, opens + 2);

  // The flattened image of the earlier document is still what Copy gives.
  QGuiApplication::clipboard()->clear();
  window->copyImageToClipboard();
  const QImage copied = QGuiApplication::clipboard()->image();
  ASSERT_EQ(copied.size(), QSize(300, 200));
  EXPECT_EQ(copied.pixel(50, 40), qRgb(0x24, 0x24, 0x29));

  // And closing still asks; "Yes" keeps the window.
  dialogs->yesNoAnswer = Dialogs::Answer::yes;
  EXPECT_FALSE(window->close());
  EXPECT_EQ(dialogs->questions.size(), 1u);
  EXPECT_TRUE(window->isVisible());
}

TEST_F(DocWindowTest, OpenFailuresShowTheirErrorAndKeepTheDocument)
{
  const QString good = picture(QStringLiteral("good.png"), 900, 100);
  window->openImage(good);
  paint();
  QFile broken(path(QStringLiteral("broken.jpg")));
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("\xFF\xD8\xFF\xE0 then nothing a decoder can use");
  broken.close();
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.png")));

  const std::uint64_t revision = window->document().revision();  // as when it was shared

  const char* names[] = {"missing.png", "broken.jpg", "folder.png"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::size_t before = dialogs->errors.size();
    window->openDroppedFiles({path(QString::fromLatin1(name))});
    EXPECT_EQ(dialogs->errors.size(), before + 1);
    EXPECT_EQ(window->controller().fileName(), good);
    EXPECT_EQ(window->document().image().width(), 900);
    EXPECT_EQ(window->document().settings.sizeFactor, 3);
    EXPECT_FALSE(window->document().baseImage().isNull());
    EXPECT_TRUE(window->button(ToolbarButtonId::Save)->isEnabled());
    EXPECT_FALSE(window->emptyLabel()->isVisibleTo(window.get()));
    EXPECT_EQ(window->document().revision(), revision);
  }

  // A document that does open is a new document to share.
  window->openDroppedFiles({picture(QStringLiteral("next.png"))});
  EXPECT_NE(window->document().revision(), revision);
}

TEST_F(DocWindowTest, AnOpenedImageStartsWithoutThePreviousImagesAnnotations)
{
  window->openImage(picture(QStringLiteral("first.png")));
  paint();
  window->controller().filtersClick();  // Fill
  drag({20, 20}, {100, 70});
  drag({120, 20}, {200, 70});
  window->controller().undoLayer();
  ASSERT_TRUE(action("Undo_mi")->isEnabled());

  window->openDroppedFiles({picture(QStringLiteral("second.png"))});
  paint();
  EXPECT_TRUE(window->document().layers.empty());
  EXPECT_TRUE(window->document().undoneLayers.empty());
  EXPECT_FALSE(action("Undo_mi")->isEnabled());
  EXPECT_EQ(window->document().baseImage().pixel(50, 40), kPaper);  // no fill carried over
}

}  // namespace
