#pragma once

#include <QString>
#include <QUrl>

// The maker's web site is one setting, "Settings/WebSite"; every page the program opens lies
// under it. pageAndQuery is relative to the site, e.g. "support.html" or "tutorials.html#quorvane".
QUrl websitePage(const QString& pageAndQuery);
