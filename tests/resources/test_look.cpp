// The main window as the look expects it: translated captions, the object names the style sheet
// matches, the tool bar captions and the help bar's note colours; the toolkit's file dialogs and
// the keyboard focus in the dark style.

#include "app/mainwindow/mainwindow.h"
#include "app/startup.h"
#include "widgets/dialogs/sliderspinbox.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTranslator>

// The cases share one application object and its settings. What a case puts on the application, a
// style sheet or a translator, a scope guard takes off again, because a failing QVERIFY returns
// from the function early and would otherwise leave it for the next case.
class TestLook : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void captionsFollowTheLanguage_data();
    void captionsFollowTheLanguage();
    void styledObjectNames_data();
    void styledObjectNames();
    void helpBarIsANote();
    void toolBarCaptionsWrap();
    void fileDialogReadable_data();
    void fileDialogReadable();
    void keyboardFocusShows();
};

namespace {

// The mean lightness (0 to 255) of what a widget shows.
int meanLightness(QWidget* widget)
{
    const QImage image = widget->grab().toImage();
    qint64 sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            sum += QColor(image.pixel(x, y)).lightness();
    }
    // An empty grab gives -1 before the division, which would have zero pixels as its divisor.
    return image.isNull() ? -1 : int(sum / (qint64(image.width()) * image.height()));
}

} // namespace

void TestLook::initTestCase()
{
    // The order matters: the resources must be registered before a ":/" path is read, and a
    // QSettings built without arguments takes its names from the application, so the identity is
    // set before the first value is written.
    registerResources();
    setApplicationIdentity(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    QSettings().setValue(QStringLiteral("Settings/ShowWelcomeScreen"), false);
}

void TestLook::captionsFollowTheLanguage_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("threshold");
    QTest::addColumn<QString>("markerSize");
    QTest::newRow("ru_RU") << QStringLiteral("ru_RU") << QStringLiteral("Порог")
                           << QStringLiteral("Размер\nмаркера");
    QTest::newRow("en") << QStringLiteral("en") << QStringLiteral("Threshold")
                        << QStringLiteral("Marker\nSize");
}

void TestLook::captionsFollowTheLanguage()
{
    QFETCH(QString, locale);
    QFETCH(QString, threshold);
    QFETCH(QString, markerSize);
    QSettings().setValue(QStringLiteral("Settings/Locale"), locale);
    QTranslator translator;
    // The locale is in the settings before the catalogue is chosen, and the translator is
    // installed before the window exists, since tr() gives a caption its language at the moment it
    // is called. The guard is declared after the translator, so it runs first and the application
    // does not hold a destroyed one.
    installCatalogue(*qobject_cast<QApplication*>(QCoreApplication::instance()), translator);
    const auto uninstall =
        qScopeGuard([&translator] { QCoreApplication::removeTranslator(&translator); });

    MainWindow window;
    QStringList captions;
    for (const SliderSpinBox* box : window.findChildren<SliderSpinBox*>())
        captions << box->label->text();
    QVERIFY2(captions.contains(threshold), qPrintable(captions.join(QLatin1Char('|'))));
    QVERIFY2(captions.contains(markerSize), qPrintable(captions.join(QLatin1Char('|'))));
}

void TestLook::styledObjectNames_data()
{
    QTest::addColumn<QString>("name");
    for (const char* name : {"maskBtn", "donorBtn", "addImageBtn", "removeImageBtn", "undoBtn",
                             "redoBtn", "zoomInBtn", "zoomOutBtn", "normalSizeBtn", "zoomToFitBtn"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestLook::styledObjectNames()
{
    QFETCH(QString, name);
    MainWindow window;
    // The type counts as well as the name: a widget of another class with the same name is not
    // found.
    QVERIFY(window.findChild<QToolButton*>(name));
}

void TestLook::helpBarIsANote()
{
    MainWindow window;
    qApp->setStyleSheet(readStyleSheet());
    const auto unstyle = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* dock = window.findChild<QDockWidget*>(QStringLiteral("helpDockWidget"));
    QVERIFY(dock);
    // The label has to be the dock's own widget; one nested in a container would fail the cast.
    // Its palette is read after the window is shown, once the style sheet has been applied to it.
    auto* note = qobject_cast<QLabel*>(dock->widget());
    QVERIFY(note);
    QCOMPARE(note->palette().color(QPalette::WindowText), QColor(Qt::black));
    QCOMPARE(note->palette().color(QPalette::Window), QColor(0xFF, 0xFF, 0xDB));
}

void TestLook::toolBarCaptionsWrap()
{
    // As at start-up: the window is built first, the style sheet applied after.
    MainWindow window;
    qApp->setStyleSheet(readStyleSheet());
    const auto unstyle = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The marker size control shows once a photo is open.
    QTemporaryDir dir;
    const QString photo = dir.filePath(QStringLiteral("photo.png"));
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QVERIFY(image.save(photo));
    window.loadFile(photo);
    QCoreApplication::processEvents();

    int checked = 0;
    for (const SliderSpinBox* box : window.findChildren<SliderSpinBox*>()) {
        if (!box->isVisible())
            continue;
        ++checked;
        QCOMPARE(box->label->alignment(), Qt::AlignCenter);
        QVERIFY(box->label->wordWrap());
        QVERIFY(box->label->font().bold());
    }
    // Hidden boxes are skipped, so without this count a window that shows no slider at all would
    // pass.
    QVERIFY(checked > 0);
}

// The toolkit's file dialogs (Open, Add, Save) show their lists, tree and column headers on the
// dark ground, where the light text of the style reads.
void TestLook::fileDialogReadable_data()
{
    QTest::addColumn<int>("viewMode");
    QTest::newRow("list") << int(QFileDialog::List);
    QTest::newRow("details") << int(QFileDialog::Detail);
}

void TestLook::fileDialogReadable()
{
    QFETCH(int, viewMode);
    qApp->setStyleSheet(readStyleSheet());
    const auto unstyle = qScopeGuard([] { qApp->setStyleSheet(QString()); });

    QTemporaryDir dir;
    for (const char* name : {"harbour.png", "market.png", "bridge.png"}) {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::gray);
        QVERIFY(image.save(dir.filePath(QLatin1String(name))));
    }
    QFileDialog dialog(nullptr, QStringLiteral("Open Image"), dir.path(), QStringLiteral("*.png"));
    // A native dialog is not built from Qt widgets, so the searches below would find no model,
    // view or header in it.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setViewMode(QFileDialog::ViewMode(viewMode));
    dialog.resize(700, 420);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* model = dialog.findChild<QFileSystemModel*>();
    QVERIFY(model);
    // The file system model fills its rows from another thread: the count may be 0 at first, so
    // the check is repeated until it is 3 or the time runs out.
    QTRY_COMPARE(model->rowCount(model->index(dir.path())), 3);
    QCoreApplication::processEvents();

    int views = 0;
    for (QAbstractItemView* view : dialog.findChildren<QAbstractItemView*>()) {
        if (!view->isVisible())
            continue;
        ++views;
        // The viewport alone is measured, without the scroll bars and frame around it.
        const int lightness = meanLightness(view->viewport());
        QVERIFY2(lightness < 100,
                 qPrintable(QStringLiteral("%1: %2")
                                .arg(QLatin1String(view->metaObject()->className()))
                                .arg(lightness)));
    }
    // One view is the side bar, the other the list or tree of files; a header is an item view too
    // and adds to the count in details mode.
    QVERIFY(views >= 2);
    int headers = 0;
    for (QHeaderView* header : dialog.findChildren<QHeaderView*>()) {
        if (!header->isVisible())
            continue;
        ++headers;
        QVERIFY2(meanLightness(header) < 100, qPrintable(QString::number(meanLightness(header))));
        QVERIFY(header->palette().color(QPalette::ButtonText).lightness() > 150);
    }
    // Both sides are yes or no: headers must show in details mode and must not in list mode.
    QCOMPARE(headers > 0, viewMode == int(QFileDialog::Detail));
}

// The keyboard focus shows on a button: a blue edge that the other buttons do not have.
void TestLook::keyboardFocusShows()
{
    qApp->setStyleSheet(readStyleSheet());
    const auto unstyle = qScopeGuard([] { qApp->setStyleSheet(QString()); });

    QDialog dialog;
    auto* first = new QPushButton(QStringLiteral("Subscribe"), &dialog);
    auto* second = new QPushButton(QStringLiteral("OK"), &dialog);
    auto* layout = new QHBoxLayout(&dialog);
    layout->addWidget(first);
    layout->addWidget(second);
    dialog.show();
    // A widget gets the keyboard focus only while its window is active; without this wait
    // hasFocus() could be false below.
    QApplication::setActiveWindow(&dialog);
    QVERIFY(QTest::qWaitForWindowActive(&dialog));

    const QColor focusEdge(0x30, 0x7A, 0xD3);
    // Reads the middle of the button's topmost row, clear of the corners and the caption.
    const auto topEdge = [](QPushButton* button) {
        return QColor(button->grab().toImage().pixel(button->width() / 2, 0));
    };
    first->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    QVERIFY(first->hasFocus());
    QCOMPARE(topEdge(first), focusEdge);
    QVERIFY(topEdge(second) != focusEdge);

    // Tab goes from first to second because the tab order follows the order in which the buttons
    // were made.
    QTest::keyClick(&dialog, Qt::Key_Tab);
    QVERIFY(second->hasFocus());
    QCOMPARE(topEdge(second), focusEdge);
    QVERIFY(topEdge(first) != focusEdge);
}

QTEST_MAIN(TestLook)
#include "test_look.moc"
