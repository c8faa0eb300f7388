#pragma once

#include <QString>

// Every key of the per-user settings store (organisation "Kestrova", application "Quorvane"), so
// that each is spelled in one place. Each operation opens its own QSettings with these.
namespace SettingsKey {

inline const QString DefaultQuality = QStringLiteral("Settings/DefaultQuality");
inline const QString MarkerSize = QStringLiteral("Settings/MarkerSize");
inline const QString AutoAdjustMarkerSize = QStringLiteral("Settings/AutoAdjustMarkerSize");
// Whether the tools copy tone-matched donors and blend a replaced patch's edges (true), or the
// registered alternate's exact pixels.
inline const QString MatchTones = QStringLiteral("Settings/MatchTonesAndBlendEdges");
inline const QString Locale = QStringLiteral("Settings/Locale");
inline const QString ShowWelcomeScreen = QStringLiteral("Settings/ShowWelcomeScreen");
inline const QString ShowHelpBar = QStringLiteral("Settings/ShowHelpBar");
// The maker's web site, where the help and support pages lie.
inline const QString WebSite = QStringLiteral("Settings/WebSite");
// The largest photo the editor opens, in megapixels.
inline const QString MaxMegapixels = QStringLiteral("Settings/MaxMegapixels");
// The main window's size, position and maximised state when it was last closed (saveGeometry).
inline const QString WindowGeometry = QStringLiteral("Window/Geometry");
// The recent files, as "File1" to "File5" inside this group.
inline const QString RecentFileGroup = QStringLiteral("RecentFileList");

} // namespace SettingsKey
