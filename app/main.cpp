#include "app/singleinstance.h"
#include "app/startup.h"
#include "mainwindow/mainwindow.h"

#include <QApplication>
#include <QIcon>
#include <QTranslator>

#include <cstdio>

int main(int argc, char* argv[])
{
    // Without a display the toolkit would abort with a long message; say what to do instead.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fputs("quorvane: no display found; start it from a desktop session (or under xvfb-run).\n", stderr);
        return 1;
    }
    registerResources();
    // Crisp icons and correct sizes on high-density screens.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    setApplicationIdentity(app);

    // A program already running in this session opens the photo in its own window.
    const QString fileName = QCoreApplication::arguments().value(1);
    SingleInstance instance;
    if (instance.sendToRunning(fileName))
        return 0;
    instance.listen();
    app.setWindowIcon(QIcon(QStringLiteral(":/img/app-icon.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral("quorvane"));

    QTranslator translator;
    installCatalogue(app, translator);

    auto* window = new MainWindow;
    app.setStyleSheet(readStyleSheet());
    QObject::connect(&instance, &SingleInstance::fileReceived, window, &MainWindow::openFromAnotherStart);
    window->showWithStoredGeometry();
    if (!fileName.isEmpty())
        window->loadFile(fileName);
    return app.exec();
}
