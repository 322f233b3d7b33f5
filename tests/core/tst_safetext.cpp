#include "safetext.h"

#include <QtTest>

// What a user or a support request reads in place of an address: who the server is and
// which file, never a user name, a password or a query value.
class SafeTextTest : public QObject
{
    Q_OBJECT

private slots:
    void address_data();
    void address();
    void text_data();
    void text();
};

void SafeTextTest::address_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("shown");
    const QString h = QStringLiteral("\u2026");
    QTest::newRow("plain address") << "https://fw.example/files/app.zip"
                                   << "https://fw.example/files/app.zip";
    QTest::newRow("host setting") << "fw.example:8443"
                                  << "fw.example:8443";
    QTest::newRow("host setting with user and password") << "admin:secret@fw.example:8443"
                                                         << "fw.example:8443";
    QTest::newRow("user and password") << "https://admin:secret@fw.example:8443/a.zip"
                                       << "https://fw.example:8443/a.zip";
    QTest::newRow("user only") << "https://admin@fw.example/a.zip"
                               << "https://fw.example/a.zip";
    // the user info ends at the authority's last "@"
    QTest::newRow("@ in the password") << "https://admin:se@cret@fw.example/a.zip"
                                       << "https://fw.example/a.zip";
    QTest::newRow("@ in the path stays") << "https://fw.example/builds/@latest/a.zip"
                                         << "https://fw.example/builds/@latest/a.zip";
    QTest::newRow("query values") << "https://fw.example/a.zip?token=T0K&sig=S1G"
                                  << "https://fw.example/a.zip?token=" + h + "&sig=" + h;
    QTest::newRow("bare query token") << "https://fw.example/a.zip?T0K"
                                      << "https://fw.example/a.zip?" + h;
    QTest::newRow("empty query parts") << "https://fw.example/a.zip?&x=1&"
                                       << "https://fw.example/a.zip?&x=" + h + "&";
    QTest::newRow("pin kept") << "https://fw.example/a.zip?token=T#sha256=00FFab"
                              << "https://fw.example/a.zip?token=" + h + "#sha256=00FFab";
    QTest::newRow("other fragment hidden") << "https://fw.example/a.zip#key=K3Y"
                                           << "https://fw.example/a.zip#" + h;
    QTest::newRow("everything") << "http://u:p@fw.example/a.zip?token=T#sha256=00"
                                << "http://fw.example/a.zip?token=" + h + "#sha256=00";
    // the text as written, also where the URL parser gives up
    QTest::newRow("not a valid URL") << "https://u:p@fw example/a b.zip?token=T"
                                     << "https://fw example/a b.zip?token=" + h;
    QTest::newRow("local path") << "/home/user/dl/app.zip"
                                << "/home/user/dl/app.zip";
    QTest::newRow("Windows path") << "C:\\Users\\me@corp\\dl\\app.zip"
                                  << "C:\\Users\\me@corp\\dl\\app.zip";
    QTest::newRow("empty") << ""
                           << "";
}

void SafeTextTest::address()
{
    QFETCH(QString, given);
    QFETCH(QString, shown);
    QCOMPARE(SafeText::address(given), shown);
    const QUrl url(given);
    if (url.isValid() && !url.scheme().isEmpty() && given.contains(QLatin1String("://")))
        QCOMPARE(SafeText::address(url), shown);
}

// Error texts and log lines: every address in them, quoted or in a sentence.
void SafeTextTest::text_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("shown");
    const QString h = QStringLiteral("\u2026");
    QTest::newRow("no address") << "Update pod"
                                << "Update pod";
    QTest::newRow("network error")
        << "Error transferring https://admin:secret@fw.example/a.zip?token=T - server "
           "replied: Not Found"
        << "Error transferring https://fw.example/a.zip?token=" + h +
               " - server replied: Not Found";
    QTest::newRow("quoted, two addresses")
        << "(\"pod https://u:p@fw.example/a.zip?sig=S\", \"https://v:q@fw.example/b.zip\")"
        << "(\"pod https://fw.example/a.zip?sig=" + h + "\", \"https://fw.example/b.zip\")";
    QTest::newRow("in angle brackets") << "see <https://u:p@fw.example/>."
                                       << "see <https://fw.example/>.";
}

void SafeTextTest::text()
{
    QFETCH(QString, given);
    QFETCH(QString, shown);
    QCOMPARE(SafeText::text(given), shown);
}

QTEST_GUILESS_MAIN(SafeTextTest)

#include "tst_safetext.moc"
