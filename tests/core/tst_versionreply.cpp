// The first block of the sensor's version reply: version bytes and a build name that only
// matches the catalogue when its bytes are valid UTF-8.
#include "versionreply.h"

#include <QtTest>

class TestVersionReply : public QObject
{
    Q_OBJECT
private slots:
    void decode_data();
    void decode();
};

void TestVersionReply::decode_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");

    QTest::newRow("five letters") << QByteArray("\x02\x01\x00Kovra", 8)
                                  << QByteArray("\x02\x01\x00", 3) << "Kovra" << true;
    QTest::newRow("ends at NUL") << QByteArray("\x01\x02\x03Ko\0va", 8)
                                 << QByteArray("\x01\x02\x03", 3) << "Ko" << true;
    QTest::newRow("UTF-8") << QByteArray("\x01\x02\x03K\xc3\xb6v\0", 8)
                           << QByteArray("\x01\x02\x03", 3) << QString::fromUtf8("K\xc3\xb6v")
                           << true;
    QTest::newRow("short block, zero padded")
        << QByteArray("\x07", 1) << QByteArray("\x07\x00\x00", 3) << "" << true;
    // Every corrupt name would decode to the same replacement text: none may match.
    QTest::newRow("not UTF-8") << QByteArray("\x01\x02\x03\xff\xfe"
                                             "ab",
                                             8)
                               << QByteArray("\x01\x02\x03", 3)
                               << QString::fromUtf8("\xff\xfe"
                                                    "ab")
                               << false;
    QTest::newRow("sequence cut at the end")
        << QByteArray("\x01\x02\x03Kov\xc3\0", 8) << QByteArray("\x01\x02\x03", 3)
        << QString::fromUtf8("Kov\xc3") << false;
    // A byte order mark is part of the name, not a header to drop: "\uFEFFab" is not "ab".
    QTest::newRow("byte order mark kept")
        << QByteArray("\x02\x00\x00\xef\xbb\xbf"
                      "ab",
                      8)
        << QByteArray("\x02\x00\x00", 3) << QString(QChar(0xfeff)) + QStringLiteral("ab") << true;
}

void TestVersionReply::decode()
{
    QFETCH(QByteArray, block);
    QFETCH(QByteArray, version);
    QFETCH(QString, name);
    QFETCH(bool, valid);
    const VersionReply::Block1 decoded = VersionReply::decodeBlock1(
        reinterpret_cast<const unsigned char *>(block.constData()), block.size());
    QCOMPARE(decoded.fwVersion, version);
    QCOMPARE(decoded.buildName, name);
    QCOMPARE(decoded.buildNameValid, valid);
}

QTEST_APPLESS_MAIN(TestVersionReply)
#include "tst_versionreply.moc"
