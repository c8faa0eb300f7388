#pragma once

#include <QString>

class QApplication;
class QTranslator;

// Start-up steps shared by the program and its tests.

// Registers the compiled-in resources (style sheet, icons, catalogue).
void registerResources();

// Sets the application identity under which the settings are stored.
void setApplicationIdentity(QApplication& app);

// Loads the catalogue for the stored interface language (the system's when none is stored) from
// ":/translations" and installs it; false, with nothing installed, when none matches.
bool installCatalogue(QApplication& app, QTranslator& translator);

// The application style sheet from the resources; empty when it cannot be read.
QString readStyleSheet();
