// The single-instance guard with real processes: the helper executable starts the guard
// as the program does, so a first instance and its second instances are separate
// processes that meet only through the channel in a scratch runtime folder.
#include "platform/single_instance.h"
#include "platform/private_files.h"
#include "platform/scratch.h"
#include "platform/single_instance_message.h"
#include "platform/single_instance_os.h"
#include "support/other_user.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QTimer>
#include <QtEndian>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <ctime>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>

namespace inkory {
namespace {

using test::modeOf;
using test::ScopedEnv;
using test::ScratchFolder;
using test::waitUntil;

// A limit for what ends by itself; far above what it takes, even on a loaded machine.
constexpr int kWaitMs = 60000;

// One received list as the helper reports it.
struct Delivery {
  bool inModalLoop = false;
  QStringList params;
};

class SingleInstanceProcesses : public ::testing::Test {
protected:
  SingleInstanceProcesses()
  {
    app_ = std::make_unique<QCoreApplication>(argc_, argv_);
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime_.path()));
    // Where the channel would go without a usable runtime folder: never the real home.
    env_.insert("XDG_CACHE_HOME", QString::fromStdString(runtime_.path("cache")));
    env_.insert("QT_QPA_PLATFORM", "offscreen");
  }
  ~SingleInstanceProcesses() override
  {
    for (auto &process : firsts_) {
      process->kill();
      process->waitForFinished(kWaitMs);
    }
    firsts_.clear();
    app_.reset();
  }

  std::string socketPath() const { return runtime_.path("OstrelInkorySingleInstance"); }

  std::unique_ptr<QProcess> helper(const QStringList &args) const
  {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env_);
    process->setProgram(INKORY_SINGLE_INSTANCE_HELPER);
    process->setArguments(args);
    return process;
  }

  // Starts a first instance and waits until it serves the channel and shows its window
  // (and, with --modal, until its modal loop runs).
  QProcess *startFirst(const QStringList &args = {})
  {
    firsts_.push_back(helper(args));
    QProcess *first = firsts_.back().get();
    first->start();
    EXPECT_TRUE(first->waitForStarted(kWaitMs));
    EXPECT_EQ(readLine(first), "ready " + QByteArray::fromStdString(socketPath()));
    EXPECT_EQ(readLine(first), "window");
    if (args.contains("--modal")) {
      EXPECT_EQ(readLine(first), "modal");
    }
    return first;
  }

  struct Second {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
  };

  // Runs a second instance to its end.
  Second runSecond(const QStringList &args) const
  {
    auto process = helper(args);
    process->start();
    Second result;
    if (!process->waitForFinished(kWaitMs) || process->exitStatus() != QProcess::NormalExit) {
      ADD_FAILURE() << "second instance did not end by itself";
      process->kill();
      process->waitForFinished();
      return result;
    }
    result.exitCode = process->exitCode();
    result.out = process->readAllStandardOutput();
    result.err = process->readAllStandardError();
    return result;
  }

  static QByteArray readLine(QProcess *process)
  {
    QElapsedTimer clock;
    clock.start();
    while (!process->canReadLine()) {
      if (clock.elapsed() > kWaitMs || !process->waitForReadyRead(kWaitMs - int(clock.elapsed())))
        return "(nothing: " + process->readAllStandardError() + ")";
    }
    return process->readLine().trimmed();
  }

  static Delivery nextDelivery(QProcess *first)
  {
    const QList<QByteArray> words = readLine(first).split(' ');
    Delivery delivery;
    if (words.size() < 3 || words[0] != "params") {
      ADD_FAILURE() << "not a delivery: " << words.join(' ').toStdString();
      return delivery;
    }
    delivery.inModalLoop = words[1] == "1";
    for (qsizetype i = 3; i < words.size(); ++i)
      delivery.params.append(words[i] == "-" ? QString() : QString::fromUtf8(QByteArray::fromHex(words[i])));
    EXPECT_EQ(words[2].toInt(), delivery.params.size());
    return delivery;
  }

  void quitFirst(QProcess *first)
  {
    EXPECT_EQ(runSecond({"--quit-helper"}).exitCode, 0);
    EXPECT_TRUE(first->waitForFinished(kWaitMs));
    EXPECT_EQ(first->exitCode(), 0);
  }

  int argc_ = 1;
  char arg0_[16] = "platform_tests";
  char *argv_[2] = {arg0_, nullptr};
  std::unique_ptr<QCoreApplication> app_;
  ScratchFolder runtime_;
  QProcessEnvironment env_;
  std::vector<std::unique_ptr<QProcess>> firsts_;
};

TEST_F(SingleInstanceProcesses, SecondInstancesHandOverTheirArgumentsInOrderAndEnd)
{
  QProcess *first = startFirst();
  const QStringList lists[] = {
      {"ostrelinkory://signin/?authResponse=eyJ0eXAiOiJKV1QifQ.eyJpc3MiOiJkaWQifQ.c2lnbmF0dXJl"},
      {},
      {""},
      {"two words", "a,b", R"(say "hi")"},
      {"x", "y"},
      {"", "", "last"},
      {"\xC3\xA9t\xC3\xA9 \xF0\x9F\x96\x8C"},
  };
  for (const QStringList &args : lists) {
    SCOPED_TRACE(args.join('|').toStdString());
    const Second second = runSecond(args);
    // It ended on the first instance's answer: a sender that ran out its wait ends with 1.
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    EXPECT_TRUE(second.out.isEmpty()) << "a second instance printed: " << second.out.toStdString();
    EXPECT_TRUE(second.err.isEmpty()) << second.err.toStdString();
    const Delivery delivery = nextDelivery(first);
    EXPECT_EQ(delivery.params, args);
    EXPECT_FALSE(delivery.inModalLoop);
  }
  quitFirst(first);
  // A first instance that ends takes its socket with it.
  EXPECT_EQ(modeOf(socketPath()), -1);
}

TEST_F(SingleInstanceProcesses, InstancesStartedTogetherFindOneServer)
{
  QProcess *first = startFirst();
  // Eight at once: they queue on the start lock and all find the same first instance.
  std::vector<std::unique_ptr<QProcess>> seconds;
  for (int i = 0; i < 8; ++i) {
    seconds.push_back(helper({QString::number(i)}));
    seconds.back()->start();
  }
  for (auto &second : seconds) {
    ASSERT_TRUE(second->waitForFinished(kWaitMs));
    EXPECT_EQ(second->exitCode(), 0) << second->readAllStandardError().toStdString();
  }
  std::multiset<QString> received;
  for (int i = 0; i < 8; ++i) {
    const Delivery delivery = nextDelivery(first);
    ASSERT_EQ(delivery.params.size(), 1);
    received.insert(delivery.params.front());
  }
  std::multiset<QString> sent;
  for (int i = 0; i < 8; ++i)
    sent.insert(QString::number(i));
  EXPECT_EQ(received, sent);
  quitFirst(first);
}

TEST_F(SingleInstanceProcesses, InstancesStartedTogetherWithNoneRunningMakeOneFirst)
{
  // Six start at once with no server: exactly one becomes the first instance, and the
  // other five reach it (none removes the socket of another).
  std::vector<std::unique_ptr<QProcess>> all;
  for (int i = 0; i < 6; ++i) {
    all.push_back(helper({QString::number(i)}));
    all.back()->start();
  }
  // Each one either ends (it handed over) or says it is ready (it is the first).
  QProcess *first = nullptr;
  int handedOver = 0;
  std::vector<bool> known(all.size(), false);
  QElapsedTimer clock;
  clock.start();
  while (std::count(known.begin(), known.end(), false) > 0 && clock.elapsed() < kWaitMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (known[i])
        continue;
      QProcess *process = all[i].get();
      if (process->canReadLine()) {
        EXPECT_EQ(first, nullptr) << "two first instances";
        first = process;
        known[i] = true;
      } else if (process->state() == QProcess::NotRunning) {
        EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
        ++handedOver;
        known[i] = true;
      }
    }
  }
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(handedOver, 5);
  EXPECT_TRUE(readLine(first).startsWith("ready "));
  EXPECT_EQ(readLine(first), "window");
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(nextDelivery(first).params.size(), 1);
  EXPECT_EQ(runSecond({"--quit-helper"}).exitCode, 0);
  EXPECT_TRUE(first->waitForFinished(kWaitMs));
}

TEST_F(SingleInstanceProcesses, DeliveredWhileAModalLoopRuns)
{
  QProcess *first = startFirst({"--modal"});
  for (const QString &url : {QStringLiteral("ostrelinkory://signin/?authResponse=first"),
                             QStringLiteral("ostrelinkory://signin/?authResponse=second")}) {
    EXPECT_EQ(runSecond({url}).exitCode, 0);
    const Delivery delivery = nextDelivery(first);
    EXPECT_EQ(delivery.params, QStringList{url});
    EXPECT_TRUE(delivery.inModalLoop);
  }
  quitFirst(first);
}

TEST_F(SingleInstanceProcesses, SocketAdmitsOnlyItsOwner)
{
  QProcess *first = startFirst();
  struct stat st {};
  ASSERT_EQ(::lstat(socketPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << (st.st_mode & 0777);
  quitFirst(first);
}

TEST_F(SingleInstanceProcesses, SocketOfADeadInstanceIsTakenOver)
{
  QProcess *dead = startFirst();
  ::kill(pid_t(dead->processId()), SIGKILL);
  ASSERT_TRUE(dead->waitForFinished(kWaitMs));
  ASSERT_EQ(modeOf(socketPath()) >= 0, true) << "a killed instance should leave its socket behind";

  QProcess *first = startFirst();
  const Second second = runSecond({"after the crash"});
  EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
  EXPECT_EQ(nextDelivery(first).params, QStringList{"after the crash"});
  quitFirst(first);
}

TEST_F(SingleInstanceProcesses, PlainFileInThePlaceOfTheSocketIsReplaced)
{
  test::writeFile(socketPath(), "left over", 0600);
  QProcess *first = startFirst();
  EXPECT_EQ(runSecond({"ok"}).exitCode, 0);
  EXPECT_EQ(nextDelivery(first).params, QStringList{"ok"});
  quitFirst(first);
}

TEST_F(SingleInstanceProcesses, TooLongArgumentsAreRefusedAndTheFirstInstanceCarriesOn)
{
  QProcess *first = startFirst();
  // Linux limits one argument to 128 KiB; three of 100 000 bytes exceed the limit.
  const QString part(100000, u'x');
  const Second tooLong = runSecond({part, part, part});
  EXPECT_EQ(tooLong.exitCode, 1);
  EXPECT_FALSE(tooLong.err.isEmpty());
  EXPECT_TRUE(tooLong.out.isEmpty());

  // Nothing of it reached the first instance: the next delivery is the next sender's.
  EXPECT_EQ(runSecond({"next"}).exitCode, 0);
  EXPECT_EQ(nextDelivery(first).params, QStringList{"next"});
  quitFirst(first);
}

// ---- the receiving side against senders that do not follow the rules ----------------

// A guard served in this process, talked to with raw sockets and by second instances.
class SingleInstanceServer : public SingleInstanceProcesses {
protected:
  SingleInstanceServer()
      : xdg_(std::string("XDG_RUNTIME_DIR"), runtime_.path()),
        cache_(std::string("XDG_CACHE_HOME"), runtime_.path("cache"))
  {}

  // Sends raw bytes and waits, while this process's loop serves, for the one-byte
  // answer; 0 when the connection closed without one.
  char answerTo(const QByteArray &bytes) const
  {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socketPath()));
    if (!socket.waitForConnected(kWaitMs))
      return 0;
    socket.write(bytes);
    char answer = 0;
    waitUntil([&] { return socket.bytesAvailable() > 0 || socket.state() == QLocalSocket::UnconnectedState; });
    socket.getChar(&answer);
    return answer;
  }

  // Runs a second instance while this process's loop serves it.
  Second runSecondServed(const QStringList &args)
  {
    auto process = helper(args);
    process->start();
    Second result;
    if (!waitUntil([&] { return process->state() == QProcess::NotRunning; })) {
      process->kill();
      process->waitForFinished();
      ADD_FAILURE() << "second instance did not end";
      return result;
    }
    result.exitCode = process->exitCode();
    result.err = process->readAllStandardError();
    return result;
  }

  ScopedEnv xdg_;
  ScopedEnv cache_;
};

QByteArray header(std::uint32_t type, std::uint32_t size)
{
  QByteArray bytes(kParamsHeaderSize, '\0');
  qToBigEndian(type, bytes.data());
  qToBigEndian(size, bytes.data() + 4);
  return bytes;
}

TEST_F(SingleInstanceServer, RefusesBadMessagesAndKeepsServing)
{
  OneInstance guard("OstrelInkorySingleInstance");
  ASSERT_EQ(guard.start(), OneInstance::StartResult::server) << guard.errorString().toStdString();
  EXPECT_EQ(guard.start(), OneInstance::StartResult::server);  // asking again changes nothing
  EXPECT_TRUE(guard.isServer());
  EXPECT_FALSE(guard.isClient());
  ASSERT_EQ(guard.serverName().toStdString(), socketPath());

  std::vector<QStringList> received;
  QObject::connect(&guard, &OneInstance::paramsReceived, [&](const QStringList &p) { received.push_back(p); });

  EXPECT_EQ(answerTo(header(kParamsMessageType, std::uint32_t(kMaxParamsText) + 1)), kParamsRefused);
  EXPECT_EQ(answerTo(header(7, 1) + "a"), kParamsRefused);
  EXPECT_EQ(answerTo(header(kParamsMessageType, 2) + "\xFF\xFE"), kParamsRefused);
  EXPECT_TRUE(received.empty());

  EXPECT_EQ(answerTo(*paramsMessage({"raw", "sender"})), kParamsTaken);
  const Second second = runSecondServed({"after", "the bad ones"});
  EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], (QStringList{"raw", "sender"}));
  EXPECT_EQ(received[1], (QStringList{"after", "the bad ones"}));

  guard.stop();
  EXPECT_FALSE(guard.isServer());
  EXPECT_EQ(modeOf(socketPath()), -1);
}

TEST_F(SingleInstanceServer, MessageBeforeTheReceiverIsBoundIsDropped)
{
  OneInstance guard("OstrelInkorySingleInstance");
  ASSERT_EQ(guard.start(), OneInstance::StartResult::server);
  // The sender is told it was taken in, as the program's second instance ends with 0.
  EXPECT_EQ(runSecondServed({"too early"}).exitCode, 0);

  std::vector<QStringList> received;
  QObject::connect(&guard, &OneInstance::paramsReceived, [&](const QStringList &p) { received.push_back(p); });
  EXPECT_EQ(runSecondServed({"in time"}).exitCode, 0);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], QStringList{"in time"});
}

TEST_F(SingleInstanceServer, SenderWaitsUntilTheReceiverHasRun)
{
  OneInstance guard("OstrelInkorySingleInstance");
  ASSERT_EQ(guard.start(), OneInstance::StartResult::server);
  auto second = helper({"wait for me"});
  bool endedDuringReceiver = false;
  bool received = false;
  QObject::connect(&guard, &OneInstance::paramsReceived, [&](const QStringList &params) {
    EXPECT_EQ(params, QStringList{"wait for me"});
    // A receiver that takes a while, spinning a nested loop the way a dialog would: an
    // answer sent early would let the sender end in the meantime.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 300) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      endedDuringReceiver = endedDuringReceiver || second->state() == QProcess::NotRunning;
    }
    received = true;
  });
  second->start();
  ASSERT_TRUE(waitUntil([&] { return second->state() == QProcess::NotRunning; }));
  EXPECT_TRUE(received);
  EXPECT_FALSE(endedDuringReceiver);
  EXPECT_EQ(second->exitCode(), 0) << second->readAllStandardError().toStdString();
}

TEST_F(SingleInstanceServer, ReceiverMayStopTheGuard)
{
  OneInstance guard("OstrelInkorySingleInstance");
  ASSERT_EQ(guard.start(), OneInstance::StartResult::server);
  // Another sender, half-way through its message, when the receiver stops the guard.
  QLocalSocket halfWay;
  halfWay.connectToServer(QString::fromStdString(socketPath()));
  ASSERT_TRUE(halfWay.waitForConnected(kWaitMs));
  halfWay.write(header(kParamsMessageType, 10) + "abc");
  halfWay.flush();

  int received = 0;
  QObject::connect(&guard, &OneInstance::paramsReceived, [&](const QStringList &) {
    ++received;
    guard.stop();
    // The other sender finishes while the receiver still runs (the sockets are not
    // freed yet): its message must not come through any more.
    halfWay.write("defghij");
    halfWay.flush();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 200)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  });
  const Second second = runSecondServed({"last words"});
  EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
  EXPECT_EQ(received, 1);
  EXPECT_FALSE(guard.isServer());
  EXPECT_EQ(modeOf(socketPath()), -1);
  // The other sender is let go without an answer.
  EXPECT_TRUE(waitUntil([&] { return halfWay.state() == QLocalSocket::UnconnectedState; }));
  EXPECT_EQ(halfWay.bytesAvailable(), 0);
}

TEST_F(SingleInstanceServer, SenderThatStopsHalfWayDoesNotHoldUpOthers)
{
  OneInstance guard("OstrelInkorySingleInstance");
  ASSERT_EQ(guard.start(), OneInstance::StartResult::server);
  std::vector<QStringList> received;
  QObject::connect(&guard, &OneInstance::paramsReceived, [&](const QStringList &p) { received.push_back(p); });

  // Half a header, then silence: the server waits for the rest without blocking.
  QLocalSocket stalled;
  stalled.connectToServer(QString::fromStdString(socketPath()));
  ASSERT_TRUE(stalled.waitForConnected(kWaitMs));
  stalled.write(header(kParamsMessageType, 10).left(5));
  stalled.flush();

  EXPECT_EQ(runSecondServed({"meanwhile"}).exitCode, 0);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], QStringList{"meanwhile"});
  EXPECT_EQ(stalled.state(), QLocalSocket::ConnectedState);
}

TEST_F(SingleInstanceServer, ASecondGuardInTheSameRuntimeFolderIsAClient)
{
  OneInstance first("OstrelInkorySingleInstance");
  ASSERT_EQ(first.start(), OneInstance::StartResult::server);
  OneInstance second("OstrelInkorySingleInstance");
  EXPECT_EQ(second.start(), OneInstance::StartResult::client);
  EXPECT_TRUE(second.isClient());
  EXPECT_EQ(second.start(), OneInstance::StartResult::client);
  second.stop();
  EXPECT_FALSE(second.isClient());
  // The client never owned the socket: the server's is still there.
  EXPECT_GE(modeOf(socketPath()), 0);
  // Another identifier is another channel.
  OneInstance other("OstrelInkoryOther");
  EXPECT_EQ(other.start(), OneInstance::StartResult::server);
}

TEST_F(SingleInstanceServer, StartLockOfADeadProcessIsTakenOverAndALiveOneWaitedFor)
{
  const std::string lockPath = socketPath() + ".lock";
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0)
    ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);

  const struct {
    const char *name;
    std::string content;
    bool old;
  } leftovers[] = {
      {"holder has died", std::to_string(gone) + "\n\n\n", false},
      {"unreadable and old", "not a lock", true},
  };
  for (const auto &leftover : leftovers) {
    SCOPED_TRACE(leftover.name);
    test::writeFile(lockPath, leftover.content, 0600);
    if (leftover.old) {
      const timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, lockPath.c_str(), times, 0), 0);
    }
    OneInstance guard("OstrelInkorySingleInstance");
    EXPECT_EQ(guard.start(), OneInstance::StartResult::server) << guard.errorString().toStdString();
    guard.stop();
    // The lock is given back once the start is decided.
    EXPECT_EQ(modeOf(lockPath), -1);
  }

  QLockFile held(QString::fromStdString(lockPath));
  ASSERT_TRUE(held.tryLock(0));
  OneInstance waiting("OstrelInkorySingleInstance");
  EXPECT_EQ(waiting.start(200), OneInstance::StartResult::failed);
  EXPECT_FALSE(waiting.errorString().isEmpty());
  EXPECT_EQ(modeOf(socketPath()), -1);
}

// ---- another local user at either end of the channel ----------------------------------

// The helper of support/other_user.h, run as the other user.
std::unique_ptr<QProcess> otherUserProcess(const test::OtherUser &other, const std::vector<std::string> &args,
                                           std::optional<gid_t> group = {})
{
  std::vector<std::string> argv = other.asUser(args, group);
  auto process = std::make_unique<QProcess>();
  process->setProgram(QString::fromStdString(argv.front()));
  QStringList rest;
  for (std::size_t i = 1; i < argv.size(); ++i)
    rest << QString::fromStdString(argv[i]);
  process->setArguments(rest);
  return process;
}

TEST_F(SingleInstanceServer, AnotherUsersMessageIsNeverDeliveredEvenWhenTheSocketIsOpenToThem)
{
  INKORY_REQUIRE_ROOT();
  const test::OtherUser other;
  OneInstance guard("OstrelInkorySingleInstance");
  ASSERT_EQ(guard.start(), OneInstance::StartResult::server);
  std::vector<QStringList> received;
  QObject::connect(&guard, &OneInstance::paramsReceived, [&](const QStringList &p) { received.push_back(p); });

  // Opened by hand, as a careless set-up would: the folder and the socket let the other
  // user in, so only the server's own check of its peer stands in the way. A colleague in
  // the program user's own group gets in through the group bits alone.
  const struct {
    const char *name;
    gid_t group;
    mode_t folderMode;
    mode_t socketMode;
  } cases[] = {
      {"a user of another group, everything open to all", other.gid(), 0755, 0777},
      {"a user of the same group, open to the group only", ::getegid(), 0750, 0770},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    received.clear();
    ASSERT_EQ(::chmod(runtime_.path().c_str(), c.folderMode), 0);
    ASSERT_EQ(::chmod(socketPath().c_str(), c.socketMode), 0);

    const QByteArray forged = paramsMessage({"ostrelinkory://signin/?authResponse=forged"})->toHex();
    auto attacker = otherUserProcess(other, {other.helper(), "send", socketPath(), forged.toStdString()}, c.group);
    attacker->start();
    ASSERT_TRUE(waitUntil([&] { return attacker->state() == QProcess::NotRunning; }));
    EXPECT_EQ(attacker->readAllStandardOutput().trimmed(), "closed") << attacker->readAllStandardError().toStdString();
    EXPECT_TRUE(received.empty());

    // The user's own second instances are still heard (in the folder closed again, where
    // they look for the channel).
    ASSERT_EQ(::chmod(runtime_.path().c_str(), 0700), 0);
    EXPECT_EQ(runSecondServed({"mine"}).exitCode, 0);
    EXPECT_EQ(received, std::vector<QStringList>{{"mine"}});
  }
}

TEST_F(SingleInstanceServer, ArgumentsAreNeverHandedToAnotherUserListeningAtTheChannel)
{
  INKORY_REQUIRE_ROOT();
  const test::OtherUser other;
  const std::string theirs = other.ownFolder("theirs", 0755);
  auto listener = otherUserProcess(other, {other.helper(), "listen", theirs + "/socket"});
  listener->start();
  ASSERT_TRUE(listener->waitForReadyRead(kWaitMs));
  ASSERT_EQ(listener->readLine().trimmed(), "listening") << listener->readAllStandardError().toStdString();
  // Their listening socket, put where the channel lives (only root could do that; a
  // runtime folder shared by mistake would let them do it themselves).
  ASSERT_EQ(::rename((theirs + "/socket").c_str(), socketPath().c_str()), 0);

  OneInstance guard("OstrelInkorySingleInstance");
  EXPECT_EQ(guard.start(), OneInstance::StartResult::failed);
  EXPECT_TRUE(guard.errorString().contains("another user")) << guard.errorString().toStdString();
  EXPECT_FALSE(guard.isClient());
  const Second second = runSecond({"ostrelinkory://signin/?authResponse=secret"});
  EXPECT_EQ(second.exitCode, 1);

  listener->closeWriteChannel();
  ASSERT_TRUE(listener->waitForFinished(kWaitMs));
  for (const QByteArray &line : listener->readAllStandardOutput().split('\n'))
    EXPECT_FALSE(line.startsWith("got ") && line.size() > 4) << "the other user received " << line.toStdString();
}

TEST(SingleInstanceOtherUser, ARuntimeFolderOfAnotherUserGetsNothingOfOurs)
{
  INKORY_REQUIRE_ROOT();
  const test::OtherUser other;
  ScratchFolder scratch;
  // What a program started after su sees: the other user's runtime folder, private to them
  // (root may enter it all the same, and so would have made its folders there).
  const std::string theirs = other.ownFolder("runtime", 0700);
  const ScopedEnv xdg("XDG_RUNTIME_DIR", theirs);
  const ScopedEnv cache("XDG_CACHE_HOME", scratch.path("cache"));
  const std::string ours = scratch.path("cache/Ostrel/Inkory/");

  EXPECT_EQ(privateTempFolder(), ours);
  int argc = 1;
  char name[] = "platform_tests";
  char *argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  OneInstance guard("OstrelInkorySingleInstance");
  ASSERT_EQ(guard.start(), OneInstance::StartResult::server) << guard.errorString().toStdString();
  EXPECT_EQ(guard.serverName().toStdString(), ours + "OstrelInkorySingleInstance");
  EXPECT_TRUE(std::filesystem::is_empty(theirs));
  guard.stop();
}

// ---- where the channel lives, and who may be at its other end ------------------------

TEST(SingleInstancePlace, SocketLivesInAFolderOnlyItsOwnerCanEnter)
{
  ScratchFolder scratch;
  const std::string runtime = scratch.path("runtime");
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(runtime.c_str(), scratch.path("link").c_str()), 0);
  for (const auto &[name, mode] : {std::pair{"open", 0755}, {"group", 0750}, {"group-writable", 0770}}) {
    ASSERT_EQ(::mkdir(scratch.path(name).c_str(), 0700), 0);
    ASSERT_EQ(::chmod(scratch.path(name).c_str(), mode_t(mode)), 0);
  }
  const ScopedEnv cache("XDG_CACHE_HOME", scratch.path("cache"));
  const std::string fallback = scratch.path("cache/Ostrel/Inkory/");

  // The private runtime folder itself; anything else falls back to the folder under the
  // user's home, never into the folder the variable names.
  const struct {
    const char *name;
    std::optional<std::string> xdg;
    bool direct;
  } cases[] = {
      {"private runtime folder", runtime, true},
      {"trailing slash", runtime + "/", true},
      {"open to others", scratch.path("open"), false},
      {"open to its group", scratch.path("group"), false},
      {"writable by its group", scratch.path("group-writable"), false},
      {"symbolic link", scratch.path("link"), false},
      {"relative", std::string("runtime"), false},
      {"unset", std::nullopt, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedEnv xdg("XDG_RUNTIME_DIR", c.xdg);
    const SingleInstancePlace place = singleInstancePlace("OstrelInkorySingleInstance");
    const std::string folder = c.direct ? runtime + "/" : fallback;
    EXPECT_EQ(place.serverName, folder + "OstrelInkorySingleInstance");
    EXPECT_EQ(place.lockFile, folder + "OstrelInkorySingleInstance.lock");
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
  for (const char *name : {"open", "group", "group-writable"})
    EXPECT_EQ(test::modeOf(scratch.path(name) + "/ostrelinkory"), -1) << name;
  EXPECT_THROW(singleInstancePlace(""), std::invalid_argument);
  EXPECT_THROW(singleInstancePlace("../elsewhere"), std::invalid_argument);
}

TEST(SingleInstancePlace, APathTooLongForASocketFallsBackOrIsRefused)
{
  ScratchFolder scratch;
  const std::string name = "OstrelInkorySingleInstance";
  // Around the limit: sun_path holds 108 bytes, the terminating zero included, so the
  // longest path that fits has 107.
  for (const auto &[length, fits] : {std::pair{106u, true}, {107u, true}, {108u, false}, {109u, false}}) {
    SCOPED_TRACE(length);
    ASSERT_LT(scratch.path().size() + 2 + name.size() + 3, length) << "the temporary folder's path is too long";
    const std::size_t padding = length - scratch.path().size() - 2 - name.size();
    const std::string runtime = scratch.path(std::to_string(length) + std::string(padding - 3, 'r'));
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    const ScopedEnv xdg("XDG_RUNTIME_DIR", runtime);
    const ScopedEnv cache("XDG_CACHE_HOME", scratch.path("cache"));
    const std::string direct = runtime + "/" + name;
    ASSERT_EQ(direct.size(), length);
    EXPECT_EQ(singleInstancePlace(name).serverName, fits ? direct : scratch.path("cache/Ostrel/Inkory/") + name);
  }

  // Socket paths hold at most 107 bytes; these folders leave no room for the name.
  const std::string deep = scratch.path(std::string(100, 'r'));
  ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
  const std::string deepCache = scratch.path(std::string(100, 'c'));
  {
    const ScopedEnv xdg("XDG_RUNTIME_DIR", deep);
    const ScopedEnv cache("XDG_CACHE_HOME", scratch.path("cache"));
    EXPECT_EQ(singleInstancePlace("OstrelInkorySingleInstance").serverName,
              scratch.path("cache/Ostrel/Inkory/OstrelInkorySingleInstance"));
  }
  const ScopedEnv xdg("XDG_RUNTIME_DIR", deep);
  const ScopedEnv cache("XDG_CACHE_HOME", deepCache);
  try {
    singleInstancePlace("OstrelInkorySingleInstance");
    ADD_FAILURE() << "no error for a socket path that does not fit";
  } catch (const std::runtime_error &e) {
    EXPECT_NE(std::string(e.what()).find("too long"), std::string::npos) << e.what();
  }
  // The program then runs without the channel, and says why.
  OneInstance guard("OstrelInkorySingleInstance");
  EXPECT_EQ(guard.start(), OneInstance::StartResult::failed);
  EXPECT_TRUE(guard.errorString().contains("too long")) << guard.errorString().toStdString();
}

TEST(SingleInstancePeer, SameUserIsRecognisedAndAnotherIsNot)
{
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_TRUE(localPeerIsCurrentUser(pair[0], LocalPeer::client));
  EXPECT_TRUE(localPeerIsCurrentUser(pair[1], LocalPeer::server));
  ::close(pair[0]);
  ::close(pair[1]);
  EXPECT_FALSE(localPeerIsCurrentUser(-1, LocalPeer::client));

  if (::geteuid() != 0)
    GTEST_SKIP() << "another user's connection needs root to make";
  // A socket that everybody may reach, and a child that connects as nobody.
  ScratchFolder scratch;
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  const std::string path = scratch.path("s");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
      ::_exit(2);
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (s < 0 || ::connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
      ::_exit(3);
    char byte;
    (void)::read(s, &byte, 1);  // stay connected until the parent has looked
    ::_exit(0);
  }
  // A child that could not connect must fail the test, not leave it waiting in accept.
  pollfd ready{listener, POLLIN, 0};
  int status = 0;
  while (::poll(&ready, 1, 100) == 0)
    if (::waitpid(child, &status, WNOHANG) == child)
      FAIL() << "the child ended without connecting, status " << status;
  const int accepted = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  EXPECT_FALSE(localPeerIsCurrentUser(accepted, LocalPeer::client));
  ::close(accepted);
  ::close(listener);
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace inkory
