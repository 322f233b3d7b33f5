// Every result code of a run has an exit code of its own kind, and the README's table of exit
// codes names each result code in the row of the code it gets: scripts read that table.

#include "errorcodes.h"
#include "exitcodes.h"

#include <QFile>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QtTest>

class TstCliExit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyResultCode_data();
    void everyResultCode();

private:
    QHash<QString, int> m_readmeRows; // result code name -> exit code, from the README
};

void TstCliExit::initTestCase()
{
    QFile readme(qEnvironmentVariable("ORVIK_README"));
    QVERIFY2(readme.open(QIODevice::ReadOnly), qPrintable(readme.fileName()));
    const QString text = QString::fromUtf8(readme.readAll());
    const int start = text.indexOf(QStringLiteral("| Exit | Meaning | Result codes |"));
    QVERIFY2(start >= 0, "no table of exit codes in the README");
    const QStringList lines = text.mid(start).split(QLatin1Char('\n'));
    const QRegularExpression row(QStringLiteral("^\\| (\\d+) \\|.*\\|(.*)\\|$"));
    const QRegularExpression name(QStringLiteral("`([A-Z_]+)`"));
    for (const QString &line : lines.mid(2)) {
        const QRegularExpressionMatch match = row.match(line);
        if (!match.hasMatch())
            break;
        auto names = name.globalMatch(match.captured(2));
        while (names.hasNext()) {
            const QString code = names.next().captured(1);
            QVERIFY2(!m_readmeRows.contains(code), qPrintable(code + " is in two rows"));
            m_readmeRows.insert(code, match.captured(1).toInt());
        }
    }
    QVERIFY(!m_readmeRows.isEmpty());
}

void TstCliExit::everyResultCode_data()
{
    QTest::addColumn<int>("code");
    const QMetaEnum codes = QMetaEnum::fromType<UpdaterNs::ErrorCodes>();
    for (int i = 0; i < codes.keyCount(); ++i)
        QTest::newRow(codes.key(i)) << codes.value(i);
}

void TstCliExit::everyResultCode()
{
    QFETCH(int, code);
    const int exitCode = CliExit::forResult(code);
    // FAILED is for the program itself; USAGE, REFUSED_BY_USER and INTERRUPTED are no run's.
    QVERIFY(exitCode != CliExit::FAILED && exitCode != CliExit::USAGE &&
            exitCode != CliExit::REFUSED_BY_USER && exitCode != CliExit::INTERRUPTED);
    const QString name = CliExit::resultName(code);
    QVERIFY2(m_readmeRows.contains(name), qPrintable(name + " is not in the README's table"));
    QCOMPARE(m_readmeRows.value(name), exitCode);
}

QTEST_GUILESS_MAIN(TstCliExit)
#include "tst_cliexit.moc"
