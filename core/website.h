#pragma once

#include <QString>
#include <QUrl>

// The maker's web site is one setting, "Settings/WebSite"; every page the program opens lies
// under it. pageAndQuery is relative to the site, e.g. "support.html" or "tutorials.html#quorvane".
// A stored site that is not an http or https address with a host is replaced by the built-in one.
QUrl websitePage(const QString& pageAndQuery);

// websitePage's address as it may stand between single quotes in an attribute of rich text, such
// as a link's href. Qt decodes no entities there and ends the value at the first quote, so the
// address goes fully percent-encoded, quote included: the stored site can neither end the
// attribute nor add markup, and the browser receives the same address.
QString websitePageAttribute(const QString& pageAndQuery);
