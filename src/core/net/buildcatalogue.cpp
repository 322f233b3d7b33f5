#include "buildcatalogue.h"

#include "safetext.h"

#include <QBuffer>
#include <QRegularExpression>

namespace BuildCatalogue {

QStringList parseLine(const QByteArray &line)
{
    // A NUL ends the line's text.
    const int nul = line.indexOf('\0');
    const QString text = QString::fromUtf8(nul < 0 ? line : line.left(nul));
    // Only the very first character makes a comment.
    if (text.isEmpty() || text.startsWith(QLatin1Char('#')))
        return {};
    static const QRegularExpression separators(QStringLiteral("[ \n\t\r\f]+"));
    return text.split(separators, Qt::SkipEmptyParts);
}

QVector<QStringList> parse(QIODevice &device)
{
    QVector<QStringList> entries;
    while (!device.atEnd()) {
        const QStringList entry = parseLine(device.readLine());
        if (!entry.isEmpty())
            entries.append(entry);
    }
    return entries;
}

QVector<QStringList> parse(const QByteArray &text)
{
    QByteArray copy = text;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return parse(buffer);
}

const QStringList *find(const QVector<QStringList> &catalogue, const QString &buildName)
{
    const QString wanted = buildName.toLower();
    for (const QStringList &entry : catalogue) {
        // An entry without a package address can never be used.
        if (entry.size() >= 2 && entry.first().toLower() == wanted)
            return &entry;
    }
    return nullptr;
}

const QStringList *find(const QVector<QStringList> &catalogue, const QString &buildName,
                        bool nameValid)
{
    return nameValid ? find(catalogue, buildName) : nullptr;
}

PackageAddress packageAddress(const QString &field)
{
    static const QRegularExpression pin(QStringLiteral("#sha256=([0-9A-Fa-f]{64})$"));
    const QRegularExpressionMatch match = pin.match(field);
    if (!match.hasMatch())
        return {QUrl(field, QUrl::TolerantMode), QByteArray()};
    return {QUrl(field.left(match.capturedStart()), QUrl::TolerantMode),
            match.captured(1).toLatin1().toLower()};
}

QVector<QStringList> forLog(const QVector<QStringList> &catalogue)
{
    QVector<QStringList> shown = catalogue;
    for (QStringList &entry : shown) {
        // Field 0 is the build name; the others are addresses.
        for (int i = 1; i < entry.size(); ++i)
            entry[i] = SafeText::address(entry.at(i));
    }
    return shown;
}

} // namespace BuildCatalogue
