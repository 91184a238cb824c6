#include "platform/qt_main_thread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace inkory {
namespace {

using namespace std::chrono_literals;

struct CarriedError : std::runtime_error {
  explicit CarriedError(int code) : std::runtime_error("carried"), code(code) {}
  int code;
};

// A fresh application and an installed dispatcher for each test, both gone at the end.
class QtMainThread : public ::testing::Test {
protected:
  QtMainThread()
  {
    app = std::make_unique<QCoreApplication>(argc, argv);
    dispatcher = std::make_shared<QtMainThreadDispatcher>();
    installMainThreadDispatcher(dispatcher);
  }
  ~QtMainThread() override
  {
    for (auto &worker : workers)
      worker.join();
    installMainThreadDispatcher(nullptr);
    dispatcher.reset();
    app.reset();
  }

  void startWorker(std::function<void()> body) { workers.emplace_back(std::move(body)); }

  // Runs the main loop until quit, or fails the test after a generous limit instead of
  // hanging.
  void execWithLimit()
  {
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [] {
      ADD_FAILURE() << "the main loop did not end in time";
      QCoreApplication::quit();
    });
    limit.start(120s);
    QCoreApplication::exec();
  }

  // Called by a worker right before it hands over.
  static void announce(std::atomic<pid_t> &worker) { worker = ::gettid(); }

  // Waits until the announced worker has posted its hand-over and sleeps waiting for it: its
  // thread is seen asleep in a futex wait, the condition variable's. A fixed pause would
  // let a worker that lost the processor come later, into a dispatcher already gone.
  static void waitUntilWaiting(const std::atomic<pid_t> &worker)
  {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (const pid_t tid = worker.load(); tid != 0 && sleepsInFutexWait(tid))
        return;
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "the worker never came to wait for its hand-over";
  }

  static bool sleepsInFutexWait(pid_t tid)
  {
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    std::ifstream statFile(task + "/stat");
    const std::string stat{std::istreambuf_iterator<char>(statFile), std::istreambuf_iterator<char>()};
    const auto name = stat.rfind(')');  // the state follows the command name in parentheses
    if (name == std::string::npos || name + 2 >= stat.size() || stat[name + 2] != 'S')
      return false;
    std::ifstream syscallFile(task + "/syscall");
    long number = -1;
    if (!(syscallFile >> number))
      return true;  // a kernel without the file: asleep must do
    return number == SYS_futex;
  }

  static void quitSoon()
  {
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
  }

  int argc = 1;
  char name[8] = "test";
  char *argv[2] = {name, nullptr};
  std::unique_ptr<QCoreApplication> app;
  std::shared_ptr<QtMainThreadDispatcher> dispatcher;
  std::vector<std::thread> workers;
};

TEST_F(QtMainThread, HandOversRunOnTheMainThreadInTheOrderEachWorkerMadeThem)
{
  constexpr int kWorkers = 3;
  constexpr int kEach = 40;
  std::vector<std::vector<int>> seen(kWorkers);  // touched on the main thread only
  std::atomic<int> finished = 0;
  std::atomic<int> offMain = 0;
  QThread *mainThread = QThread::currentThread();
  for (int w = 0; w < kWorkers; ++w)
    startWorker([&, w] {
      for (int i = 0; i < kEach; ++i)
        runOnMainAndWait([&, w, i] {
          if (QThread::currentThread() != mainThread)
            ++offMain;
          seen[std::size_t(w)].push_back(i);
        });
      if (++finished == kWorkers)
        quitSoon();
    });
  execWithLimit();
  EXPECT_EQ(offMain, 0);
  for (int w = 0; w < kWorkers; ++w) {
    ASSERT_EQ(seen[std::size_t(w)].size(), std::size_t(kEach)) << "worker " << w;
    for (int i = 0; i < kEach; ++i)
      EXPECT_EQ(seen[std::size_t(w)][std::size_t(i)], i) << "worker " << w;
  }
}

TEST_F(QtMainThread, AWorkerWaitsUntilItsFunctionHasRun)
{
  std::atomic<bool> ran = false;
  std::atomic<bool> sawRun = false;
  startWorker([&] {
    runOnMainAndWait([&] {
      std::this_thread::sleep_for(50ms);
      ran = true;
    });
    sawRun = ran.load();
    quitSoon();
  });
  execWithLimit();
  EXPECT_TRUE(sawRun);
}

TEST_F(QtMainThread, HandOversAlsoRunInsideANestedEventLoop)
{
  bool ranInside = false;
  std::atomic<bool> workerDone = false;
  QTimer::singleShot(0, [&] {
    // As a modal dialog would: a nested loop on the main thread while a worker hands over.
    QEventLoop nested;
    bool inNested = true;
    startWorker([&] {
      runOnMainAndWait([&] {
        ranInside = inNested;
        nested.quit();
      });
      workerDone = true;
    });
    QTimer::singleShot(60s, &nested, &QEventLoop::quit);
    nested.exec();
    inNested = false;
    quitSoon();
  });
  execWithLimit();
  EXPECT_TRUE(ranInside);
  for (auto &worker : workers)
    worker.join();
  workers.clear();
  EXPECT_TRUE(workerDone);
}

TEST_F(QtMainThread, AnExceptionThrownOnTheMainThreadReachesTheWorker)
{
  std::atomic<int> code = 0;
  std::atomic<bool> sawInt = false;
  std::atomic<bool> goneInstead = false;
  startWorker([&] {
    try {
      runOnMainAndWait([] { throw CarriedError(42); });
    } catch (const CarriedError &e) {
      code = e.code;
    } catch (const MainThreadGone &) {
      goneInstead = true;
    }
    try {
      runOnMainAndWait([] { throw 7; });
    } catch (int value) {
      sawInt = value == 7;
    }
    // The dispatcher stays usable after a failed hand-over.
    runOnMainAndWait([] {});
    quitSoon();
  });
  execWithLimit();
  EXPECT_EQ(code, 42);
  EXPECT_FALSE(goneInstead);
  EXPECT_TRUE(sawInt);
}

TEST_F(QtMainThread, OnTheMainThreadTheFunctionRunsAtOnceWithoutALoop)
{
  EXPECT_TRUE(dispatcher->onMainThread());
  bool ran = false;
  runOnMainAndWait([&] { ran = true; });
  EXPECT_TRUE(ran);
  ran = false;
  dispatcher->runAndWait([&] { ran = true; });  // also when asked directly
  EXPECT_TRUE(ran);
  EXPECT_THROW(dispatcher->runAndWait([] { throw CarriedError(1); }), CarriedError);

  std::atomic<bool> onMainInWorker = true;
  std::thread worker([&] { onMainInWorker = dispatcher->onMainThread(); });
  worker.join();
  EXPECT_FALSE(onMainInWorker);
}

TEST_F(QtMainThread, AWorkerWaitingWhenTheLoopEndsIsReleasedAndItsFunctionNeverRuns)
{
  std::atomic<pid_t> worker = 0;
  std::atomic<bool> ran = false;
  std::atomic<bool> gone = false;
  QTimer::singleShot(0, [&] {
    startWorker([&] {
      announce(worker);
      try {
        runOnMainAndWait([&] { ran = true; });
      } catch (const MainThreadGone &) {
        gone = true;
      }
    });
    // The worker's event is queued behind this one; the loop ends before it is taken.
    waitUntilWaiting(worker);
    QCoreApplication::quit();
  });
  execWithLimit();
  for (auto &worker : workers)
    worker.join();
  workers.clear();
  EXPECT_TRUE(gone);
  // Events still queued are delivered by a later loop or dropped; fn must stay unrun.
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);

  // Later hand-overs fail at once.
  std::atomic<bool> laterGone = false;
  std::thread later([&] {
    try {
      runOnMainAndWait([&] { ran = true; });
    } catch (const MainThreadGone &) {
      laterGone = true;
    }
  });
  later.join();
  EXPECT_TRUE(laterGone);
  EXPECT_FALSE(ran);
}

TEST_F(QtMainThread, WorkersAreReleasedWhenTheApplicationIsDestroyedWithoutALoop)
{
  std::atomic<pid_t> worker[2] = {0, 0};
  std::atomic<bool> ran = false;
  std::atomic<int> gone = 0;
  for (int i = 0; i < 2; ++i)
    startWorker([&, i] {
      announce(worker[i]);
      try {
        runOnMainAndWait([&] { ran = true; });
      } catch (const MainThreadGone &) {
        ++gone;
      }
    });
  for (const auto &w : worker)
    waitUntilWaiting(w);
  app.reset();
  for (auto &worker : workers)
    worker.join();
  workers.clear();
  EXPECT_EQ(gone, 2);
  EXPECT_FALSE(ran);
}

TEST_F(QtMainThread, AWorkerIsReleasedWhenTheDispatcherIsDestroyed)
{
  std::atomic<pid_t> worker = 0;
  std::atomic<bool> ran = false;
  std::atomic<bool> gone = false;
  startWorker([&, raw = dispatcher.get()] {
    announce(worker);
    try {
      raw->runAndWait([&] { ran = true; });
    } catch (const MainThreadGone &) {
      gone = true;
    }
  });
  waitUntilWaiting(worker);
  installMainThreadDispatcher(nullptr);
  dispatcher.reset();
  for (auto &worker : workers)
    worker.join();
  workers.clear();
  EXPECT_TRUE(gone);
  QCoreApplication::processEvents();  // the queued hand-over went with the dispatcher
  EXPECT_FALSE(ran);
}

TEST_F(QtMainThread, AFunctionAlreadyRunningWhenTheEndComesFinishesBeforeItsWorkerGoesOn)
{
  std::atomic<bool> finished = false;
  std::atomic<bool> finishedSeenByWorker = false;
  std::atomic<bool> gone = false;
  startWorker([&, raw = dispatcher.get()] {
    try {
      raw->runAndWait([&] {
        // The program's shutdown may drop the dispatcher from inside a hand-over.
        installMainThreadDispatcher(nullptr);
        dispatcher.reset();
        std::this_thread::sleep_for(50ms);
        finished = true;
      });
      finishedSeenByWorker = finished.load();
    } catch (const MainThreadGone &) {
      gone = true;
    }
    quitSoon();
  });
  execWithLimit();
  for (auto &worker : workers)
    worker.join();
  workers.clear();
  EXPECT_FALSE(gone);
  EXPECT_TRUE(finishedSeenByWorker);
}

TEST(QtMainThreadCreation, NeedsTheApplicationsThread)
{
  EXPECT_THROW(QtMainThreadDispatcher(), std::logic_error) << "no application yet";
  int argc = 1;
  char name[] = "test";
  char *argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  std::atomic<bool> threw = false;
  std::thread worker([&] {
    try {
      QtMainThreadDispatcher offMain;
    } catch (const std::logic_error &) {
      threw = true;
    }
  });
  worker.join();
  EXPECT_TRUE(threw);
}

}  // namespace
}  // namespace inkory
