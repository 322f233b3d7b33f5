#include "buildcatalogue.h"

#include <QtTest>

class TestBuildCatalogue : public QObject
{
    Q_OBJECT
private slots:
    void parseLine_data();
    void parseLine();
    void parseWholeFile();
    void find_data();
    void find();
};

using Entry = QStringList;
Q_DECLARE_METATYPE(QVector<QStringList>)

void TestBuildCatalogue::parseLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<Entry>("entry");

    const QString app = QStringLiteral("https://fw.example/a.zip");
    const QString bl = QStringLiteral("https://fw.example/b.zip");
    QTest::newRow("two fields") << QByteArray("Kovra https://fw.example/a.zip\n")
                                << Entry{QStringLiteral("Kovra"), app};
    QTest::newRow("three fields, tabs")
        << QByteArray("Kovra\thttps://fw.example/a.zip\t\thttps://fw.example/b.zip\n")
        << Entry{QStringLiteral("Kovra"), app, bl};
    QTest::newRow("CR LF") << QByteArray("Kovra https://fw.example/a.zip\r\n")
                           << Entry{QStringLiteral("Kovra"), app};
    QTest::newRow("indented, trailing blanks")
        << QByteArray("   Kovra  https://fw.example/a.zip \f \n")
        << Entry{QStringLiteral("Kovra"), app};
    QTest::newRow("no line feed at end")
        << QByteArray("Kovra https://fw.example/a.zip") << Entry{QStringLiteral("Kovra"), app};
    QTest::newRow("comment") << QByteArray("# Kovra https://fw.example/a.zip\n") << Entry{};
    QTest::newRow("comment without blank") << QByteArray("#Kovra x\n") << Entry{};
    QTest::newRow("'#' after blanks is a name")
        << QByteArray("  #abc x\n") << Entry{QStringLiteral("#abc"), QStringLiteral("x")};
    QTest::newRow("empty") << QByteArray("\n") << Entry{};
    QTest::newRow("blanks only") << QByteArray(" \t \r\n") << Entry{};
    QTest::newRow("NUL ends the text") << QByteArray("Kovra https://fw.example/a.zip\0 junk\n", 38)
                                       << Entry{QStringLiteral("Kovra"), app};
    QTest::newRow("NUL first") << QByteArray("\0Kovra x\n", 9) << Entry{};
    QTest::newRow("UTF-8 name") << QByteArray("K\xc3\xb6vra x\n")
                                << Entry{QStringLiteral("K\u00f6vra"), QStringLiteral("x")};
    QTest::newRow("one field") << QByteArray("Kovra\n") << Entry{QStringLiteral("Kovra")};
    QTest::newRow("four fields") << QByteArray("Kovra a b c\n")
                                 << Entry{QStringLiteral("Kovra"), QStringLiteral("a"),
                                          QStringLiteral("b"), QStringLiteral("c")};
}

void TestBuildCatalogue::parseLine()
{
    QFETCH(QByteArray, line);
    QFETCH(Entry, entry);
    QCOMPARE(BuildCatalogue::parseLine(line), entry);
}

void TestBuildCatalogue::parseWholeFile()
{
    const QByteArray file(
        "# builds\n"
        "\n"
        "Kovra https://fw.example/kovra-app.zip https://fw.example/kovra-bl.zip\r\n"
        "   Tarn https://fw.example/tarn-app.zip\n"
        " \t\n"
        "  #abc x\n"
        "Last https://fw.example/last.zip");
    const QVector<QStringList> expected{
        {QStringLiteral("Kovra"), QStringLiteral("https://fw.example/kovra-app.zip"),
         QStringLiteral("https://fw.example/kovra-bl.zip")},
        {QStringLiteral("Tarn"), QStringLiteral("https://fw.example/tarn-app.zip")},
        {QStringLiteral("#abc"), QStringLiteral("x")},
        {QStringLiteral("Last"), QStringLiteral("https://fw.example/last.zip")},
    };
    QCOMPARE(BuildCatalogue::parse(file), expected);
    QVERIFY(BuildCatalogue::parse(QByteArray()).isEmpty());
}

void TestBuildCatalogue::find_data()
{
    QTest::addColumn<QByteArray>("catalogue");
    QTest::addColumn<QString>("buildName");
    QTest::addColumn<Entry>("match"); // empty: no match
    QTest::addColumn<bool>("bootloader");

    const QByteArray cat("KOVRA app-upper bl-upper\n"
                         "kovra app-second\n"
                         "tarn app-tarn\n"
                         "Solo\n"
                         "Solo app-solo\n"
                         "Quad app-quad bl-quad extra\n"
                         "Kr\xc3\x96n app-kroen\n");
    QTest::newRow("capitals in catalogue")
        << cat << QStringLiteral("kovra")
        << Entry{QStringLiteral("KOVRA"), QStringLiteral("app-upper"), QStringLiteral("bl-upper")}
        << true;
    QTest::newRow("capitals from sensor")
        << cat << QStringLiteral("TARN")
        << Entry{QStringLiteral("tarn"), QStringLiteral("app-tarn")} << false;
    QTest::newRow("one-field entry never matches")
        << cat << QStringLiteral("Solo")
        << Entry{QStringLiteral("Solo"), QStringLiteral("app-solo")} << false;
    QTest::newRow("four fields: application only")
        << cat << QStringLiteral("quad")
        << Entry{QStringLiteral("Quad"), QStringLiteral("app-quad"), QStringLiteral("bl-quad"),
                 QStringLiteral("extra")}
        << false;
    QTest::newRow("non-ASCII case folding")
        << cat << QStringLiteral("kr\u00f6n")
        << Entry{QStringLiteral("Kr\u00d6n"), QStringLiteral("app-kroen")} << false;
    QTest::newRow("unknown") << cat << QStringLiteral("Nope") << Entry{} << false;
    QTest::newRow("prefix is no match") << cat << QStringLiteral("kov") << Entry{} << false;
    QTest::newRow("empty name") << cat << QString() << Entry{} << false;
    QTest::newRow("empty catalogue") << QByteArray() << QStringLiteral("Kovra") << Entry{} << false;
}

void TestBuildCatalogue::find()
{
    QFETCH(QByteArray, catalogue);
    QFETCH(QString, buildName);
    QFETCH(Entry, match);
    QFETCH(bool, bootloader);

    const QVector<QStringList> entries = BuildCatalogue::parse(catalogue);
    const QStringList *found = BuildCatalogue::find(entries, buildName);
    if (match.isEmpty()) {
        QVERIFY(!found);
        return;
    }
    QVERIFY(found);
    QCOMPARE(*found, match);
    QCOMPARE(BuildCatalogue::hasBootloader(*found), bootloader);
}

QTEST_GUILESS_MAIN(TestBuildCatalogue)
#include "tst_buildcatalogue.moc"
