#include "app/singleinstance.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

namespace {

// Long enough for a busy running program to accept; short enough not to delay a real start.
constexpr int TimeoutMs = 2000;

} // namespace

SingleInstance::SingleInstance(const QString& name, QObject* parent)
    : QObject(parent)
    , m_name(name.isEmpty() ? defaultServerName() : name)
{
}

QString SingleInstance::defaultServerName()
{
    const QString overridden = qEnvironmentVariable("QUORVANE_INSTANCE_NAME");
    if (!overridden.isEmpty())
        return overridden;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return QDir(runtime).filePath(QStringLiteral("quorvane-instance"));
    // The shared temporary folder holds every user's sockets: the home folder tells them apart.
    const QByteArray home = QDir::homePath().toUtf8();
    return QStringLiteral("quorvane-")
        + QString::fromLatin1(
               QCryptographicHash::hash(home, QCryptographicHash::Sha1).toHex().left(16));
}

bool SingleInstance::sendToRunning(const QString& fileName)
{
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(TimeoutMs))
        return false;
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    // The running program has another working folder: a relative name would point elsewhere.
    out << (fileName.isEmpty() ? QString() : QFileInfo(fileName).absoluteFilePath());
    socket.write(message);
    if (!socket.waitForBytesWritten(TimeoutMs))
        return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(TimeoutMs);
    return true;
}

bool SingleInstance::listen()
{
    // Qt puts a socket with access options in place of any file of the same name, so a program
    // that began serving since this start asked (both started at the same moment) is asked again
    // first: its server stays, and this start runs on its own.
    {
        QLocalSocket probe;
        probe.connectToServer(m_name);
        if (probe.waitForConnected(TimeoutMs))
            return false;
    }
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            // The whole message may have come with the connection.
            readFrom(socket);
        }
    });
    if (m_server->listen(m_name))
        return true;
    // Nobody answered: a socket left by a program that crashed is in the way.
    if (m_server->serverError() != QAbstractSocket::AddressInUseError)
        return false;
    QLocalServer::removeServer(m_name);
    return m_server->listen(m_name);
}

void SingleInstance::readFrom(QLocalSocket* socket)
{
    QDataStream in(socket);
    in.startTransaction();
    QString fileName;
    in >> fileName;
    if (!in.commitTransaction())
        return;
    socket->disconnect(this);
    // Handed over once the socket's own signal has returned: the window may ask to save first,
    // and the socket, which the sender closes meanwhile, is deleted in that question's event loop.
    QMetaObject::invokeMethod(
        this, [this, fileName] { emit fileReceived(fileName); }, Qt::QueuedConnection);
}
