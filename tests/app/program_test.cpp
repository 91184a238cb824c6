// The real program, started in a scratch home of its own (offscreen, no Secret Service on
// its bus): its start with odd things where the state file and its key live, and a second
// instance whose hand-over the first instance does not take.
#include "app/support/test_application.h"
#include "platform/single_instance_message.h"
#include "platform/user_secret_box.h"
#include "support/other_user.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

namespace inkory::test {
namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 60000;

class ProgramTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    testApplication();
    ASSERT_TRUE(home_.isValid());
    for (const char *folder : {"data", "cache", "config", "runtime"})
      ASSERT_TRUE(QDir(home_.path()).mkpath(folder));
    ASSERT_EQ(::chmod(path("runtime").c_str(), 0700), 0);
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert("HOME", home_.path());
    env_.insert("XDG_DATA_HOME", QString::fromStdString(path("data")));
    env_.insert("XDG_CACHE_HOME", QString::fromStdString(path("cache")));
    env_.insert("XDG_CONFIG_HOME", QString::fromStdString(path("config")));
    env_.insert("XDG_RUNTIME_DIR", QString::fromStdString(path("runtime")));
    env_.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString("unix:path=" + path("no-bus-here")));
    env_.insert("QT_QPA_PLATFORM", "offscreen");
    // Nothing it might reach leaves this machine.
    for (const char *name :
         {"INKORY_WEB_ORIGIN", "INKORY_SIGNIN_PAGE", "INKORY_DEFAULT_GAIA_HUB", "INKORY_LEGAL_ORIGIN"})
      env_.insert(name, "http://127.0.0.1:9");
    env_.insert("INKORY_SHARE_LINK_BASE", "http://127.0.0.1:9/#");
  }

  void TearDown() override
  {
    if (first_) {
      first_->kill();
      first_->waitForFinished(kWaitMs);
    }
  }

  std::string path(const std::string &name) const { return home_.path().toStdString() + "/" + name; }
  std::string dataFolder() const { return path("data/Ostrel/Inkory/"); }
  std::string socketPath() const { return path("runtime/OstrelInkorySingleInstance"); }

  std::unique_ptr<QProcess> program(const QStringList &args) const
  {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env_);
    process->setProgram(INKORY_PROGRAM);
    process->setArguments(args);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    return process;
  }

  // Runs a second instance to its end while this process's loop runs; its exit code, or
  // nothing when it did not end.
  std::optional<int> runSecond(const QStringList &args) const
  {
    auto second = program(args);
    second->start();
    if (!waitUntil([&] { return second->state() == QProcess::NotRunning; })) {
      second->kill();
      second->waitForFinished();
      return std::nullopt;
    }
    return second->exitStatus() == QProcess::NormalExit ? std::optional<int>(second->exitCode()) : std::nullopt;
  }

  QTemporaryDir home_;
  QProcessEnvironment env_;
  std::unique_ptr<QProcess> first_;
};

// What lies where the state file or its key should be.
struct OddFile {
  const char *name;
  const char *file;  // ".storage" or ".storage-key"
  std::function<void(const std::string &)> make;
};

void PrintTo(const OddFile &odd, std::ostream *os)
{
  *os << odd.file << ": " << odd.name;
}

class ProgramStart : public ProgramTest, public ::testing::WithParamInterface<OddFile> {};

TEST_P(ProgramStart, ReachesItsMainLoopWhateverLiesAtTheStateFileOrItsKey)
{
  const OddFile &odd = GetParam();
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dataFolder())));
  if (odd.file == std::string(".storage-key")) {
    // A state file sealed by the key-file store, whose key is then taken away.
    const std::string dead = "unix:path=" + path("no-bus-here");
    const char *old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string saved = old ? old : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", dead.c_str(), 1);
    const auto sealed = makeUserSecretBox(dataFolder())
                            ->seal(R"({"Version":8,"PrivateKey":"00c0ffee","DeviceID":"0A1B2C3D","HubUrl":""})");
    old ? ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1) : ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(sealed.has_value());
    std::ofstream(dataFolder() + ".storage", std::ios::binary) << *sealed;
    ASSERT_EQ(UserSecretBox::storeOf(*sealed), SecretStore::basicFile);
    fs::remove(dataFolder() + ".storage-key");
  }
  odd.make(dataFolder() + odd.file);

  first_ = program({});
  first_->start();
  ASSERT_TRUE(first_->waitForStarted(kWaitMs));
  ASSERT_TRUE(waitUntil([&] { return fs::exists(socketPath()) || first_->state() == QProcess::NotRunning; }));
  ASSERT_EQ(first_->state(), QProcess::Running);
  // A hand-over is answered by the first instance's main loop, which runs only once the
  // main window is shown: a start that waits on what lies there never answers, and each
  // second instance gives up with 1 after its ten seconds. A slow but sound start may
  // need more than one of them on a busy machine.
  std::optional<int> handedOver;
  for (int attempt = 0; attempt < 6 && handedOver != 0 && first_->state() == QProcess::Running; ++attempt)
    handedOver = runSecond({"ping"});
  EXPECT_EQ(handedOver, std::optional<int>(0));
  EXPECT_EQ(first_->state(), QProcess::Running);
}

void makeFifo(const std::string &path)
{
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
}

void linkToZero(const std::string &path)
{
  ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
}

void make100MiB(const std::string &path)
{
  std::ofstream(path, std::ios::binary).close();
  fs::resize_file(path, 100u << 20);  // sparse
}

INSTANTIATE_TEST_SUITE_P(
    Odd, ProgramStart,
    ::testing::Values(OddFile{"FIFO", ".storage", makeFifo}, OddFile{"ZeroLink", ".storage", linkToZero},
                      OddFile{"Huge", ".storage", make100MiB}, OddFile{"FIFO", ".storage-key", makeFifo},
                      OddFile{"ZeroLink", ".storage-key", linkToZero}, OddFile{"Huge", ".storage-key", make100MiB}),
    [](const auto &info) {
      return (std::string(info.param.file) == ".storage" ? "State" : "Key") + std::string(info.param.name);
    });

// The start registers the ostrelinkory: handler through xdg-mime (a stand-in here); a
// registration that fails is said on standard error, and the program runs on all the same.
TEST_F(ProgramTest, AFailedSchemeRegistrationIsReportedAndTheProgramRunsOn)
{
  const struct {
    const char *name;
    const char *xdgMime;
    bool reported;
  } cases[] = {
      {"succeeds", "exit 0", false},
      {"fails", "exit 1", true},
  };
  const QString systemPath = env_.value("PATH", "/usr/bin:/bin");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = path(std::string("xdg-mime-") + c.name);
    ASSERT_TRUE(fs::create_directories(folder));
    std::ofstream(folder + "/xdg-mime") << "#!/bin/sh\n" << c.xdgMime << "\n";
    fs::permissions(folder + "/xdg-mime", fs::perms::owner_all);
    env_.insert("PATH", QString::fromStdString(folder) + ":" + systemPath);

    first_ = program({});
    first_->setProcessChannelMode(QProcess::SeparateChannels);
    first_->start();
    ASSERT_TRUE(first_->waitForStarted(kWaitMs));
    // The registration comes before the main loop, which answers a hand-over.
    std::optional<int> handedOver;
    for (int attempt = 0; attempt < 6 && handedOver != 0 && first_->state() == QProcess::Running; ++attempt) {
      ASSERT_TRUE(waitUntil([&] { return fs::exists(socketPath()) || first_->state() == QProcess::NotRunning; }));
      handedOver = runSecond({"ping"});
    }
    EXPECT_EQ(handedOver, std::optional<int>(0));
    EXPECT_EQ(first_->state(), QProcess::Running);

    first_->kill();
    first_->waitForFinished(kWaitMs);
    const QString errors = QString::fromUtf8(first_->readAllStandardError());
    EXPECT_EQ(errors.contains("could not register as the handler of ostrelinkory: links"), c.reported)
        << errors.toStdString();
    first_.reset();
    fs::remove(socketPath());
  }
}

// A first instance stood in for by this process: it reads the whole message, then
// answers a byte or hangs up.
TEST_F(ProgramTest, ASecondInstanceWhoseHandOverIsNotTakenEndsWithOne)
{
  const struct {
    const char *name;
    std::optional<char> answer;  // nothing: closes without one
    int exitCode;
  } cases[] = {
      {"taken", kParamsTaken, 0},
      {"refused", kParamsRefused, 1},
      {"cut off", std::nullopt, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    QLocalServer server;
    server.setSocketOptions(QLocalServer::UserAccessOption);
    ASSERT_TRUE(server.listen(QString::fromStdString(socketPath()))) << server.errorString().toStdString();
    QStringList got;
    QObject::connect(&server, &QLocalServer::newConnection, [&] {
      QLocalSocket *socket = server.nextPendingConnection();
      auto reader = std::make_shared<ParamsMessageReader>();
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [&got, socket, reader, c] {
        while (reader->state() == ParamsMessageReader::State::needMore && socket->bytesAvailable() > 0)
          reader->feed(socket->read(reader->bytesWanted()));
        if (reader->state() != ParamsMessageReader::State::complete)
          return;
        got = reader->params();
        if (c.answer) {
          socket->putChar(*c.answer);
          socket->flush();
        }
        socket->disconnectFromServer();
      });
    });
    EXPECT_EQ(runSecond({"ostrelinkory://signin/?authResponse=x"}), std::optional<int>(c.exitCode));
    EXPECT_EQ(got, QStringList{"ostrelinkory://signin/?authResponse=x"});
    server.close();
  }
}

// The data folder, and Ostrel above it, as the program finds them at start: one of its own
// left open is narrowed; one of another user's is neither read nor written, and the start
// says why on standard error.
TEST_F(ProgramTest, ADataFolderOfAnotherUserIsLeftAloneAndSaidOnStandardError)
{
  INKORY_REQUIRE_ROOT();
  const OtherUser other;
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dataFolder())));
  ASSERT_EQ(::chmod(path("data/Ostrel").c_str(), 0777), 0);
  std::ofstream(dataFolder() + ".storage", std::ios::binary) << "their sign-in";
  ASSERT_EQ(::chmod((dataFolder() + ".storage").c_str(), 0644), 0);
  for (const std::string &own : {dataFolder(), dataFolder() + ".storage"})
    ASSERT_EQ(::chown(own.c_str(), other.uid(), other.gid()), 0);

  first_ = program({});
  first_->setProcessChannelMode(QProcess::SeparateChannels);
  first_->start();
  ASSERT_TRUE(first_->waitForStarted(kWaitMs));
  QString errors;
  const QString said =
      QString::fromStdString("Ostrel Inkory: the sign-in is neither read nor kept: " + path("data/Ostrel/Inkory") +
                             " belongs to another user");
  EXPECT_TRUE(waitUntil([&] {
    errors += QString::fromUtf8(first_->readAllStandardError());
    return errors.contains(said) || first_->state() == QProcess::NotRunning;
  })) << errors.toStdString();
  EXPECT_TRUE(errors.contains(said)) << errors.toStdString();
  EXPECT_EQ(first_->state(), QProcess::Running);

  struct stat st {};
  ASSERT_EQ(::stat(path("data/Ostrel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u) << "Ostrel, the program's own, stayed open";
  ASSERT_EQ(::stat(dataFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, other.uid());
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "their folder was changed";
  std::ifstream in(dataFolder() + ".storage", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "their sign-in");
}

}  // namespace
}  // namespace inkory::test
