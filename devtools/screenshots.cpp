// Pictures of the real windows with the real style sheet and catalogue, to check the look by eye.
// Usage: quorvane_screenshots <output folder> <language code> [main photo [alternate photo ...]]
// Run it on the offscreen platform with a private settings folder: it writes the settings.

#include "app/mainwindow/mainwindow.h"
#include "app/startup.h"
#include "core/qtcompat.h"
#include "widgets/canvas/scribblearea.h"
#include "widgets/dialogs/aboutdlg.h"
#include "widgets/dialogs/helpdlg.h"
#include "widgets/dialogs/messagedlg.h"
#include "widgets/dialogs/qualitydlg.h"
#include "widgets/dialogs/settingsdlg.h"
#include "widgets/dialogs/welcomedlg.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QTranslator>

#include <cstdio>
#include <utility>

namespace {

QDir outputDir;
QString language;

void save(const QPixmap& picture, const QString& name)
{
    const QString path = outputDir.filePath(QStringLiteral("%1-%2.png").arg(language, name));
    if (picture.save(path))
        std::printf("%s\n", qPrintable(path));
    else
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

void settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

void shoot(QWidget* widget, const QString& name)
{
    widget->show();
    settle();
    save(widget->grab(), name);
    widget->hide();
}

// Answers the next file dialog with fileName, as a user would.
void answerFileDialog(const QString& fileName)
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, fileName] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Typed into the name field, as a user would: the dialog takes what is typed there.
        if (auto* nameEdit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            nameEdit->setText(fileName);
        const QStringList chosen = dialog->selectedFiles();
        if (chosen.size() == 1 && QFileInfo(chosen.first()) == QFileInfo(fileName)) {
            timer->deleteLater();
            QMetaObject::invokeMethod(dialog, "accept");
        }
    });
    timer->start(20);
}

// Adds an alternate through the real command, taking pictures of the progress dialog on the way.
void addAlternate(MainWindow& window, const QString& fileName, bool shootProgress)
{
    answerFileDialog(fileName);
    QMetaObject::invokeMethod(&window, "addImage");
    auto* progress = window.findChild<QProgressDialog*>();
    int shown = 0;
    while (window.isRegistering()) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        if (shootProgress && progress && progress->isVisible() && progress->value() > shown) {
            shown = progress->value();
            save(progress->grab(), QStringLiteral("progress-%1").arg(shown));
        }
    }
    settle();
}

// Waits until the file dialog lists its folder; the file system model reads it on a thread.
void waitForListing(QFileDialog* dialog)
{
    auto* model = dialog->findChild<QFileSystemModel*>();
    for (int i = 0; i < 100; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (model && model->rowCount(model->index(dialog->directory().absolutePath())) > 0)
            break;
        QThread::msleep(10);
    }
    settle();
}

// Runs a command of the window that asks for a file and takes pictures of its dialog in the list
// and in the detail view (with its column headers), of its file-type list, and of the context menu
// of its name field; then cancels it.
void shootFileDialog(MainWindow& window, const char* command, const QString& folder,
                     const QString& name)
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, folder, name] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer->stop();
        timer->deleteLater();
        dialog->resize(760, 460);
        dialog->setDirectory(folder);
        waitForListing(dialog);
        // A selected file shows the selection colours as well.
        if (auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"))) {
            const QModelIndex root = list->rootIndex();
            const int rows = list->model()->rowCount(root);
            if (rows > 0)
                list->setCurrentIndex(list->model()->index(rows - 1, 0, root));
        }
        settle();
        save(dialog->grab(), name);
        dialog->setViewMode(QFileDialog::Detail);
        settle();
        save(dialog->grab(), name + QStringLiteral("-details"));
        dialog->setViewMode(QFileDialog::List);
        if (auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
            types->showPopup();
            settle();
            save(types->view()->window()->grab(), name + QStringLiteral("-types"));
            types->hidePopup();
        }
        if (auto* nameEdit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
            nameEdit->setText(QStringLiteral("IMG-3398.JPG"));
            nameEdit->selectAll();
            QMenu* menu = nameEdit->createStandardContextMenu();
            menu->popup(dialog->mapToGlobal(QPoint(40, 40)));
            settle();
            save(menu->grab(), name + QStringLiteral("-edit-menu"));
            menu->close();
            delete menu;
        }
        dialog->reject();
    });
    timer->start(20);
    QMetaObject::invokeMethod(&window, command);
    settle();
}

void shootMenu(MainWindow& window, int index, const QString& name)
{
    const QList<QAction*> entries = window.menuBar()->actions();
    if (index >= entries.size() || !entries[index]->menu())
        return;
    QMenu* menu = entries[index]->menu();
    window.menuBar()->setActiveAction(entries[index]);
    settle();
    save(window.grab(QRect(0, 0, window.width(), window.menuBar()->height())),
         name + QStringLiteral("-bar"));
    save(menu->grab(), name);
    menu->hide();
    settle();
}

void shootMainWindow(const QStringList& photos)
{
    MainWindow window;
    // Start-up applies the style sheet after building the window; some rules only take hold then.
    qApp->setStyleSheet(QString());
    qApp->setStyleSheet(readStyleSheet());
    window.resize(1280, 800);
    window.show();
    settle();
    save(window.grab(), QStringLiteral("main-empty"));
    shootMenu(window, 0, QStringLiteral("menu-file"));
    const QString folder =
        photos.isEmpty() ? outputDir.absolutePath() : QFileInfo(photos.first()).absolutePath();
    shootFileDialog(window, "open", folder, QStringLiteral("file-open"));
    if (photos.isEmpty())
        return;

    window.loadFile(photos.first());
    settle();
    save(window.grab(), QStringLiteral("main-photo"));
    shootFileDialog(window, "addImage", folder, QStringLiteral("file-add"));
    shootFileDialog(window, "saveAs", folder, QStringLiteral("file-save"));
    for (int i = 1; i < photos.size(); ++i)
        addAlternate(window, photos[i], i == 1);
    QMetaObject::invokeMethod(&window, "zoomToFit");
    settle();
    save(window.grab(), QStringLiteral("main-manual"));
    // The smallest window the program allows: nothing may be cut off there either.
    window.resize(window.minimumSize());
    settle();
    save(window.grab(), QStringLiteral("main-smallest"));
    window.resize(1280, 800);
    settle();
    shootMenu(window, 2, QStringLiteral("menu-view"));

    QMetaObject::invokeMethod(&window, "setAutoMode");
    settle();
    if (auto* canvas = window.findChild<ScribbleArea*>()) {
        // The automatic tool previews the region under the pointer.
        const QPoint centre = canvas->visibleRegion().boundingRect().center();
        QMouseEvent move(QEvent::MouseMove, centre, canvas->mapToGlobal(centre), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(canvas, &move);
    }
    settle();
    save(window.grab(), QStringLiteral("main-auto"));

    // At full size the scroll bars show.
    QMetaObject::invokeMethod(&window, "setManualMode");
    QMetaObject::invokeMethod(&window, "normalSize");
    settle();
    save(window.grab(), QStringLiteral("main-full-size"));
}

} // namespace

namespace {

void shootPreferences()
{
    SettingsDlg settings(nullptr);
    settings.selectLanguage(language);
    settings.autoAdjustBox->setChecked(true);
    settings.show();
    settle();
    save(settings.grab(), QStringLiteral("preferences"));
    settings.languageBox->showPopup();
    settle();
    save(settings.languageBox->view()->window()->grab(), QStringLiteral("preferences-languages"));
    settings.languageBox->hidePopup();
    settings.hide();
}

void shootWelcome()
{
    WelcomeDlg welcome(nullptr);
    welcome.showOnStartupBox->setChecked(true);
    shoot(&welcome, QStringLiteral("welcome"));
    // The toolkit's message box, from Subscribe with no address.
    welcome.show();
    settle();
    auto* messageTimer = new QTimer;
    QObject::connect(messageTimer, &QTimer::timeout, [messageTimer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        messageTimer->deleteLater();
        settle();
        save(box->grab(), QStringLiteral("message-box"));
        box->accept();
    });
    messageTimer->start(20);
    QMetaObject::invokeMethod(&welcome, "subscribe");
    welcome.hide();
}

// The guide at its top and at the sections the help bar links to.
void shootGuide()
{
    HelpDlg help(nullptr);
    const std::pair<const char*, const char*> sections[] = {
        {"", "help"}, {"manual", "help-manual"}, {"keys", "help-keys"}};
    for (const auto& [section, name] : sections) {
        help.showSection(QString::fromLatin1(section));
        settle();
        save(help.grab(), QString::fromLatin1(name));
    }
    help.hide();
}

void shootSavePrompt()
{
    MessageDlg question(nullptr);
    question.messageLabel->setText(QCoreApplication::translate(
        "MainWindow", "The image has been modified.\nDo you want to save your changes?"));
    question.addButton(QCoreApplication::translate("MainWindow", "Yes"), QDialogButtonBox::YesRole);
    question.addButton(QCoreApplication::translate("MainWindow", "No"), QDialogButtonBox::NoRole);
    question.addButton(QCoreApplication::translate("MainWindow", "Cancel"),
                       QDialogButtonBox::RejectRole);
    shoot(&question, QStringLiteral("message"));
}

} // namespace

int main(int argc, char* argv[])
{
    registerResources();
    qtcompat::enableHighDpiScaling();
    QApplication app(argc, argv);
    setApplicationIdentity(app);
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: quorvane_screenshots <output folder> <language code> [photos]\n");
        return 2;
    }
    outputDir.setPath(QString::fromLocal8Bit(argv[1]));
    outputDir.mkpath(QStringLiteral("."));
    language = QString::fromLatin1(argv[2]);
    QStringList photos;
    for (int i = 3; i < argc; ++i)
        photos << QString::fromLocal8Bit(argv[i]);

    {
        QSettings settings;
        settings.setValue(QStringLiteral("Settings/Locale"), language);
        settings.setValue(QStringLiteral("Settings/ShowWelcomeScreen"), false);
    }
    QTranslator translator;
    QTranslator toolkitTranslator;
    if (installCatalogue(app, translator))
        installToolkitCatalogue(app, translator, toolkitTranslator);
    app.setStyleSheet(readStyleSheet());

    shootPreferences();
    shootWelcome();
    QualityDlg quality(nullptr);
    quality.setQuality(85);
    shoot(&quality, QStringLiteral("quality"));
    AboutDlg about(nullptr);
    shoot(&about, QStringLiteral("about"));
    shootGuide();
    shootSavePrompt();
    shootMainWindow(photos);
    return 0;
}
