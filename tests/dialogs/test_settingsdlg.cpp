/*
 * Checks which language the preferences dialog offers and chooses, what a session ended with OK or
 * Cancel leaves behind, and the Russian texts of four dialogs. The first choice follows the system
 * locale, so main() sets the environment before the application exists. Sessions run through
 * runPreferences(), which blocks in exec() while a ModalScript made beforehand plays the user. The
 * translation checks install the translator only around a dialog's construction and read the texts
 * afterwards.
 */
#include "modalanswers.h"
#include "widgets/dialogs/aboutdlg.h"
#include "widgets/dialogs/qualitydlg.h"
#include "widgets/dialogs/settingsdlg.h"
#include "widgets/dialogs/sliderspinbox.h"
#include "widgets/dialogs/welcomedlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTranslator>
#include <QtTest>

#include <functional>
#include <memory>

using Entry = QPair<QString, QString>;
using TextOf = std::function<QString(QDialog*)>;
using DialogFactory = std::function<QDialog*()>;
// The translation rows carry functions in their columns: one makes the dialog, the other reads a
// text from it.
Q_DECLARE_METATYPE(TextOf)
Q_DECLARE_METATYPE(DialogFactory)

namespace {

// Pairs each shown name with its stored code in the order of the box, so a single comparison
// covers names, codes, order and count.
QList<Entry> languageEntries(const SettingsDlg& dialog)
{
    QList<Entry> entries;
    for (int i = 0; i < dialog.languageBox->count(); ++i)
        entries << Entry(dialog.languageBox->itemText(i),
                         dialog.languageBox->itemData(i).toString());
    return entries;
}

// The dialog must have a QDialogButtonBox that contains this standard button.
QString buttonText(QDialog* dialog, QDialogButtonBox::StandardButton which)
{
    return dialog->findChild<QDialogButtonBox*>()->button(which)->text();
}

// The texts of the dialog's push buttons, in the order they were made.
QString pushButtonTexts(QDialog* dialog)
{
    // The search covers the whole child tree, so buttons inside a button box are found too. Two
    // buttons give one string such as "A|B", which lets a row check texts, order and count
    // together.
    QStringList texts;
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        texts << button->text();
    return texts.join(QLatin1Char('|'));
}

// What the main window's Preferences command does with the dialog and its two stored values.
void runPreferences(SettingsDlg& dialog, QString& locale, bool& autoAdjust)
{
    // The return value is ignored on purpose of keeping the box usable: a code without an entry,
    // such as ru_RU, leaves the current choice in place.
    dialog.selectLanguage(locale);
    dialog.autoAdjustBox->setChecked(autoAdjust);
    // After a cancel the caller's two values stay as they were, but the dialog object still holds
    // what the user picked. That matters when the same dialog is opened again.
    if (dialog.exec() != QDialog::Accepted)
        return;
    locale = dialog.languageCode();
    autoAdjust = dialog.autoAdjustBox->isChecked();
}

} // namespace

class TestSettingsDlg : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void languageList();
    void selectLanguage_data();
    void selectLanguage();
    void preferences_data();
    void preferences();
    void translatedTexts_data();
    void translatedTexts();
};

void TestSettingsDlg::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrova"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorvane"));
    // Confirms that the locale set in main() took effect. The expected first choice of ru rests on
    // it, and a failure here stops the remaining tests from running.
    QCOMPARE(QLocale::system().name(), QStringLiteral("ru_RU"));
}

// Qt Test calls this before every test row. The default QSettings goes by the organization and
// application names set in initTestCase(), so each row starts with an empty store and
// preferences() can check that nothing was written.
void TestSettingsDlg::init()
{
    QSettings().clear();
}

// The built-in English first, then one entry per catalogue, named from its file name, each in its
// own language whatever the interface speaks.
void TestSettingsDlg::languageList()
{
    SettingsDlg dialog(nullptr);

    QCOMPARE(languageEntries(dialog),
             (QList<Entry>{Entry(QStringLiteral("English"), QStringLiteral("en")),
                           Entry(QStringLiteral("Русский"), QStringLiteral("ru"))}));
    // On a Russian system the catalogue's language is chosen from the start.
    QCOMPARE(dialog.languageCode(), QStringLiteral("ru"));
    // A new choice waits for the next start, and the dialog says so.
    QCOMPARE(dialog.restartNote->text(),
             QStringLiteral("A new language applies at the next start."));
    // indexOf() gives -1 for a widget the layout does not hold, so this checks that the note is
    // really placed in the form and not merely created.
    QVERIFY(dialog.findChild<QFormLayout*>()->indexOf(dialog.restartNote) >= 0);

    // The interface's language does not rename the entries.
    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral("quorvane_ru"), QStringLiteral(":/translations")));
    QVERIFY(QCoreApplication::installTranslator(&translator));
    // Built while the translator is active, unlike the first dialog, so an entry name that went
    // through translation could differ between the two lists.
    SettingsDlg russian(nullptr);
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(languageEntries(russian), languageEntries(dialog));
}

void TestSettingsDlg::selectLanguage_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("current");

    // The found column is what selectLanguage() returns, and current is the code selected
    // afterwards. The dialog starts on ru, so this is the one row in which the selection moves; a
    // refused code leaves ru selected.
    QTest::newRow("en") << "en" << true << "en";
    QTest::newRow("ru") << "ru" << true << "ru";
    // The untouched default of the stored locale is the full system name: no entry has it.
    QTest::newRow("ru_RU") << "ru_RU" << false << "ru";
    // Codes are matched with their case: EN does not find en.
    QTest::newRow("upper case") << "EN" << false << "ru";
    QTest::newRow("no catalogue") << "de" << false << "ru";
    QTest::newRow("empty") << "" << false << "ru";
}

void TestSettingsDlg::selectLanguage()
{
    QFETCH(QString, code);
    QFETCH(bool, found);
    QFETCH(QString, current);

    SettingsDlg dialog(nullptr);

    QCOMPARE(dialog.selectLanguage(code), found);
    QCOMPARE(dialog.languageCode(), current);
}

void TestSettingsDlg::preferences_data()
{
    QTest::addColumn<QString>("storedLocale");
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("keptLocale");
    QTest::addColumn<bool>("keptAutoAdjust");
    QTest::addColumn<QString>("shownOnReopening");

    // The session starts with automatic adjustment on, and the script flips both controls. Cancel
    // keeps the stored en and true, and reopening selects en again, undoing the ru that was picked
    // in the cancelled session.
    QTest::newRow("en, Cancel") << "en" << int(QDialogButtonBox::Cancel) << "en" << true << "en";
    // The stored code matches no entry, so reopening keeps the entry the cancelled session left.
    QTest::newRow("ru_RU, Cancel")
        << "ru_RU" << int(QDialogButtonBox::Cancel) << "ru_RU" << true << "en";
    QTest::newRow("en, OK") << "en" << int(QDialogButtonBox::Ok) << "ru" << false << "ru";
    // ru_RU finds no entry, so the box stays on ru, its second entry. The script presses Up, which
    // gives en, and OK stores en and false.
    QTest::newRow("ru_RU, OK") << "ru_RU" << int(QDialogButtonBox::Ok) << "en" << false << "en";
}

// The user switches the language and the check box, then leaves with OK or Cancel.
void TestSettingsDlg::preferences()
{
    QFETCH(QString, storedLocale);
    QFETCH(int, button);
    QFETCH(QString, keptLocale);
    QFETCH(bool, keptAutoAdjust);
    QFETCH(QString, shownOnReopening);

    SettingsDlg dialog(nullptr);
    QString locale = storedLocale;
    bool autoAdjust = true;
    {
        // Must exist before runPreferences() blocks in exec(). The enclosing block destroys it
        // before the script for the second session is made.
        testsupport::ModalScript script({[&dialog, button](QWidget* modal) {
            if (modal != &dialog)
                return false;
            if (QTest::qWaitForWindowExposed(&dialog)) {
                // The list has two entries, so Down from the first or Up from the second always
                // picks the other one, whichever language the row started with.
                const bool first = dialog.languageBox->currentIndex() == 0;
                QTest::keyClick(dialog.languageBox, first ? Qt::Key_Down : Qt::Key_Up);
                QTest::keyClick(dialog.autoAdjustBox, Qt::Key_Space);
                auto* buttonBox = dialog.findChild<QDialogButtonBox*>();
                QTest::mouseClick(buttonBox->button(QDialogButtonBox::StandardButton(button)),
                                  Qt::LeftButton);
            }
            // Ends the dialog even when a click went astray; the checks then fail.
            if (dialog.isVisible())
                dialog.done(-100);
            return true;
        }});
        // Returns only once the script has ended the dialog; locale and autoAdjust then hold what
        // the main window would keep.
        runPreferences(dialog, locale, autoAdjust);
    }

    QCOMPARE(locale, keptLocale);
    QCOMPARE(autoAdjust, keptAutoAdjust);
    // The dialog only edits: storing is the main window's business.
    QVERIFY(QSettings().allKeys().isEmpty());

    // The second session changes nothing: it rejects at once, so what the dialog shows comes from
    // selectLanguage() and the choice left by the first session.
    testsupport::ModalScript reopening({[&dialog](QWidget* modal) {
        if (modal != &dialog)
            return false;
        dialog.reject();
        return true;
    }});
    QString reopenedLocale = locale;
    bool reopenedAutoAdjust = autoAdjust;
    QString shownLanguage;
    // Starts as the opposite of the expected state, so the last check can pass only if the handler
    // below has run.
    bool shownAutoAdjust = !autoAdjust;
    // Reads the controls during the rejection, after runPreferences() has filled them and before
    // its exec() returns.
    connect(&dialog, &QDialog::rejected, this, [&] {
        shownLanguage = dialog.languageCode();
        shownAutoAdjust = dialog.autoAdjustBox->isChecked();
    });
    runPreferences(dialog, reopenedLocale, reopenedAutoAdjust);
    QCOMPARE(shownLanguage, shownOnReopening);
    QCOMPARE(shownAutoAdjust, keptAutoAdjust);
}

void TestSettingsDlg::translatedTexts_data()
{
    QTest::addColumn<DialogFactory>("create");
    QTest::addColumn<TextOf>("textOf");
    QTest::addColumn<QString>("expected");

    // The rows hold factories instead of finished dialogs, because a dialog has to be constructed
    // after translatedTexts() has installed the translator.
    const DialogFactory settings = [] { return new SettingsDlg(nullptr); };
    const DialogFactory welcome = [] { return new WelcomeDlg(nullptr); };
    const DialogFactory quality = [] { return new QualityDlg(nullptr); };
    const DialogFactory about = [] { return new AboutDlg(nullptr); };
    const TextOf title = [](QDialog* dialog) { return dialog->windowTitle(); };
    const TextOf cancel = [](QDialog* dialog) {
        return buttonText(dialog, QDialogButtonBox::Cancel);
    };
    const TextOf buttons = pushButtonTexts;

    QTest::newRow("preferences title") << settings << title << QStringLiteral("Настройки");
    QTest::newRow("preferences Cancel") << settings << cancel << QStringLiteral("Отмена");
    // The cast to SettingsDlg holds because this row's factory makes one. A reader with such a
    // cast must stay paired with the matching factory.
    QTest::newRow("preferences language row") << settings << TextOf([](QDialog* dialog) {
        auto* form = dialog->findChild<QFormLayout*>();
        auto* label = qobject_cast<QLabel*>(
            form->labelForField(static_cast<SettingsDlg*>(dialog)->languageBox));
        return label->text();
    }) << QStringLiteral("Язык программы");
    QTest::newRow("preferences restart note") << settings << TextOf([](QDialog* dialog) {
        return static_cast<SettingsDlg*>(dialog)->restartNote->text();
    }) << QStringLiteral("Новый язык будет применён при следующем запуске.");
    QTest::newRow("quality title") << quality << title << QStringLiteral("Качество");
    QTest::newRow("quality caption") << quality << TextOf([](QDialog* dialog) {
        return static_cast<QualityDlg*>(dialog)->qualityBox->label->text();
    }) << QStringLiteral("Качество");
    // The same standard button reads "Отменить" here and "Отмена" in the preferences, so the
    // expected text depends on the dialog.
    QTest::newRow("quality Cancel") << quality << cancel << QStringLiteral("Отменить");
    QTest::newRow("welcome title") << welcome << title << QStringLiteral("Добро пожаловать");
    QTest::newRow("welcome check box") << welcome << TextOf([](QDialog* dialog) {
        return static_cast<WelcomeDlg*>(dialog)->showOnStartupBox->text();
    }) << QStringLiteral("Показывать при запуске");
    // The OK buttons stay English even where a catalogue offers a translation.
    QTest::newRow("welcome buttons") << welcome << buttons << QStringLiteral("Подписаться|OK");
    // With no separator in the expected string, this row also checks that the dialog has a single
    // push button.
    QTest::newRow("about button") << about << buttons << QStringLiteral("OK");
}

void TestSettingsDlg::translatedTexts()
{
    QFETCH(DialogFactory, create);
    QFETCH(TextOf, textOf);
    QFETCH(QString, expected);

    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral("quorvane_ru"), QStringLiteral(":/translations")));
    QVERIFY(QCoreApplication::installTranslator(&translator));
    // The dialog has no parent, so the pointer owns it and deletes it even when the comparison
    // fails.
    const std::unique_ptr<QDialog> dialog(create());
    // Removed before the text is read, so the comparison sees what the dialog took on during
    // construction.
    QCoreApplication::removeTranslator(&translator);

    QCOMPARE(textOf(dialog.get()), expected);
}

// Takes the place of QTEST_MAIN, which would leave no room to set the locale before QApplication
// is constructed.
int main(int argc, char* argv[])
{
    // The preferences choose their first language from the system locale: run as on a Russian
    // system.
    qputenv("LC_ALL", "ru_RU.UTF-8");
    QApplication app(argc, argv);
    TestSettingsDlg test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_settingsdlg.moc"
