// One running program per session: a later start hands its photo to the running one and ends.

#include "app/singleinstance.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

// Each test its own server, so that tests running side by side never answer one another.
QString uniqueName(const QTemporaryDir& dir)
{
    return dir.filePath(QStringLiteral("instance"));
}

QString writePhoto(const QString& path)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(qRgb(90, 140, 200));
    if (!image.save(path))
        qWarning("could not write %s", qPrintable(path));
    return path;
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void handsOverFile_data();
    void handsOverFile();
    void receiverMayWaitInAnEventLoop();
    void nobodyAnswers();
    void leftoverSocketIsReplaced();
    void servingProgramIsNotReplaced();
    void secondStartOpensInFirst();
    void nameOverriddenByEnvironment();
};

void TestSingleInstance::handsOverFile_data()
{
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("received");

    QTest::newRow("absolute path") << "/photos/IMG-1.JPG"
                                   << "/photos/IMG-1.JPG";
    QTest::newRow("relative path")
        << "holiday/beach.jpg"
        << QDir::current().absoluteFilePath(QStringLiteral("holiday/beach.jpg"));
    QTest::newRow("spaces and Cyrillic") << "/фото/летний день.png"
                                         << "/фото/летний день.png";
    QTest::newRow("no photo") << ""
                              << "";
}

void TestSingleInstance::handsOverFile()
{
    QFETCH(QString, sent);
    QFETCH(QString, received);

    QTemporaryDir dir;
    SingleInstance running(uniqueName(dir));
    QVERIFY(running.listen());
    QSignalSpy spy(&running, &SingleInstance::fileReceived);

    SingleInstance later(uniqueName(dir));
    QVERIFY(later.sendToRunning(sent));
    QVERIFY(spy.wait(5000));
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), received);
}

// The window answers a later start with a modal question (save the edited photo?), whose event
// loop sees the sender close its socket; the running program goes on unharmed.
void TestSingleInstance::receiverMayWaitInAnEventLoop()
{
    QTemporaryDir dir;
    SingleInstance running(uniqueName(dir));
    QVERIFY(running.listen());
    QStringList received;
    connect(&running, &SingleInstance::fileReceived, this, [&received](const QString& fileName) {
        QEventLoop question;
        QTimer::singleShot(300, &question, &QEventLoop::quit);
        question.exec();
        received << fileName;
    });
    for (const QString& photo : {QStringLiteral("/tmp/a.jpg"), QStringLiteral("/tmp/b.jpg")}) {
        SingleInstance later(uniqueName(dir));
        QVERIFY(later.sendToRunning(photo));
    }
    QTRY_COMPARE(received.size(), 2);
    // The later one is answered inside the earlier one's question.
    received.sort();
    QCOMPARE(received, QStringList({QStringLiteral("/tmp/a.jpg"), QStringLiteral("/tmp/b.jpg")}));
    // Still serving.
    SingleInstance last(uniqueName(dir));
    QVERIFY(last.sendToRunning(QStringLiteral("/tmp/c.jpg")));
    QTRY_COMPARE(received.size(), 3);
}

void TestSingleInstance::nobodyAnswers()
{
    QTemporaryDir dir;
    SingleInstance first(uniqueName(dir));
    QVERIFY(!first.sendToRunning(QStringLiteral("/photos/a.jpg")));
    // So the first start serves the later ones.
    QVERIFY(first.listen());
    QSignalSpy spy(&first, &SingleInstance::fileReceived);
    SingleInstance second(uniqueName(dir));
    QVERIFY(second.sendToRunning(QStringLiteral("/photos/b.jpg")));
    QVERIFY(spy.wait(5000));
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("/photos/b.jpg"));
}

// A program that crashed leaves its socket file; nobody answers there, and the next start serves.
void TestSingleInstance::leftoverSocketIsReplaced()
{
    QTemporaryDir dir;
    const QString name = uniqueName(dir);
    {
        QFile leftover(name);
        QVERIFY(leftover.open(QIODevice::WriteOnly));
    }
    SingleInstance next(name);
    QVERIFY(!next.sendToRunning(QStringLiteral("/photos/a.jpg")));
    QVERIFY(next.listen());
    QSignalSpy spy(&next, &SingleInstance::fileReceived);
    SingleInstance later(name);
    QVERIFY(later.sendToRunning(QStringLiteral("/photos/c.jpg")));
    QVERIFY(spy.wait(5000));
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("/photos/c.jpg"));
}

// Two starts at the same moment both find nobody; the later to serve leaves the earlier's server.
void TestSingleInstance::servingProgramIsNotReplaced()
{
    QTemporaryDir dir;
    SingleInstance earlier(uniqueName(dir));
    QVERIFY(earlier.listen());
    SingleInstance later(uniqueName(dir));
    QVERIFY(!later.listen());
    QSignalSpy spy(&earlier, &SingleInstance::fileReceived);
    SingleInstance third(uniqueName(dir));
    QVERIFY(third.sendToRunning(QStringLiteral("/photos/d.jpg")));
    QVERIFY(spy.wait(5000));
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("/photos/d.jpg"));
}

// The real program started twice: the second start exits at once with success, and the first
// opens the photo, which puts it at the top of its recent files.
void TestSingleInstance::secondStartOpensInFirst()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("config/Kestrova")));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("photos")));
    const QString store = dir.filePath(QStringLiteral("config/Kestrova/Quorvane.conf"));
    {
        QSettings settings(store, QSettings::IniFormat);
        settings.setValue(QStringLiteral("Settings/ShowWelcomeScreen"), false);
    }
    const QString firstPhoto = writePhoto(dir.filePath(QStringLiteral("photos/first.png")));
    const QString secondPhoto = writePhoto(dir.filePath(QStringLiteral("photos/second.png")));
    const auto topRecentFile = [&store] {
        return QSettings(store, QSettings::IniFormat)
            .value(QStringLiteral("RecentFileList/File1"))
            .toString();
    };

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), dir.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("QUORVANE_INSTANCE_NAME"), uniqueName(dir));

    QProcess first;
    first.setProcessEnvironment(environment);
    first.start(QStringLiteral(QUORVANE_BINARY), {firstPhoto});
    QVERIFY(first.waitForStarted());
    auto stopFirst = qScopeGuard([&first] {
        first.kill();
        first.waitForFinished();
    });
    // It has loaded its own photo, so it is serving.
    QTRY_COMPARE_WITH_TIMEOUT(topRecentFile(), firstPhoto, 30000);

    // Started from the photo's folder with a relative name, as a file manager may do.
    QProcess second;
    second.setProcessEnvironment(environment);
    second.setWorkingDirectory(dir.filePath(QStringLiteral("photos")));
    second.start(QStringLiteral(QUORVANE_BINARY), {QStringLiteral("second.png")});
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);

    QTRY_COMPARE_WITH_TIMEOUT(topRecentFile(), secondPhoto, 30000);
    QCOMPARE(first.state(), QProcess::Running);
}

void TestSingleInstance::nameOverriddenByEnvironment()
{
    qputenv("QUORVANE_INSTANCE_NAME", "quorvane-test-name");
    QCOMPARE(SingleInstance::defaultServerName(), QStringLiteral("quorvane-test-name"));
    QCOMPARE(SingleInstance().serverName(), QStringLiteral("quorvane-test-name"));
    qunsetenv("QUORVANE_INSTANCE_NAME");
    const QString own = SingleInstance::defaultServerName();
    QVERIFY(!own.isEmpty());
    QVERIFY(own != QStringLiteral("quorvane-test-name"));
    // The same user gets the same name in every start.
    QCOMPARE(SingleInstance::defaultServerName(), own);
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_singleinstance.moc"
