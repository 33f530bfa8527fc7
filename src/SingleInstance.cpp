/*
 * Keeps one copy of the program running per user. Acquire first connects to the per-user server
 * name, and on any reply it reports another instance along with the title that instance sent.
 * Otherwise it listens on that name itself and answers later starts through OnNewConnection, which
 * calls the stored activate callback. Release, which the destructor also runs, stops listening.
 */
#include "SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <unistd.h>

namespace {
// The connect and the reply wait each get this much time, one after the other, so a peer that
// accepts but never answers holds up a start for about twice this long.
constexpr int kAnswerTimeoutMs = 3000;
}

QString TSingleInstanceGuard::ServerName() {
  return QStringLiteral("Calvendrix_SingleInstance") + QString::number(::getuid());
}

TSingleInstanceGuard::TSingleInstanceGuard(QObject* parent) : QObject(parent) {}

TSingleInstanceGuard::~TSingleInstanceGuard() { Release(); }

TSingleInstanceGuard::TResult TSingleInstanceGuard::Acquire(std::function<QString()> activate) {
  FActivate = std::move(activate);
  const QString name = ServerName();

  // Is somebody already there? Ask it to come forward.
  {
    QLocalSocket probe;
    probe.connectToServer(name);
    if (probe.waitForConnected(kAnswerTimeoutMs)) {
      probe.write("activate\n");
      probe.flush();
      // Any answer (even an empty one before the peer closes) means an instance runs.
      if (probe.waitForReadyRead(kAnswerTimeoutMs)) {
        FFoundTitle = QString::fromUtf8(probe.readLine()).trimmed();
        return grOtherInstance;
      }
    }
  }

  FServer = new QLocalServer(this);
  FServer->setSocketOptions(QLocalServer::UserAccessOption);
  if (!FServer->listen(name)) {
    // Nobody answered, so the name is stale (a crashed instance): take it over.
    QLocalServer::removeServer(name);
    if (!FServer->listen(name)) {
      delete FServer;
      FServer = nullptr;
      return grNoGuard;
    }
  }
  connect(FServer, &QLocalServer::newConnection, this, &TSingleInstanceGuard::OnNewConnection);
  return grFirstInstance;
}

void TSingleInstanceGuard::OnNewConnection() {
  while (QLocalSocket* sock = FServer->nextPendingConnection()) {
    connect(sock, &QLocalSocket::disconnected, sock, &QObject::deleteLater);
    connect(sock, &QLocalSocket::readyRead, this, [this, sock] {
      // Only a whole line is answered; an incomplete one waits for the next readyRead. Any other
      // request, or a missing callback, still gets one empty line before the disconnect, and the
      // disconnect signal then deletes the socket.
      if (!sock->canReadLine()) return;
      QByteArray line = sock->readLine().trimmed();
      QString title;
      if (line == "activate" && FActivate) title = FActivate();
      sock->write(title.toUtf8() + "\n");
      sock->flush();
      sock->disconnectFromServer();
    });
  }
}

void TSingleInstanceGuard::Release() {
  if (FServer) {
    FServer->close();
    delete FServer;
    FServer = nullptr;
  }
}
