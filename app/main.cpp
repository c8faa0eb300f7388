#include "app/mainwindow/mainwindow.h"
#include "app/singleinstance.h"
#include "app/startup.h"
#include "core/outofmemory.h"
#include "core/qtcompat.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>

#include <cstdio>

namespace {

// The arguments as the program received them, read as UTF-8 whatever the locale says.
QStringList utf8Arguments(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromUtf8(argv[i]);
    return arguments;
}

} // namespace

int main(int argc, char* argv[])
{
    registerResources();
    // Without a display the toolkit would abort with a long message; say what to do instead, after
    // answering the options that only print text.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        QCoreApplication app(argc, argv);
        setApplicationIdentity(app);
        Catalogues catalogues;
        installCatalogues(app, catalogues);
        QCommandLineParser parser;
        describeCommandLine(parser);
        parser.process(utf8Arguments(argc, argv));
        std::fputs(
            "quorvane: no display found; start it from a desktop session (or under xvfb-run).\n",
            stderr);
        return 1;
    }
    qtcompat::enableHighDpiScaling();
    QApplication app(argc, argv);
    setApplicationIdentity(app);
    // Before the command line, so that --help speaks the interface's language.
    Catalogues catalogues;
    installCatalogues(app, catalogues);

    // The toolkit has taken its own options out of argv; --help and --version end the program here.
    QCommandLineParser parser;
    describeCommandLine(parser);
    parser.process(utf8Arguments(argc, argv));
    const QString fileName = parser.positionalArguments().value(0);

    // A program already running in this session opens the photo in its own window.
    SingleInstance instance;
    if (instance.sendToRunning(fileName))
        return 0;
    instance.listen();
    OutOfMemory::keepConversionThreads();
    app.setWindowIcon(QIcon(QStringLiteral(":/img/app-icon.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral("quorvane"));

    auto* window = new MainWindow;
    app.setStyleSheet(readStyleSheet());
    QObject::connect(&instance, &SingleInstance::fileReceived, window,
                     &MainWindow::openFromAnotherStart);
    window->showWithStoredGeometry();
    if (!fileName.isEmpty())
        window->loadFile(fileName);
    return app.exec();
}
