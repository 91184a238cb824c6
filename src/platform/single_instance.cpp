#include "platform/single_instance.h"

#include "platform/single_instance_message.h"
#include "platform/single_instance_os.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace inkory {
namespace {

// Only the user's own processes reach the channel, and each of them sends one small
// message and waits; more at once than this means something runs amok.
constexpr int kMaxConnections = 16;
// A sender writes its whole message right after connecting; one that has not finished
// by then is cut off so that it holds nothing for good.
constexpr int kIncompleteMessageMs = 10000;
constexpr int kLockStepMs = 5;

int remainingMs(const QDeadlineTimer &deadline)
{
  return int(std::max<qint64>(0, deadline.remainingTime()));
}

}  // namespace

OneInstance::OneInstance(QString identifier, QObject *parent) : QObject(parent), identifier_(std::move(identifier)) {}

OneInstance::~OneInstance()
{
  stop();
}

OneInstance::StartResult OneInstance::start(int timeoutMs)
{
  if (server_)
    return StartResult::server;
  if (isClient())
    return StartResult::client;
  delete client_;  // a connection whose server has gone since
  client_ = nullptr;
  errorString_.clear();

  SingleInstancePlace place;
  try {
    place = singleInstancePlace(identifier_.toStdString());
  } catch (const std::exception &e) {
    errorString_ = QString::fromUtf8(e.what());
    return StartResult::failed;
  }
  serverName_ = QString::fromStdString(place.serverName);

  // Without the lock two instances started together could both find no server, and
  // the second to listen would remove the first one's socket. Holders keep it for a
  // moment only; short steps keep a crowd of starts quick (the lock's own waiting
  // doubles its pauses).
  QLockFile lock(QString::fromStdString(place.lockFile));
  const QDeadlineTimer lockDeadline(timeoutMs);
  while (!lock.tryLock(0)) {
    if (lock.error() != QLockFile::LockFailedError || lockDeadline.hasExpired()) {
      errorString_ = QStringLiteral("the single-instance lock %1 cannot be taken").arg(lock.fileName());
      return StartResult::failed;
    }
    QThread::msleep(kLockStepMs);
  }

  auto probe = std::make_unique<QLocalSocket>(this);
  probe->connectToServer(serverName_);
  if (probe->waitForConnected(timeoutMs)) {
    // Never hand the command line (a sign-in answer among it) to somebody else's process.
    if (!localPeerIsCurrentUser(probe->socketDescriptor(), LocalPeer::server)) {
      errorString_ = QStringLiteral("the single-instance channel %1 is served by another user").arg(serverName_);
      return StartResult::failed;
    }
    client_ = probe.release();
    return StartResult::client;
  }
  const QLocalSocket::LocalSocketError error = probe->error();
  const QString probeError = probe->errorString();
  probe.reset();
  if (error == QLocalSocket::SocketTimeoutError) {
    errorString_ = QStringLiteral("the running instance does not answer at %1").arg(serverName_);
    return StartResult::notResponding;
  }
  if (error != QLocalSocket::ServerNotFoundError && error != QLocalSocket::ConnectionRefusedError) {
    errorString_ = probeError;
    return StartResult::failed;
  }

  // Nobody listens: what is left at the name belongs to an instance that died.
  QLocalServer::removeServer(serverName_);
  auto server = std::make_unique<QLocalServer>(this);
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(serverName_)) {
    errorString_ = server->errorString();
    return StartResult::failed;
  }
  connect(server.get(), &QLocalServer::newConnection, this, &OneInstance::serverNewConnection);
  server_ = server.release();
  return StartResult::server;
}

void OneInstance::stop()
{
  if (server_) {
    // A receiver may call this while its sender's socket is inside its own signal:
    // close now, free later. That sender still gets its answer; the others hear nothing
    // more from this object and lose their connection when the server goes.
    server_->close();
    for (QLocalSocket *socket : server_->findChildren<QLocalSocket *>(Qt::FindDirectChildrenOnly))
      disconnect(socket, nullptr, this, nullptr);
    server_->deleteLater();
    server_ = nullptr;
    connections_ = 0;
  }
  if (client_) {
    client_->abort();
    delete client_;
    client_ = nullptr;
  }
}

bool OneInstance::isServer() const
{
  return server_ != nullptr;
}

bool OneInstance::isClient() const
{
  return client_ && client_->state() == QLocalSocket::ConnectedState;
}

bool OneInstance::clientPostParams(int timeoutMs)
{
  if (!isClient()) {
    errorString_ = QStringLiteral("not connected to a running instance");
    return false;
  }
  std::unique_ptr<QLocalSocket> socket(client_);
  client_ = nullptr;

  const std::optional<QByteArray> message = paramsMessage(QCoreApplication::arguments().mid(1));
  if (!message) {
    errorString_ = QStringLiteral("the parameters are longer than %1 bytes").arg(kMaxParamsText);
    return false;
  }
  const QDeadlineTimer deadline(timeoutMs);
  socket->write(*message);
  while (socket->bytesToWrite() > 0) {
    if (!socket->waitForBytesWritten(remainingMs(deadline))) {
      errorString_ = QStringLiteral("the running instance did not take the parameters: %1").arg(socket->errorString());
      return false;
    }
  }
  while (socket->bytesAvailable() < 1) {
    if (!socket->waitForReadyRead(remainingMs(deadline))) {
      errorString_ = QStringLiteral("the running instance did not answer: %1").arg(socket->errorString());
      return false;
    }
  }
  char answer = 0;
  socket->getChar(&answer);
  socket->disconnectFromServer();
  if (answer != kParamsTaken) {
    errorString_ = QStringLiteral("the running instance refused the parameters");
    return false;
  }
  return true;
}

void OneInstance::serverNewConnection()
{
  while (server_ && server_->hasPendingConnections()) {
    QLocalSocket *socket = server_->nextPendingConnection();
    if (connections_ >= kMaxConnections || !localPeerIsCurrentUser(socket->socketDescriptor(), LocalPeer::client)) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    ++connections_;
    connect(socket, &QObject::destroyed, this, [this] { --connections_; });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, socket, [socket] {
      socket->abort();
      socket->deleteLater();
    });
    deadline->start(kIncompleteMessageMs);
    auto reader = std::make_shared<ParamsMessageReader>();
    connect(socket, &QLocalSocket::readyRead, this,
            [this, socket, reader, deadline] { serverRead(socket, *reader, deadline); });
    if (socket->bytesAvailable() > 0)
      serverRead(socket, *reader, deadline);
  }
}

void OneInstance::serverRead(QLocalSocket *socket, ParamsMessageReader &reader, QTimer *deadline)
{
  if (reader.state() != ParamsMessageReader::State::needMore)
    return;
  // Only what the message still needs is read, so a sender can never make this hold
  // more than one message's worth.
  while (reader.state() == ParamsMessageReader::State::needMore && socket->bytesAvailable() > 0) {
    const QByteArray bytes = socket->read(reader.bytesWanted());
    if (bytes.isEmpty())
      break;
    reader.feed(bytes);
  }
  switch (reader.state()) {
  case ParamsMessageReader::State::needMore:
    return;
  case ParamsMessageReader::State::refused:
    deadline->stop();
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    refuse(socket);
    return;
  case ParamsMessageReader::State::complete:
    deadline->stop();
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    // Delivered as soon as it is complete, so messages go out in the order in which
    // they were completed; a receiver's nested loop may deliver the next one inside it.
    // The list is copied: a receiver that stops the guard frees this reader.
    serverMessage(socket, QStringList(reader.params()));
    return;
  }
}

void OneInstance::refuse(QLocalSocket *socket)
{
  socket->putChar(kParamsRefused);
  socket->flush();
  socket->disconnectFromServer();
}

void OneInstance::serverMessage(QLocalSocket *socket, const QStringList &params)
{
  // The receiver may stop the guard, which lets the socket go at the next chance.
  const QPointer<QLocalSocket> sender(socket);
  emit paramsReceived(params);
  // The sender waits for this byte: it learns that the receiver has run.
  if (sender && sender->state() == QLocalSocket::ConnectedState) {
    sender->putChar(kParamsTaken);
    // Hand the byte to the system now (it never blocks for one byte): the receiver may
    // have ended the event loop, and the answer must not wait for it.
    sender->flush();
    sender->disconnectFromServer();
  }
}

}  // namespace inkory
