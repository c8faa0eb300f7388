#include "app/startup.h"
#include "mainwindow/mainwindow.h"

#include <QApplication>
#include <QTranslator>

int main(int argc, char* argv[])
{
    registerResources();
    // Crisp icons and correct sizes on high-density screens.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    setApplicationIdentity(app);

    QTranslator translator;
    installCatalogue(app, translator);

    auto* window = new MainWindow;
    app.setStyleSheet(readStyleSheet());
    window->showMaximized();
    if (argc > 1)
        window->loadFile(QString::fromUtf8(argv[1]));
    return app.exec();
}
