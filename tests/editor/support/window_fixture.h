#pragma once
// A main window at 96 ppi with scripted dialogs and a scratch folder for the files a
// test opens and saves.

#include "editor/draw_view.h"
#include "editor/image_file.h"
#include "editor/main_window.h"
#include "editor/support/qt_app.h"
#include "editor/support/scripted_dialogs.h"
#include "platform/screen_density.h"
#include "ui/theme.h"

#include <QAction>
#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace inkory::test {

// The colour of the pictures that picture() writes.
constexpr QRgb kPaper = qRgb(40, 120, 200);

class WindowFixture : public ::testing::Test {
protected:
  void SetUp() override
  {
    ensureQtApp();
    Theme().setScreenDensity(std::make_shared<FixedScreenDensity>(96));
    ASSERT_TRUE(dir.isValid());
    auto scripted = std::make_unique<ScriptedDialogs>();
    dialogs = scripted.get();
    window = std::make_unique<MainWindow>(std::move(scripted));
  }

  void TearDown() override
  {
    if (window) {
      dialogs->yesNoAnswer = Dialogs::Answer::no;  // closing must not be held up by the question
      window->close();
    }
  }

  QString path(const QString& name) const { return dir.filePath(name); }

  // A plain picture written under `name` in the scratch folder; returns its path.
  QString picture(const QString& name, int w = 300, int h = 200, QRgb color = kPaper)
  {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(color);
    writeImageByExtension(image, path(name));
    return path(name);
  }

  QAction* action(const char* name) const { return window->findChild<QAction*>(QLatin1String(name)); }

  // Shows the window and lets the view paint once, which builds the flattened image.
  void paint()
  {
    window->show();
    window->drawView()->repaint();
    QCoreApplication::processEvents();
  }

  QTemporaryDir dir;
  ScriptedDialogs* dialogs = nullptr;
  std::unique_ptr<MainWindow> window;
};

}  // namespace inkory::test
