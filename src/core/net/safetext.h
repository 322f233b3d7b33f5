#pragma once

#include <QString>
#include <QUrl>

// Addresses as the log, error texts, dialogs and the diagnostics report may show them: no
// user name or password, no query value (tokens and signatures travel there); the keys, the
// path and a #sha256= pin stay, since they are what a support request needs.
namespace SafeText {

// One address or host setting ("user:pw@host:8443", "https://u@h/p?token=x#sha256=...").
// Works on the text as written, so an address the URL parser rejects is made safe too.
QString address(const QString &text);
QString address(const QUrl &url);
// Free text: every "scheme://..." in it made safe as by address().
QString text(const QString &text);

} // namespace SafeText
