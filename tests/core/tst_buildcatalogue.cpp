#include "buildcatalogue.h"
#include "versionreply.h"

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
    void corruptNamesMatchNothing_data();
    void corruptNamesMatchNothing();
    void packageAddress_data();
    void packageAddress();
    void forLog_data();
    void forLog();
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

void TestBuildCatalogue::corruptNamesMatchNothing_data()
{
    QTest::addColumn<QByteArray>("reply"); // the version reply's first block
    QTest::addColumn<bool>("matches");

    QTest::newRow("0xff") << QByteArray("\x01\x02\x03\xff\0\0\0\0", 8) << false;
    QTest::newRow("0xfe") << QByteArray("\x01\x02\x03\xfe\0\0\0\0", 8) << false;
    QTest::newRow("lone lead byte") << QByteArray("\x01\x02\x03\xc3\0\0\0\0", 8) << false;
    // The character itself, sent as valid UTF-8, is a name like any other.
    QTest::newRow("U+FFFD, valid") << QByteArray("\x01\x02\x03\xef\xbf\xbd\0\0", 8) << true;
}

// Every corrupt name decodes to the same replacement text, which a catalogue line with bad
// bytes carries too; none of them may pick that entry.
void TestBuildCatalogue::corruptNamesMatchNothing()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, matches);
    const QVector<QStringList> catalogue =
        BuildCatalogue::parse(QByteArray("\xff app-for-bad-bytes\n"
                                         "Kovra app-kovra\n"));
    QCOMPARE(catalogue.first().first(), QString(QChar::ReplacementCharacter));

    const VersionReply::Block1 block = VersionReply::decodeBlock1(
        reinterpret_cast<const unsigned char *>(reply.constData()), reply.size());
    QCOMPARE(block.buildName, QString(QChar::ReplacementCharacter));
    const QStringList *found =
        BuildCatalogue::find(catalogue, block.buildName, block.buildNameValid);
    QCOMPARE(found != nullptr, matches);

    const VersionReply::Block1 kovra =
        VersionReply::decodeBlock1(reinterpret_cast<const unsigned char *>("\x01\x02\x03Kovra"), 8);
    QVERIFY(BuildCatalogue::find(catalogue, kovra.buildName, kovra.buildNameValid));
}

void TestBuildCatalogue::packageAddress_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("sha256");

    const QString digest = QStringLiteral("0123456789abcdef").repeated(4);
    const QString base = QStringLiteral("https://fw.example/files/app.zip");
    QTest::newRow("no fragment") << base << base << QByteArray();
    QTest::newRow("pin") << base + "#sha256=" + digest << base << digest.toLatin1();
    QTest::newRow("pin in capitals")
        << base + "#sha256=" + digest.toUpper() << base << digest.toLatin1();
    QTest::newRow("pin after a query")
        << base + "?v=2#sha256=" + digest << base + "?v=2" << digest.toLatin1();
    QTest::newRow("63 digits") << base + "#sha256=" + digest.left(63)
                               << base + "#sha256=" + digest.left(63) << QByteArray();
    QTest::newRow("65 digits") << base + "#sha256=" + digest + "0"
                               << base + "#sha256=" + digest + "0" << QByteArray();
    QTest::newRow("not hex") << base + "#sha256=" + digest.left(63) + "g"
                             << base + "#sha256=" + digest.left(63) + "g" << QByteArray();
    QTest::newRow("other algorithm")
        << base + "#md5=" + digest << base + "#md5=" + digest << QByteArray();
    QTest::newRow("other fragment") << base + "#v2" << base + "#v2" << QByteArray();
    QTest::newRow("plain http pinned") << "http://fw.example/app.zip#sha256=" + digest
                                       << "http://fw.example/app.zip" << digest.toLatin1();
}

void TestBuildCatalogue::packageAddress()
{
    QFETCH(QString, field);
    QFETCH(QString, url);
    QFETCH(QByteArray, sha256);

    const BuildCatalogue::PackageAddress address = BuildCatalogue::packageAddress(field);
    QCOMPARE(address.url.toString(), url);
    QCOMPARE(address.sha256, sha256);
}

void TestBuildCatalogue::forLog_data()
{
    QTest::addColumn<QByteArray>("catalogue");
    QTest::addColumn<QVector<QStringList>>("shown");

    QTest::newRow("user and password in both addresses")
        << QByteArray("Kovra https://alice:s3cr3t@fw.example/a.zip "
                      "https://bob@fw.example/b.zip#sha256=00\n")
        << QVector<QStringList>{
               {"Kovra", "https://fw.example/a.zip", "https://fw.example/b.zip#sha256=00"}};
    QTest::newRow("'@' in the password")
        << QByteArray("Kovra https://alice:p@ss@fw.example/a.zip\n")
        << QVector<QStringList>{{"Kovra", "https://fw.example/a.zip"}};
    QTest::newRow("not a valid address")
        << QByteArray("Kovra https://alice:s3cr3t@fw.exa%mple/a.zip\n")
        << QVector<QStringList>{{"Kovra", "https://fw.exa%mple/a.zip"}};
    // an "@" in the query is no user info; the query's values are hidden all the same
    QTest::newRow("without credentials, as written")
        << QByteArray("a@b HTTPS://Fw.Example/A.zip?mail=x@y https://fw.example/?x=@\n")
        << QVector<QStringList>{
               {"a@b", "HTTPS://Fw.Example/A.zip?mail=\u2026", "https://fw.example/?x=\u2026"}};
    QTest::newRow("token in the query, pin kept")
        << QByteArray("Kovra https://fw.example/a.zip?token=T0K&sig=S1G#sha256=00\n")
        << QVector<QStringList>{
               {"Kovra", "https://fw.example/a.zip?token=\u2026&sig=\u2026#sha256=00"}};
    QTest::newRow("one-field entry")
        << QByteArray("alice@host\n") << QVector<QStringList>{{"alice@host"}};
}

void TestBuildCatalogue::forLog()
{
    QFETCH(QByteArray, catalogue);
    QFETCH(QVector<QStringList>, shown);
    QCOMPARE(BuildCatalogue::forLog(BuildCatalogue::parse(catalogue)), shown);
}

QTEST_GUILESS_MAIN(TestBuildCatalogue)
#include "tst_buildcatalogue.moc"
