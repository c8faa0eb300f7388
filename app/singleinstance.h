#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// One running program per user session: a later start hands its photo to the running one over a
// local socket and ends, so "Open with" on a second photo opens it in the window already there.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // name: the local server's name; empty for defaultServerName().
    explicit SingleInstance(const QString& name = QString(), QObject* parent = nullptr);

    // QUORVANE_INSTANCE_NAME when set (so that tests running side by side keep apart), otherwise
    // a name private to the user: a socket in the user's runtime folder, or one named after the
    // home folder.
    static QString defaultServerName();

    QString serverName() const { return m_name; }

    // Hands fileName (made absolute; empty for none) to a running program. False when no program
    // answers, and then this start goes on as the running one.
    bool sendToRunning(const QString& fileName);

    // Starts answering later starts; false when the server cannot be set up or another program
    // began serving meanwhile (its server is left alone).
    bool listen();

signals:
    // A later start handed over this absolute path (empty when it was started without a photo).
    void fileReceived(const QString& fileName);

private:
    void readFrom(QLocalSocket* socket);

    QString m_name;
    QLocalServer* m_server = nullptr;
};
