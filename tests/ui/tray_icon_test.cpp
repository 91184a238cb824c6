// The tray icon: its balloons and where its notices go without a notification area, the
// drag tracking of its drop mode (a table of pointer samples), the drop monitor's
// reports, the drop mode's life cycle and the drop form. What a real display, tray and
// notification daemon make of the notices: desktop_notices.py.
#include "ui/tray_icon.h"
#include "editor/support/qt_app.h"
#include "platform/desktop_notifier.h"
#include "platform/mouse_buttons.h"
#include "support/recording_notifier.h"
#include "ui/tray_drag_tracker.h"
#include "ui/tray_drop_form.h"
#include "ui/tray_drop_monitor.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QPixmap>
#include <QPointer>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace inkory {
namespace {

// ---- drag tracking -------------------------------------------------------------------

constexpr TrayRect kIcon{100, 100, 116, 116};

// One pointer sample fed to the tracker: its position, whether a counted button is held, and the
// report it should produce, if any. x and y are the expected offset from the icon's top-left
// corner; they are read only when a report is expected.
struct Sample {
  TrayPoint pointer;
  bool down;
  std::optional<DragState> state;  // the report this sample makes, if any
  int x = 0, y = 0;                // its position relative to the icon
};

// A named sequence of samples, run against one fresh tracker and one icon rectangle.
struct TrackCase {
  const char *name;
  TrayRect icon;
  std::vector<Sample> samples;
};

// The cases show when a drag is reported. An enter comes only after the pointer has been seen held
// outside the icon on some sample after the press, so jumping straight from the press onto the
// icon is not enough. The rectangle includes its left and top edges but not its right and bottom
// edges. Letting go inside reports a leave. A repeated position reports nothing, and a default
// TrayRect contains no point.
TEST(TrayDragTracker, ReportsDragsThatComeFromElsewhere)
{
  const TrackCase cases[] = {
      {"press elsewhere, move, enter, move inside, leave by moving out",
       kIcon,
       {{{50, 50}, true, {}},
        {{60, 60}, true, {}},
        {{105, 106}, true, dsDragEnter, 5, 6},
        {{105, 106}, true, {}},
        {{110, 101}, true, dsDragMove, 10, 1},
        {{120, 101}, true, dsDragLeave, 20, 1},
        {{125, 101}, true, {}}}},
      {"letting go on the icon leaves; a new press there is no drag",
       kIcon,
       {{{50, 50}, true, {}},
        {{60, 60}, true, {}},
        {{108, 108}, true, dsDragEnter, 8, 8},
        {{108, 108}, false, dsDragLeave, 8, 8},
        {{108, 108}, true, {}},
        {{109, 109}, true, {}}}},
      {"held without moving until the pointer jumps onto the icon: not yet a drag",
       kIcon,
       {{{50, 50}, true, {}},
        {{105, 105}, true, {}},
        {{106, 106}, true, {}},
        {{130, 130}, true, {}},
        {{106, 106}, true, dsDragEnter, 6, 6}}},
      {"a press on the icon moved within it is a click; out and back in is a drag",
       kIcon,
       {{{105, 105}, true, {}}, {{108, 108}, true, {}}, {{120, 120}, true, {}}, {{104, 104}, true, dsDragEnter, 4, 4}}},
      {"let go before reaching the icon: moving over it reports nothing",
       kIcon,
       {{{50, 50}, true, {}},
        {{60, 60}, true, {}},
        {{70, 70}, false, {}},
        {{105, 105}, false, {}},
        {{106, 106}, false, {}}}},
      {"left and top edges are inside, right and bottom are not",
       kIcon,
       {{{50, 50}, true, {}},
        {{60, 60}, true, {}},
        {{116, 105}, true, {}},
        {{105, 116}, true, {}},
        {{100, 100}, true, dsDragEnter, 0, 0},
        {{115, 115}, true, dsDragMove, 15, 15},
        {{115, 116}, true, dsDragLeave, 15, 16}}},
      {"leaving and coming back while still held enters again",
       kIcon,
       {{{50, 50}, true, {}},
        {{60, 60}, true, {}},
        {{101, 101}, true, dsDragEnter, 1, 1},
        {{99, 101}, true, dsDragLeave, -1, 1},
        {{101, 102}, true, dsDragEnter, 1, 2}}},
      {"no rectangle from the system: nothing is inside, nothing enters",
       TrayRect{},
       {{{50, 50}, true, {}}, {{60, 60}, true, {}}, {{0, 0}, true, {}}, {{1, 1}, true, {}}}},
  };
  for (const TrackCase &c : cases) {
    // A new tracker for each case, so no state carries from one case into the next.
    TrayDragTracker tracker;
    int step = 0;
    for (const Sample &s : c.samples) {
      // The rectangle is passed on every call, so the tracker holds no icon geometry of its own.
      const auto report = tracker.check(c.icon, s.pointer, s.down);
      SCOPED_TRACE(std::string(c.name) + ", sample " + std::to_string(step++));
      // ASSERT, so a missing report stops the case before *s.state is read.
      ASSERT_EQ(report.has_value(), s.state.has_value());
      if (report) {
        EXPECT_EQ(report->state, *s.state);
        EXPECT_EQ(report->x, s.x);
        EXPECT_EQ(report->y, s.y);
        // After a report, the tracker's own state matches the reported one.
        EXPECT_EQ(tracker.state(), *s.state);
      }
    }
  }
}

// ---- a scripted pointer --------------------------------------------------------------

struct ScriptedPointer {
  // The rectangle the probe reports. samples counts how often that rectangle is asked for, which
  // shows whether the monitor is sampling on its own.
  TrayRect rect = kIcon;
  TrayPoint pos;
  bool down = false;
  int samples = 0;

  // The three callbacks capture this, so the ScriptedPointer must outlive any monitor or tray that
  // holds the probe. Each test declares the pointer before them, so it is destroyed after them.
  TrayDropProbe probe()
  {
    return {[this] {
              ++samples;
              return rect;
            },
            [this] { return pos; }, [this] { return down; }};
  }
  // Presses away from the icon and drags onto it at (x, y) of the screen.
  template <typename Check>
  void dragOnto(TrayPoint target, Check check)
  {
    // Presses at one point outside the icon and moves to a second outside point, so that, by the
    // tracker rules above, the final jump onto the target is reported as an enter.
    pos = {10, 10};
    down = true;
    check();
    pos = {20, 20};
    check();
    pos = target;
    check();
  }
};

// One call of the monitor's handler, with accept recorded as it was when the call arrived.
struct MonitorReport {
  TrayDropMonitor *sender;
  int x, y;
  DragState state;
  bool acceptOnArrival;
};

// Hands a drag or drop event straight to the widget: QApplication passes them only to
// the target of a drag the window system runs.
bool deliver(QWidget *widget, QEvent *event)
{
  // QWidget::event is protected, but QObject::event is public. Calling it through a QObject
  // pointer still dispatches virtually to the widget's override.
  return static_cast<QObject *>(widget)->event(event);
}

class TrayQtTest : public ::testing::Test {
protected:
  void SetUp() override { test::ensureQtApp(); }
  // Runs pending deleteLater deletions, so QPointers to removed objects read null afterwards.
  static void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

using TrayDropMonitorTest = TrayQtTest;

TEST_F(TrayDropMonitorTest, ReportsChangesToItsHandlerUntilStopped)
{
  ScriptedPointer pointer;
  TrayDropMonitor monitor(pointer.probe(), nullptr);
  std::vector<MonitorReport> reports;
  monitor.onDragOver = [&](TrayDropMonitor &sender, int x, int y, DragState state, bool &accept) {
    reports.push_back({&sender, x, y, state, accept});
    // The handler clears accept, yet the next report in this test still arrives with accept true,
    // so the handler's answer is not carried over to the next call.
    accept = false;
  };
  // Of the three checks, only the last one reports: {103, 104} against the icon's corner at (100,
  // 100) gives the offset (3, 4).
  pointer.dragOnto({103, 104}, [&] { monitor.check(); });
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].sender, &monitor);
  EXPECT_EQ(reports[0].state, dsDragEnter);
  EXPECT_EQ(reports[0].x, 3);
  EXPECT_EQ(reports[0].y, 4);
  EXPECT_TRUE(reports[0].acceptOnArrival);

  pointer.pos = {104, 104};
  monitor.check();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].state, dsDragMove);
  EXPECT_TRUE(reports[1].acceptOnArrival) << "every report starts with accept = true";

  monitor.stop();
  EXPECT_FALSE(monitor.running());
  pointer.down = false;
  // Releasing the button would otherwise report a leave; after stop, nothing reaches the handler.
  monitor.check();
  EXPECT_EQ(reports.size(), 2u);
}

TEST_F(TrayDropMonitorTest, SamplesOnItsOwnAboutEveryTenMilliseconds)
{
  ScriptedPointer pointer;
  TrayDropMonitor monitor(pointer.probe(), nullptr);
  EXPECT_TRUE(monitor.running());
  // Nothing calls check here. qWaitFor spins the event loop, which lets the monitor sample by
  // itself; three rectangle reads within the 30-second limit pass the test.
  EXPECT_TRUE(QTest::qWaitFor([&] { return pointer.samples >= 3; }, 30000));
}

// ---- the icon ------------------------------------------------------------------------

struct Balloon {
  QString title, text;
  QSystemTrayIcon::MessageIcon icon;
  int msecs;
};

// Replaces two virtual hooks. trayAvailable answers from hasTray, and showBalloon records its
// arguments instead of showing anything.
class RecordingTrayIcon : public TrayIconEx {
public:
  using TrayIconEx::TrayIconEx;
  std::vector<Balloon> balloons;
  bool hasTray = true;

protected:
  bool trayAvailable() const override { return hasTray; }
  void showBalloon(const QString &title, const QString &text, QSystemTrayIcon::MessageIcon icon, int msecs) override
  {
    balloons.push_back({title, text, icon, msecs});
  }
};

using TrayIconTest = TrayQtTest;

TEST_F(TrayIconTest, WearsTheApplicationIconAndShowsInformationBalloonsForThreeSeconds)
{
  QPixmap picture(16, 16);
  picture.fill(Qt::magenta);
  const QIcon previous = QApplication::windowIcon();
  QApplication::setWindowIcon(QIcon(picture));
  RecordingTrayIcon tray;
  // The previous window icon is restored right after the tray is built. The tray still shows the
  // magenta picture, so it took the application icon at construction.
  QApplication::setWindowIcon(previous);
  EXPECT_EQ(tray.icon().pixmap(16, 16).toImage(), picture.toImage());

  // The calls go through the Notifier interface, which TrayIconEx turns into Information balloons
  // lasting 3000 ms.
  Notifier &notifier = tray;
  notifier.showNotification("Link copied", "Share link to \"Grüße.png\" was copied to your clipboard.");
  notifier.showNotification("Error", "There was a problem in uploading, try again.");
  ASSERT_EQ(tray.balloons.size(), 2u);
  EXPECT_EQ(tray.balloons[0].title, QStringLiteral("Link copied"));
  EXPECT_EQ(tray.balloons[0].text, QStringLiteral("Share link to \"Grüße.png\" was copied to your clipboard."));
  EXPECT_EQ(tray.balloons[1].title, QStringLiteral("Error"));
  for (const Balloon &b : tray.balloons) {
    EXPECT_EQ(b.icon, QSystemTrayIcon::Information);
    EXPECT_EQ(b.msecs, 3000);
  }
  // The balloons alone never start the drop mode.
  EXPECT_EQ(tray.monitor(), nullptr);
  EXPECT_EQ(tray.dropForm(), nullptr);
}

TEST_F(TrayIconTest, WithoutANotificationAreaNoticesGoToTheNoTrayNotifierAskedAtEachNotice)
{
  // One notice per step, with or without a notification area at that moment: it becomes
  // either a balloon or a notice of the no-tray notifier, never both, in the same order.
  struct Step {
    bool hasTray;
    const char *title;
  };
  const Step steps[] = {{false, "Error"}, {false, "Link copied"}, {true, "Link copied"}, {false, "Error"}};
  RecordingTrayIcon tray;
  auto recorder = std::make_unique<test::RecordingNotifier>();
  test::RecordingNotifier &desktop = *recorder;
  // The tray takes ownership of the recorder. The desktop reference stays usable only while the
  // tray still holds it.
  tray.setNoTrayNotifier(std::move(recorder));
  EXPECT_EQ(&tray.noTrayNotifier(), &desktop);

  std::vector<test::RecordingNotifier::Balloon> expectedDesktop;
  std::vector<QString> expectedBalloons;
  int n = 0;
  for (const Step &step : steps) {
    tray.hasTray = step.hasTray;
    // The text carries <, & and non-ASCII characters, and both routes must pass it on unchanged.
    const std::string text = "Share link to \"<n" + std::to_string(n++) + "> & Grüße.png\" was copied.";
    static_cast<Notifier &>(tray).showNotification(step.title, text);
    if (step.hasTray)
      expectedBalloons.push_back(QString::fromStdString(text));
    else
      expectedDesktop.push_back({step.title, text});
  }
  EXPECT_EQ(desktop.balloons, expectedDesktop);
  ASSERT_EQ(tray.balloons.size(), expectedBalloons.size());
  // Only one step has a tray, so there is a single balloon to compare.
  EXPECT_EQ(tray.balloons[0].text, expectedBalloons[0]);

  // Taking the recorder away gives back the desktop's notification service.
  tray.setNoTrayNotifier(nullptr);
  // Passing nullptr puts back a DesktopNotifier as the fallback instead of leaving no notifier at
  // all.
  EXPECT_NE(dynamic_cast<DesktopNotifier *>(&tray.noTrayNotifier()), nullptr);
}

// The monitor exists while a drop handler, a drag handler or a non-arrow cursor is set. The form
// exists only for a drop handler or a non-arrow cursor. Setting the arrow cursor back counts as no
// request.
TEST_F(TrayIconTest, DropModeRunsOnlyWhileSomethingAsksForIt)
{
  ScriptedPointer pointer;
  TrayIconEx tray(nullptr, pointer.probe());
  const auto dropHandler = [](TrayIconEx &, const QStringList &) {};
  const auto dragHandler = [](TrayIconEx &, QObject *, int, int, DragState, bool &) {};

  tray.setOnDropFiles(dropHandler);
  // QPointer turns null when its object is deleted, which lets the test see the deletion after
  // flushDeletes.
  QPointer<TrayDropMonitor> monitor = tray.monitor();
  QPointer<TrayDropForm> firstForm = tray.dropForm();
  ASSERT_TRUE(monitor);
  ASSERT_TRUE(firstForm);
  EXPECT_TRUE(monitor->running());

  tray.setOnDropFiles(nullptr);
  EXPECT_EQ(tray.monitor(), nullptr);
  EXPECT_EQ(tray.dropForm(), nullptr);
  // Both accessors return nullptr at once, but the objects themselves go only when the deferred
  // deletions run.
  flushDeletes();
  EXPECT_FALSE(monitor);
  EXPECT_FALSE(firstForm);

  tray.setOnDropFiles(dropHandler);
  ASSERT_TRUE(tray.dropForm()) << "set again, it gets a new form";

  // A drag handler alone needs the monitor but no form; clearing the drop handler while
  // it stays takes the form away (it would take drops for nobody).
  tray.setOnDragOver(dragHandler);
  monitor = tray.monitor();
  QPointer<TrayDropForm> secondForm = tray.dropForm();
  tray.setOnDropFiles(nullptr);
  flushDeletes();
  EXPECT_FALSE(secondForm);
  EXPECT_EQ(tray.dropForm(), nullptr);
  EXPECT_EQ(tray.monitor(), monitor.data()) << "the same monitor goes on";

  tray.setCursor(Qt::PointingHandCursor);
  ASSERT_TRUE(tray.dropForm());
  EXPECT_EQ(tray.dropForm()->cursor().shape(), Qt::PointingHandCursor);
  tray.setOnDragOver(nullptr);
  EXPECT_TRUE(tray.dropForm()) << "the cursor alone keeps the form";
  tray.setCursor(Qt::ArrowCursor);
  EXPECT_EQ(tray.monitor(), nullptr);
  EXPECT_EQ(tray.dropForm(), nullptr);
}

struct IconReport {
  QObject *sender, *source;
  int x, y;
  DragState state;
};

// The icon sits at (300, 200) with a 24 by 24 size. Entering at (310, 205) reports the offset (10,
// 5). The form is then shown exactly over the icon, topmost, frameless and at nearly zero opacity.
// Its acceptDrops follows the handler's answer on every report, and releasing the button hides it.
TEST_F(TrayIconTest, DragOntoTheIconLaysTheDropFormOverItAndHandsOnTheFiles)
{
  ScriptedPointer pointer;
  pointer.rect = {300, 200, 324, 224};
  TrayIconEx tray(nullptr, pointer.probe());
  std::vector<IconReport> reports;
  bool acceptFiles = true;
  tray.setOnDragOver([&](TrayIconEx &sender, QObject *source, int x, int y, DragState state, bool &accept) {
    reports.push_back({&sender, source, x, y, state});
    accept = acceptFiles;
  });
  std::vector<QStringList> drops;
  QObject *dropSender = nullptr;
  tray.setOnDropFiles([&](TrayIconEx &sender, const QStringList &files) {
    dropSender = &sender;
    drops.push_back(files);
  });
  TrayDropForm *form = tray.dropForm();
  ASSERT_NE(form, nullptr);
  EXPECT_FALSE(form->isVisible());

  pointer.dragOnto({310, 205}, [&] { tray.monitor()->check(); });
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].sender, &tray);
  // The tray passes itself as the source of the report.
  EXPECT_EQ(reports[0].source, &tray);
  EXPECT_EQ(reports[0].x, 10);
  EXPECT_EQ(reports[0].y, 5);
  EXPECT_EQ(reports[0].state, dsDragEnter);
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->geometry(), QRect(300, 200, 24, 24));
  EXPECT_TRUE(form->acceptDrops());
  EXPECT_TRUE(form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(form->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_NEAR(form->windowOpacity(), 1.0 / 255.0, 0.002);

  acceptFiles = false;  // the handler turns the drop down while it moves
  pointer.pos = {311, 205};
  tray.monitor()->check();
  EXPECT_EQ(reports.back().state, dsDragMove);
  EXPECT_FALSE(form->acceptDrops());
  acceptFiles = true;
  pointer.pos = {312, 206};
  tray.monitor()->check();
  EXPECT_TRUE(form->acceptDrops());

  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a b.png")), QUrl(QStringLiteral("https://example.com/x.png")),
                QUrl::fromLocalFile(QStringLiteral("/tmp/c.jpg"))});
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  deliver(form, &drop);
  ASSERT_EQ(drops.size(), 1u);
  // Only local files are passed on, as plain paths in their original order; the https URL is left
  // out.
  EXPECT_EQ(drops[0], (QStringList{QStringLiteral("/tmp/a b.png"), QStringLiteral("/tmp/c.jpg")}));
  EXPECT_EQ(dropSender, &tray);

  pointer.down = false;
  tray.monitor()->check();
  EXPECT_EQ(reports.back().state, dsDragLeave);
  EXPECT_FALSE(form->isVisible());
}

// Destroying the tray removes the monitor and the form without any flushDeletes, and a drag after
// that produces no report.
TEST_F(TrayIconTest, FreeingTheIconStopsItsDropMode)
{
  ScriptedPointer pointer;
  int reports = 0;
  auto tray = std::make_unique<TrayIconEx>(nullptr, pointer.probe());
  tray->setOnDragOver([&](TrayIconEx &, QObject *, int, int, DragState, bool &) { ++reports; });
  tray->setOnDropFiles([](TrayIconEx &, const QStringList &) {});
  QPointer<TrayDropMonitor> monitor = tray->monitor();
  QPointer<TrayDropForm> form = tray->dropForm();
  tray.reset();
  EXPECT_FALSE(monitor);
  EXPECT_FALSE(form);
  // A drag that would have entered now reaches nobody.
  pointer.dragOnto({105, 105}, [] { QTest::qWait(30); });
  EXPECT_EQ(reports, 0);
}

TEST_F(TrayIconTest, ButtonStateFollowsThePresses)
{
  QWidget window;
  window.resize(40, 40);
  window.show();
  // A window that is shown and exposed is needed before simulated presses reach it; the wait
  // allows up to 60 seconds.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
  EXPECT_FALSE(isMouseButtonDown());
  for (const Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
    QTest::mousePress(window.windowHandle(), button, Qt::NoModifier, QPoint(5, 5));
    EXPECT_TRUE(isMouseButtonDown()) << button;
    QTest::mouseRelease(window.windowHandle(), button, Qt::NoModifier, QPoint(5, 5));
    EXPECT_FALSE(isMouseButtonDown()) << button;
  }
  QTest::mousePress(window.windowHandle(), Qt::MiddleButton, Qt::NoModifier, QPoint(5, 5));
  // Only the left and right buttons count as held, so a middle press leaves isMouseButtonDown
  // false.
  EXPECT_FALSE(isMouseButtonDown()) << "only the left and the right button count";
  QTest::mouseRelease(window.windowHandle(), Qt::MiddleButton, Qt::NoModifier, QPoint(5, 5));
}

// One image-index case: the size of the list given to the tray, or none, the index set, and the
// index the tray should end with.
struct IndexCase {
  std::optional<int> listSize;  // nothing: no list
  int value;
  int expected;
};

TEST_F(TrayIconTest, ImageIndexIsClampedIntoTheListAndPicksThePicture)
{
  // With 3 pictures, 5 becomes 2 and −7 becomes 0, while −1 stays −1. With no list or an empty
  // list, any index becomes −1.
  const IndexCase cases[] = {
      {3, 5, 2}, {3, -7, 0}, {3, 1, 1}, {3, -1, -1}, {std::nullopt, 2, -1}, {0, 4, -1}, {0, -5, -1},
  };
  const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
  for (const IndexCase &c : cases) {
    RecordingTrayIcon tray;
    if (c.listSize) {
      auto list = std::make_shared<QList<QIcon>>();
      for (int i = 0; i < *c.listSize; ++i) {
        QPixmap p(16, 16);
        p.fill(colours[i]);
        list->append(QIcon(p));
      }
      // The list is shared through a shared_ptr, so the tray can keep it beyond this scope.
      tray.setImageList(list);
    }
    tray.setImageIndex(c.value);
    EXPECT_EQ(tray.imageIndex(), c.expected) << c.value << " on " << c.listSize.value_or(-1);
    if (c.expected >= 0) {
      // The chosen picture is identified by its fill colour, sampled at (3, 3).
      EXPECT_EQ(tray.icon().pixmap(16, 16).toImage().pixelColor(3, 3), colours[c.expected]);
      EXPECT_TRUE(tray.isVisible());
    }
  }
}

// A drag enter is accepted only when a handler is set and the data holds local file URLs. A drop
// of web-only URLs calls the handler zero times.
TEST_F(TrayIconTest, DropFormTakesOnlyLocalFilesAndOnlyWithAHandler)
{
  TrayDropForm form;
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/x.png"))});
  QMimeData web;
  web.setUrls({QUrl(QStringLiteral("https://example.com/x.png"))});
  const auto enters = [&](const QMimeData &data) {
    QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // A QEvent starts out accepted, so the flag is cleared first; that way the result reflects
    // only what the form decides.
    enter.setAccepted(false);
    deliver(&form, &enter);
    return enter.isAccepted();
  };
  EXPECT_FALSE(enters(files)) << "without a handler";
  int calls = 0;
  form.onDropFiles = [&](const QStringList &) { ++calls; };
  EXPECT_TRUE(enters(files));
  EXPECT_FALSE(enters(web));
  QDropEvent drop(QPointF(1, 1), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
  deliver(&form, &drop);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace inkory
