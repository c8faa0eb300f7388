// Pictures of the real dialogs with the real style sheet and catalogue, to check the look by eye.
// Usage: quorvane_screenshots <output folder> <language code>

#include "dialogs/aboutdlg.h"
#include "dialogs/messagedlg.h"
#include "dialogs/qualitydlg.h"
#include "dialogs/settingsdlg.h"
#include "dialogs/welcomedlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QTranslator>

#include <cstdio>

namespace {

// Renders a fixed set of dialogs in one language and saves each as a PNG. The output folder and
// language code are set once in main, before the first call of shoot, which builds each file name
// from them. Resources, locale, translator and style sheet are set up before a dialog is
// constructed, so the pictures show translated, styled widgets.
QDir outputDir;
QString language;

void shoot(QWidget* widget, const QString& name)
{
    widget->show();
    QApplication::processEvents();
    // Language de and name welcome give de-welcome.png, so runs for several languages can share a
    // folder.
    const QString path = outputDir.filePath(QStringLiteral("%1-%2.png").arg(language, name));
    // The .png suffix selects the image format; a failed save is reported and the next dialog
    // still follows.
    if (!widget->grab().save(path))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
    widget->hide();
}

}  // namespace

int main(int argc, char* argv[])
{
    Q_INIT_RESOURCE(quorvane);
    // Qt reads the scaling attribute when the application object is constructed, so it must be set
    // before that.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    // Checked after QApplication has removed Qt's own options, such as -platform offscreen, from
    // argc and argv.
    if (argc != 3) {
        std::fprintf(stderr, "usage: quorvane_screenshots <output folder> <language code>\n");
        return 2;
    }
    outputDir.setPath(QString::fromLocal8Bit(argv[1]));
    outputDir.mkpath(QStringLiteral("."));
    language = QString::fromLatin1(argv[2]);
    QLocale::setDefault(QLocale(language));

    QTranslator translator;
    if (translator.load(QStringLiteral(":/translations/quorvane_%1.qm").arg(language)))
        QApplication::installTranslator(&translator);
    QFile css(QStringLiteral(":/style.css"));
    css.open(QIODevice::ReadOnly);
    app.setStyleSheet(QString::fromLatin1(css.readAll()));

    SettingsDlg settings(nullptr);
    settings.selectLanguage(language);
    settings.autoAdjustBox->setChecked(true);
    shoot(&settings, QStringLiteral("preferences"));

    WelcomeDlg welcome(nullptr);
    welcome.showOnStartupBox->setChecked(true);
    shoot(&welcome, QStringLiteral("welcome"));

    QualityDlg quality(nullptr);
    quality.setQuality(85);
    shoot(&quality, QStringLiteral("quality"));

    AboutDlg about(nullptr);
    shoot(&about, QStringLiteral("about"));

    MessageDlg question(nullptr);
    // Context and source text must match the catalogue entry exactly, otherwise translate returns
    // the English text.
    question.messageLabel->setText(QCoreApplication::translate(
        "MainWindow", "The image has been modified.\nDo you want to save your changes?"));
    question.addButton(QCoreApplication::translate("MainWindow", "Yes"), QDialogButtonBox::YesRole);
    question.addButton(QCoreApplication::translate("MainWindow", "No"), QDialogButtonBox::NoRole);
    question.addButton(QCoreApplication::translate("MainWindow", "Cancel"), QDialogButtonBox::RejectRole);
    shoot(&question, QStringLiteral("message"));
    return 0;
}
