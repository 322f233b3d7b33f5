#include "buildcatalogue.h"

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

} // namespace BuildCatalogue
