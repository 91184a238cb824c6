#include "platform/qt_main_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>

namespace inkory {

// Shared by the dispatcher, the waiting workers and the queued events, so that each of
// them may outlive the others.
struct QtMainThreadDispatcher::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;

  void end()
  {
    {
      std::lock_guard lock(mutex);
      ended = true;
    }
    changed.notify_all();
  }
};

namespace {

// One hand-over. fn points at the worker's own function object, which stays valid for as
// long as the worker waits; the worker leaves only when the job is done or the loop has
// ended while the job was not running, and after the end no job starts.
struct Job {
  const std::function<void()> *fn = nullptr;
  bool running = false;
  bool done = false;
  std::exception_ptr error;
};

}  // namespace

QtMainThreadDispatcher::QtMainThreadDispatcher()
    : state_(std::make_shared<State>()), mainThread_(std::this_thread::get_id()), receiver_(nullptr)
{
  QCoreApplication *app = QCoreApplication::instance();
  if (!app || app->thread() != QThread::currentThread())
    throw std::logic_error("QtMainThreadDispatcher must be created on the application's thread");
  receiver_ = new QObject();
  std::weak_ptr<State> weak = state_;
  const auto end = [weak] {
    if (const auto state = weak.lock())
      state->end();
  };
  QObject::connect(app, &QCoreApplication::aboutToQuit, receiver_, end);
  QObject::connect(app, &QObject::destroyed, receiver_, end);
}

QtMainThreadDispatcher::~QtMainThreadDispatcher()
{
  state_->end();
  // Queued jobs for the receiver are dropped with it; they would find the end anyway.
  if (onMainThread())
    delete receiver_;
  else
    receiver_->deleteLater();
}

bool QtMainThreadDispatcher::onMainThread() const
{
  return std::this_thread::get_id() == mainThread_;
}

void QtMainThreadDispatcher::runAndWait(const std::function<void()> &fn)
{
  // On the main thread a queued job could never run while we wait for it.
  if (onMainThread()) {
    fn();
    return;
  }
  const std::shared_ptr<State> state = state_;
  const auto job = std::make_shared<Job>();
  job->fn = &fn;
  std::unique_lock lock(state->mutex);
  if (state->ended)
    throw MainThreadGone();
  // Posted under the lock so that the end cannot slip in between the check and the post.
  QMetaObject::invokeMethod(
      receiver_,
      [state, job] {
        {
          std::lock_guard guard(state->mutex);
          if (state->ended)
            return;
          job->running = true;
        }
        std::exception_ptr error;
        try {
          (*job->fn)();
        } catch (...) {
          error = std::current_exception();
        }
        {
          std::lock_guard guard(state->mutex);
          job->error = error;
          job->running = false;
          job->done = true;
        }
        state->changed.notify_all();
      },
      Qt::QueuedConnection);
  state->changed.wait(lock, [&] { return job->done || (state->ended && !job->running); });
  if (!job->done)
    throw MainThreadGone();
  if (job->error)
    std::rethrow_exception(job->error);
}

}  // namespace inkory
