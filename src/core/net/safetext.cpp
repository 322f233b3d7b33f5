#include "safetext.h"

#include <QRegularExpression>
#include <QStringList>

namespace SafeText {

namespace {
const QString hidden = QStringLiteral("\u2026");

// "key=value&flag" as "key=…&…": a part without "=" may be a bare token.
QString safeQuery(const QString &query)
{
    QStringList parts = query.split(QLatin1Char('&'));
    for (QString &part : parts) {
        if (part.isEmpty())
            continue;
        const int equals = part.indexOf(QLatin1Char('='));
        part = equals < 0 ? hidden : part.left(equals + 1) + hidden;
    }
    return parts.join(QLatin1Char('&'));
}
} // namespace

QString address(const QString &text)
{
    // A digest is no secret, and a malformed pin is worth seeing as it is.
    static const QRegularExpression pin(QStringLiteral("^sha256=[0-9A-Fa-f]*$"));
    QString rest = text;
    QString fragment;
    const int hash = rest.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        const QString value = rest.mid(hash + 1);
        // Any other fragment is nothing the program uses, and may hold anything.
        const bool shown = value.isEmpty() || pin.match(value).hasMatch();
        fragment = QLatin1Char('#') + (shown ? value : hidden);
        rest.truncate(hash);
    }
    QString query;
    const int question = rest.indexOf(QLatin1Char('?'));
    if (question >= 0) {
        query = QLatin1Char('?') + safeQuery(rest.mid(question + 1));
        rest.truncate(question);
    }
    // The authority runs from after "scheme://" (or the start of a bare host setting) to the
    // first slash (or backslash, which ends a Windows path's first part); its user info ends
    // at its last "@".
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    static const QRegularExpression authorityEnd(QStringLiteral("[/\\\\]"));
    const QRegularExpressionMatch match = scheme.match(rest);
    const int authority = match.hasMatch() ? match.capturedEnd() : 0;
    int end = rest.indexOf(authorityEnd, authority);
    if (end < 0)
        end = rest.size();
    const int at = end > authority ? rest.lastIndexOf(QLatin1Char('@'), end - 1) : -1;
    if (at >= authority)
        rest.remove(authority, at + 1 - authority);
    return rest + query + fragment;
}

QString address(const QUrl &url)
{
    return address(url.toString());
}

QString text(const QString &text)
{
    // Up to a blank, a quote or an angle bracket: what ends an address in a sentence or in
    // a quoted log value.
    static const QRegularExpression anyAddress(
        QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*://[^\\s\"'<>]*"));
    if (!text.contains(QLatin1String("://")))
        return text;
    QString result;
    int from = 0;
    QRegularExpressionMatchIterator it = anyAddress.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        result += text.midRef(from, match.capturedStart() - from);
        result += address(match.captured());
        from = match.capturedEnd();
    }
    result += text.midRef(from);
    return result;
}

} // namespace SafeText
