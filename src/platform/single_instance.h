#pragma once
// The single-instance guard: the first process of the program for this user becomes the
// server of a local channel; every later one becomes its client, hands over its
// command-line parameters and ends. The running instance receives each handed-over list
// through paramsReceived.
//
// Ownership: the program creates one OneInstance on the main thread once its
// QCoreApplication (or QApplication) exists, before any window, and keeps it until
// exit; the destructor stops the channel. The server and client objects are its
// children.
//
// Threads: main thread only. The server never blocks: it reads as data arrives, from
// the event loop that is running, so a modal dialog's nested loop delivers messages too.
// start() and clientPostParams() block, each for at most its timeout; they are meant for
// start-up, before any window exists.
//
// The channel: see singleInstancePlace (platform/single_instance_os.h) for where it
// lives (a socket in the user's runtime folder on Linux, or in the private folder under
// the user's home when that runtime folder is not the user's alone; a session-scoped
// named pipe on Windows); the socket or pipe admits only the current user, and each end
// checks that the other end runs as the same user. The message format is in
// platform/single_instance_message.h. A lock file beside the socket serialises starts:
// under it a start probes the channel and, when the socket is left over from a process
// that died, removes it and listens in its place.

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;
class QTimer;

namespace inkory {

class ParamsMessageReader;

class OneInstance : public QObject {
  Q_OBJECT

public:
  enum class StartResult {
    server,         // this process is the first instance and serves the channel
    client,         // another instance serves the channel; this one is connected to it
    notResponding,  // a socket is there and alive but did not take the connection in time
    failed,         // no channel: see errorString()
  };

  static constexpr int kDefaultStartTimeoutMs = 5000;
  static constexpr int kDefaultSendTimeoutMs = 10000;

  // identifier names the channel; every instance of the program must use the same one
  // (the program: "OstrelInkorySingleInstance").
  explicit OneInstance(QString identifier, QObject *parent = nullptr);
  ~OneInstance() override;
  OneInstance(const OneInstance &) = delete;
  OneInstance &operator=(const OneInstance &) = delete;

  QString identifier() const { return identifier_; }
  // The socket path or pipe name in use; empty before start().
  QString serverName() const { return serverName_; }
  // Why the last start() or clientPostParams() failed.
  QString errorString() const { return errorString_; }

  // Decides whether this process is the first instance. Repeated calls return the
  // state reached before. Never removes the socket of a live server; failed when the
  // lock cannot be had within timeoutMs, the place is unusable, the server runs as
  // another user, or listening fails.
  StartResult start(int timeoutMs = kDefaultStartTimeoutMs);
  // Closes the server (its socket file goes) or the client. Senders whose messages are
  // not complete yet get no answer; a receiver that stops the guard still has its own
  // sender answered. Safe to call more than once.
  void stop();

  bool isServer() const;
  // Connected to a running server and not yet sent.
  bool isClient() const;

  // Sends QCoreApplication::arguments() without the program itself, once, and waits
  // until the first instance's receiver has run (or timeoutMs has passed). True when the
  // first instance took the message in; false when this process is not a client, the
  // text is longer than kMaxParamsText bytes, the first instance refused it, or the
  // connection broke or timed out. Ends the client either way.
  bool clientPostParams(int timeoutMs = kDefaultSendTimeoutMs);

signals:
  // A second instance's parameters, in the order it had them, on the main thread, one
  // message at a time in the order of arrival. Nothing connected: the message is
  // dropped (its sender still counts it as taken in). A receiver that spins a nested
  // event loop may get the next message inside it. A receiver may call stop() but must
  // not destroy this object.
  void paramsReceived(const QStringList &params);

private:
  void serverNewConnection();
  void serverRead(QLocalSocket *socket, ParamsMessageReader &reader, QTimer *deadline);
  void serverMessage(QLocalSocket *socket, const QStringList &params);
  void refuse(QLocalSocket *socket);

  QString identifier_;
  QString serverName_;
  QString errorString_;
  QLocalServer *server_ = nullptr;
  QLocalSocket *client_ = nullptr;
  int connections_ = 0;
};

}  // namespace inkory
