#pragma once

#include <QString>
#include <QStringList>
#include <QTranslator>

class QCommandLineParser;
class QCoreApplication;

// Start-up steps shared by the program and its tests.

// Registers the compiled-in resources (style sheet, icons, catalogue).
void registerResources();

// Sets the application identity under which the settings are stored, the version, and the name the
// desktop shows after the file name in window titles.
void setApplicationIdentity(QCoreApplication& app);

// The language the user picked in the preferences, as a bare code ("ru"); empty while none is
// picked. What earlier versions stored on their own at the first start (the system's locale name
// then, such as "ru_RU" or "C") is no pick: the preferences only ever store a bare code.
QString chosenLanguage();

// The language the interface speaks: the picked one, else the system's at this start.
QString interfaceLanguage();

// Loads the catalogue for interfaceLanguage() from ":/translations" and installs it; false, with
// nothing installed, when none matches.
bool installCatalogue(QCoreApplication& app, QTranslator& translator);

// Loads the toolkit's own catalogue (file dialogs, standard buttons, edit menus) for the language
// of the program's installed catalogue and installs it; false, with nothing installed, when the
// interface is in the built-in English or the toolkit has no catalogue for that language.
bool installToolkitCatalogue(QCoreApplication& app, const QTranslator& programCatalogue,
                             QTranslator& translator);

// The program's catalogue and the toolkit's, installed together for the interface language; they
// must outlive every window.
struct Catalogues
{
    QTranslator program;
    QTranslator toolkit;
};
void installCatalogues(QCoreApplication& app, Catalogues& catalogues);

// Sets up the options --help and --version and the optional photo to open.
void describeCommandLine(QCommandLineParser& parser);

// The application style sheet from the resources; empty when it cannot be read.
QString readStyleSheet();
