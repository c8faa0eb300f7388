#pragma once

#include <QString>
#include <QStringList>

class QCommandLineParser;
class QCoreApplication;
class QTranslator;

// Start-up steps shared by the program and its tests.

// Registers the compiled-in resources (style sheet, icons, catalogue).
void registerResources();

// Sets the application identity under which the settings are stored, the version, and the name the
// desktop shows after the file name in window titles.
void setApplicationIdentity(QCoreApplication& app);

// Loads the catalogue for the stored interface language (the system's when none is stored) from
// ":/translations" and installs it; false, with nothing installed, when none matches.
bool installCatalogue(QCoreApplication& app, QTranslator& translator);

// Loads the toolkit's own catalogue (file dialogs, standard buttons, edit menus) for the language
// of the program's installed catalogue and installs it; false, with nothing installed, when the
// interface is in the built-in English or the toolkit has no catalogue for that language.
bool installToolkitCatalogue(QCoreApplication& app, const QTranslator& programCatalogue,
                             QTranslator& translator);

// Sets up the options --help and --version and the optional photo to open.
void describeCommandLine(QCommandLineParser& parser);

// The application style sheet from the resources; empty when it cannot be read.
QString readStyleSheet();
