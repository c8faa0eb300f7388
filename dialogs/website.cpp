#include "dialogs/website.h"

#include <QSettings>

namespace {
const QString defaultWebSite = QStringLiteral("https://quorvane.example/");
}

QUrl websitePage(const QString& pageAndQuery)
{
    const QSettings settings;
    QString base = settings.value(QStringLiteral("Settings/WebSite"), defaultWebSite).toString().trimmed();
    if (base.isEmpty())
        base = defaultWebSite;
    // Pages lie inside the site's folder; without the final slash its last segment would be replaced.
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return QUrl(base).resolved(QUrl(pageAndQuery));
}
