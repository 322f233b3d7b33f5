// BuildCatalogue::parse and ::find against a small reference model of the catalogue's line
// format. Any difference aborts.
#include "buildcatalogue.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool isSeparator(char c)
{
    return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f';
}

const char BOM[] = "\xEF\xBB\xBF";

// UTF-8 to text, with U+FFFD for each byte that is not UTF-8 (as Qt replaces them), and
// a byte order mark kept as the character U+FEFF: Qt's decoder would drop a leading one.
QString decode(const char *bytes, int size)
{
    QString text;
    while (size >= 3 && std::memcmp(bytes, BOM, 3) == 0) {
        text += QChar(0xFEFF);
        bytes += 3;
        size -= 3;
    }
    return text + QString::fromUtf8(bytes, size);
}

// One line (its bytes up to and including the LF) as the model reads it. Splits the raw
// bytes first and decodes each part on its own: the separators are ASCII, so a decoder
// that is right can never join or move them.
QStringList modelLine(const QByteArray &line)
{
    const int nul = line.indexOf('\0');
    QByteArray text = nul < 0 ? line : line.left(nul);
    // Each line is decoded on its own, and Qt's decoder drops a byte order mark at the
    // start of what it decodes: a line's leading BOM is not part of its text.
    if (text.startsWith(BOM))
        text.remove(0, 3);
    if (text.isEmpty() || text.at(0) == '#')
        return {};
    QStringList parts;
    int i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSeparator(text.at(i)))
            ++i;
        const int start = i;
        while (i < text.size() && !isSeparator(text.at(i)))
            ++i;
        if (i > start)
            parts.append(decode(text.constData() + start, i - start));
    }
    return parts;
}

QVector<QByteArray> modelLines(const QByteArray &data)
{
    QVector<QByteArray> lines;
    int i = 0;
    while (i < data.size()) {
        const int lf = data.indexOf('\n', i);
        const int end = lf < 0 ? data.size() : lf + 1;
        lines.append(data.mid(i, end - i));
        i = end;
    }
    return lines;
}

int modelFind(const QVector<QStringList> &catalogue, const QString &name)
{
    for (int i = 0; i < catalogue.size(); ++i) {
        if (catalogue[i].size() >= 2 && catalogue[i][0].toLower() == name.toLower())
            return i;
    }
    return -1;
}

[[noreturn]] void fail(const char *what, const QByteArray &detail)
{
    std::fprintf(stderr, "fuzz_catalogue: %s: %s\n", what, detail.toHex(' ').constData());
    std::abort();
}

QByteArray show(const QVector<QStringList> &catalogue)
{
    QByteArray out;
    for (const QStringList &entry : catalogue)
        out += entry.join(QLatin1Char('|')).toUtf8() + '\n';
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));

    QVector<QStringList> expected;
    for (const QByteArray &line : modelLines(bytes)) {
        const QStringList entry = modelLine(line);
        if (BuildCatalogue::parseLine(line) != entry)
            fail("parseLine differs on line", line);
        if (!entry.isEmpty())
            expected.append(entry);
    }

    // Reads through a QBuffer, as the product reads its file.
    const QVector<QStringList> parsed = BuildCatalogue::parse(bytes);
    if (parsed != expected)
        fail("parse differs", show(parsed) + "--\n" + show(expected));

    // Names to look up: the first entries' names as written and in both cases (each lookup
    // walks the catalogue, so not all of them), and the input's last few bytes as a name
    // that need not be in the catalogue at all.
    QStringList names;
    for (int i = 0; i < expected.size() && i < 4; ++i) {
        const QString &name = expected[i][0];
        names << name << name.toUpper() << name.toLower();
    }
    names << QString::fromUtf8(bytes.right(5)) << QString();
    for (const QString &name : names) {
        const QStringList *found = BuildCatalogue::find(parsed, name);
        const int want = modelFind(expected, name);
        const int got = found ? int(found - parsed.constData()) : -1;
        if (found && (got < 0 || got >= parsed.size()))
            fail("find returned a pointer outside the catalogue", name.toUtf8());
        if (got != want)
            fail("find differs for name", name.toUtf8());
    }
    return 0;
}
