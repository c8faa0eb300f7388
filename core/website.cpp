#include "core/website.h"

#include "core/settingskeys.h"

#include <QSettings>

namespace {
const QString DefaultWebSite = QStringLiteral("https://quorvane.example/");
}

QUrl websitePage(const QString& pageAndQuery)
{
    const QSettings settings;
    QString base = settings.value(SettingsKey::WebSite, DefaultWebSite).toString().trimmed();
    // The browser is handed whatever the address names; only a web site is one. A stored
    // javascript: or file: address, or anything without a host, gives way to the built-in one.
    const QUrl stored(base);
    const bool web =
        stored.scheme() == QLatin1String("http") || stored.scheme() == QLatin1String("https");
    if (base.isEmpty() || !stored.isValid() || !web || stored.host().isEmpty())
        base = DefaultWebSite;
    // Pages lie inside the site's folder; without the final slash its last segment would be
    // replaced.
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return QUrl(base).resolved(QUrl(pageAndQuery));
}

QString websitePageAttribute(const QString& pageAndQuery)
{
    return websitePage(pageAndQuery)
        .toString(QUrl::FullyEncoded)
        .replace(QLatin1Char('\''), QStringLiteral("%27"));
}
