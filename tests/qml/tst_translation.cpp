/*
 * Shows the window and its dialogs with the German translation installed and fails on texts that
 * still hold an English source text. readTs loads the .ts file into m_messages; windowTexts and
 * dialogTexts drive the window through the fake updater and gather what it shows in m_seen, by way
 * of see, seeItem and seeDialog; untranslated then matches the two lists. Two more tests check the
 * .ts file itself, for gaps and against the sources. All tests share one window and one fake, so
 * state set in one step lasts into the next.
 */
#include "appsetup.h"
#include "errorcodes.h"
#include "fakeupdater.h"

#include <QFile>
#include <QGuiApplication>
#include <QLocale>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlListReference>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QXmlStreamReader>
#include <QtTest>

#include <QMetaEnum>

// The real window in German: every text it can show comes from the translation, and the
// translation covers every text of the sources.
namespace {

struct Message
{
    QString source;
    QString translation;
    QString type; // "unfinished", "vanished", "obsolete" or empty
};

// Fills one Message between the start and end tag of each message element. *error is written only
// on failure, so the caller passes an empty string and checks it afterwards; messages read before
// an XML error are still returned.
QVector<Message> readTs(const QString &path, QString *error)
{
    QVector<Message> messages;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return messages;
    }
    QXmlStreamReader xml(&file);
    Message current;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == QLatin1String("message")) {
                // Starting afresh keeps a message without a translation element from taking over
                // the previous one's text.
                current = Message();
            } else if (xml.name() == QLatin1String("source")) {
                current.source = xml.readElementText();
            } else if (xml.name() == QLatin1String("translation")) {
                // The attribute has to be read first, because readElementText moves the reader on
                // to the end tag. It also raises an error on a nested element, so a plural entry
                // with its numerusform children would fail the read.
                current.type = xml.attributes().value(QLatin1String("type")).toString();
                current.translation = xml.readElementText();
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("message")) {
            messages.append(current);
        }
    }
    if (xml.hasError())
        *error = xml.errorString();
    return messages;
}

// What a user reads: rich text without its markup, menu texts without the mnemonic mark.
QString shown(const QString &text)
{
    QString plain = text;
    // untranslated passes both the seen text and the source text through here, so that the two are
    // compared in the same form.
    if (Qt::mightBeRichText(plain)) {
        QTextDocument document;
        document.setHtml(plain);
        plain = document.toPlainText();
    }
    // The mark goes only where a non-space follows: "&File" becomes "File", "A & B" stays as it
    // is, and the escaped "A && B" loses its first sign and reads "A & B".
    return plain.remove(QRegularExpression(QStringLiteral("&(?=\\S)")));
}

} // namespace

class TranslationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void translationComplete();
    void translationMatchesSources();
    void windowTexts();
    void dialogTexts();
    void cleanupTestCase();

private:
    // Records one text the window shows; `where` names it in a failure.
    void see(const QString &where, const QString &text);
    void seeItem(const QString &where, QQuickItem *item);
    void seeDialog(const char *name);
    QObject *find(const char *name) const;
    // English texts found among the ones seen, with where they were seen.
    QStringList untranslated() const;

    QVector<Message> m_messages;
    // QML gets a plain pointer to this member, which stays valid because cleanupTestCase deletes
    // the engine before the test object goes.
    FakeUpdater m_updater;
    QQmlApplicationEngine *m_engine = nullptr;
    // Belongs to the engine, which deletes its root objects when it is destroyed.
    QQuickWindow *m_window = nullptr;
    // Pairs of place and text, in the order seen. Each test that gathers texts clears the list
    // first.
    QVector<QPair<QString, QString>> m_seen;
};

void TranslationTest::initTestCase()
{
    QString error;
    m_messages = readTs(QStringLiteral(ORVIK_TS_DE), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(!m_messages.isEmpty());

    AppSetup::setApplicationInfo();
    // The translator must be in place before main.qml loads, since texts already evaluated do not
    // change by themselves when one is installed later.
    QVERIFY2(AppSetup::installTranslations(QLocale(QLocale::German, QLocale::Germany)),
             "no German translation under :/i18n");

    // USB missing, so the start-up dialog shows too.
    m_updater.setProperty("usbAvailable", false);
    m_updater.setProperty("usbInitError", QStringLiteral("LIBUSB_ERROR_NOT_SUPPORTED"));

    qRegisterMetaType<UpdaterNs::ErrorCodes>();
    AppSetup::registerResultCodes();
    AppSetup::registerUiTypes();
    m_engine = new QQmlApplicationEngine;
    m_engine->rootContext()->setContextProperty(QStringLiteral("updater"), &m_updater);
    m_engine->load(QUrl(QStringLiteral("qrc:/main.qml")));
    QCOMPARE(m_engine->rootObjects().size(), 1);
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
    QVERIFY(m_window);
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    // Waits until the dialog object exists; dialogTexts reads its texts later, while it is still
    // open.
    QTRY_VERIFY(find("errorDialog"));
}

void TranslationTest::cleanupTestCase()
{
    delete m_engine;
}

void TranslationTest::translationComplete()
{
    QStringList unfinished;
    for (const Message &message : m_messages) {
        // A finished entry has no type attribute, so any type counts as a gap, even when the entry
        // already has some text.
        if (!message.type.isEmpty() || message.translation.isEmpty())
            unfinished << message.source;
    }
    QVERIFY2(unfinished.isEmpty(), qPrintable(unfinished.join(QStringLiteral(" | "))));
}

// lupdate over today's sources finds nothing new and nothing gone.
void TranslationTest::translationMatchesSources()
{
    // lupdate rewrites the .ts file it is given, so it works on a copy and the file in the source
    // tree stays untouched.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString copy = dir.filePath(QStringLiteral("copy.ts"));
    QVERIFY(QFile::copy(QStringLiteral(ORVIK_TS_DE), copy));
    QProcess lupdate;
    QStringList arguments = {QStringLiteral("-silent"), QStringLiteral("-locations"),
                             QStringLiteral("none")};
    // The sources come as one string, so "a|b" becomes the two arguments a and b.
    arguments << QStringLiteral(ORVIK_TR_SOURCES).split(QLatin1Char('|'));
    arguments << QStringLiteral("-ts") << copy;
    lupdate.start(QStringLiteral(ORVIK_LUPDATE), arguments);
    // This is also false when the program could not be started, and errorString then tells why.
    // The limit is two minutes.
    QVERIFY2(lupdate.waitForFinished(120000), qPrintable(lupdate.errorString()));
    // Checked ahead of the exit code, which means nothing after a crash.
    QCOMPARE(lupdate.exitStatus(), QProcess::NormalExit);
    QVERIFY2(lupdate.exitCode() == 0, lupdate.readAllStandardError().constData());

    QString error;
    const QVector<Message> refreshed = readTs(copy, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QStringList drift;
    // lupdate marks a text new to the sources as unfinished and one it no longer finds there as
    // vanished or obsolete, so an entry without a type is the only one that passes.
    for (const Message &message : refreshed) {
        if (message.type == QLatin1String("unfinished"))
            drift << QStringLiteral("not translated: ") + message.source;
        else if (!message.type.isEmpty())
            drift << QStringLiteral("no longer in the sources: ") + message.source;
    }
    QVERIFY2(drift.isEmpty(), qPrintable(drift.join(QStringLiteral(" | "))));
}

void TranslationTest::windowTexts()
{
    m_seen.clear();
    see(QStringLiteral("window title"), m_window->title());
    QCOMPARE(m_window->title(),
             QStringLiteral("Orvik-Updater v") + QCoreApplication::applicationVersion());

    // Everything in the window's item tree, the menu bar included.
    seeItem(QStringLiteral("window"), m_window->contentItem());

    // The menus' items, which live outside the tree until a menu opens.
    auto *menuBar = m_window->property("menuBar").value<QObject *>();
    QVERIFY(menuBar);
    QQmlListReference menus(menuBar, "menus");
    // A menu added to the bar or taken from it needs this number changed.
    QCOMPARE(menus.count(), 3);
    for (int m = 0; m < menus.count(); ++m) {
        QObject *menu = menus.at(m);
        QVERIFY(menu);
        see(QStringLiteral("menu %1").arg(m), menu->property("title").toString());
        const int itemCount = menu->property("count").toInt();
        QVERIFY(itemCount > 0);
        for (int i = 0; i < itemCount; ++i) {
            QQuickItem *item = nullptr;
            QVERIFY(QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem *, item),
                                              Q_ARG(int, i)));
            seeItem(QStringLiteral("menu %1 item %2").arg(m).arg(i), item);
        }
    }

    // The notice under the logo in every phase, and the lamp in both states.
    QObject *screen = find("mainWindow");
    QVERIFY(screen);
    // The longer German words still fit the button.
    auto *button = screen->property("buttonUpdate").value<QQuickItem *>();
    auto *label = button->property("contentItem").value<QQuickItem *>();
    // contentWidth is what the text needs and width what the label has. Half a pixel over is
    // allowed: 60.4 in a label of 60 passes, 60.6 fails.
    QVERIFY2(label->property("contentWidth").toReal() <= label->width() + 0.5,
             qPrintable(QStringLiteral("%1 in %2")
                            .arg(label->property("contentWidth").toReal())
                            .arg(label->width())));
    auto *notice = screen->property("updateText").value<QQuickItem *>();
    // Counts through the enum, so the phases must stay consecutive with these two at the ends; one
    // added after PHASE_CHECKING_SENSOR would be left out.
    for (int phase = UpdaterNs::PHASE_IDLE; phase <= UpdaterNs::PHASE_CHECKING_SENSOR; ++phase) {
        m_updater.setProperty("phase", phase);
        see(QStringLiteral("phase %1").arg(phase), notice->property("text").toString());
    }
    m_updater.setProperty("connected", true);
    QObject *pollTimer = screen->findChild<QObject *>(QStringLiteral("pollTimer"));
    QVERIFY(pollTimer);
    // Invoking a signal emits it, so the timer's handler runs now and not after its interval.
    QVERIFY(QMetaObject::invokeMethod(pollTimer, "triggered"));
    seeItem(QStringLiteral("screen, sensor connected"),
            screen->property("podState").value<QQuickItem *>());
    // dialogTexts begins with the case of no sensor, so the connection is taken back and the
    // screen told by one more poll.
    m_updater.setProperty("connected", false);
    QVERIFY(QMetaObject::invokeMethod(pollTimer, "triggered"));

    const QStringList english = untranslated();
    QVERIFY2(english.isEmpty(), qPrintable(english.join(QStringLiteral("\n"))));

    // A picture of the German window, for a look.
    QSignalSpy swapped(m_window, &QQuickWindow::frameSwapped);
    // Asks for a new frame and waits for its swap, so that the picture holds the state set above.
    m_window->update();
    QVERIFY(swapped.wait(10000));
    QVERIFY(m_window->screen()
                ->grabWindow(m_window->winId())
                .save(QStringLiteral(ORVIK_SCREENSHOT_DE)));
    qInfo("window picture: %s", ORVIK_SCREENSHOT_DE);
}

void TranslationTest::dialogTexts()
{
    m_seen.clear();
    seeDialog("errorDialog"); // USB missing, at start

    // Every result the core can report, with and without the busy cause.
    const QMetaEnum codes = QMetaEnum::fromType<UpdaterNs::ErrorCodes>();
    // Walks the enum's own list of names, so a new result code is covered without a change here.
    for (int i = 0; i < codes.keyCount(); ++i) {
        emit m_updater.updateInfo(codes.value(i));
        // Which dialog a code opens is not known here, so all three are offered: seeDialog passes
        // over those not visible, and see drops what a dialog still open showed before.
        for (const char *name : {"infoDialog", "errorDialog", "updateDoneDialog"})
            seeDialog(name);
    }
    emit m_updater.updateDetail(UpdaterNs::USB_ERROR_ACCESS, QStringLiteral("LIBUSB_ERROR_BUSY"));
    emit m_updater.updateInfo(UpdaterNs::USB_ERROR_ACCESS);
    seeDialog("errorDialog");
    m_updater.sendUsbError(UpdaterNs::USB_ERROR_ACCESS, QStringLiteral("LIBUSB_ERROR_ACCESS"));
    seeDialog("errorDialog");

    QObject *screen = find("mainWindow");
    QVERIFY(screen);
    // The button's checks: no sensor, then advanced mode without a package.
    QVERIFY(QMetaObject::invokeMethod(screen, "startUpdate"));
    seeDialog("infoDialog");

    // The menus' dialogs, and the file line after a choice and after a cancel.
    QVERIFY(QMetaObject::invokeMethod(find("advancedModeAction"), "trigger"));
    seeDialog("fileDialog");
    seeItem(QStringLiteral("advanced mode label"),
            screen->property("idAdvancedMode").value<QQuickItem *>());
    // With a sensor reported and polled, startUpdate gets past its first check. Advanced mode is
    // still on from the action above, so the missing package is what it now complains about.
    m_updater.setProperty("connected", true);
    QVERIFY(QMetaObject::invokeMethod(screen->findChild<QObject *>(QStringLiteral("pollTimer")),
                                      "triggered"));
    QVERIFY(QMetaObject::invokeMethod(screen, "startUpdate"));
    seeDialog("infoDialog");
    QObject *fileDialog = find("fileDialog");
    QVERIFY(fileDialog);
    auto *fileLine = screen->property("idFwPath").value<QQuickItem *>();
    for (const QString &answer : {QStringLiteral("/pkg/app.zip"), QString()}) {
        // The selected file is merely one that exists. What differs between the rounds is the
        // fake's answer, first a path and then an empty string for the cancel.
        m_updater.setProperty("chosenPath", answer);
        bool added = false;
        QVERIFY(QMetaObject::invokeMethod(
            fileDialog, "addSelection", Q_RETURN_ARG(bool, added),
            Q_ARG(QUrl, QUrl::fromLocalFile(QStringLiteral(ORVIK_TS_DE)))));
        QVERIFY(added);
        QVERIFY(QMetaObject::invokeMethod(fileDialog, "accept"));
        see(QStringLiteral("file line"), fileLine->property("text").toString());
    }
    QVERIFY(QMetaObject::invokeMethod(fileDialog, "reject"));
    see(QStringLiteral("file line"), fileLine->property("text").toString());

    // Our own save dialog (no desktop file dialog here), its name field given a place.
    QVERIFY(QMetaObject::invokeMethod(find("saveDiagnosticsAction"), "trigger"));
    QObject *saveDialog = find("saveDialog");
    QVERIFY(saveDialog);
    // Shown in an empty folder: the user's file names are no texts of ours.
    QTemporaryDir empty(QDir::temp().filePath(QStringLiteral("orvik-save-XXXXXX")));
    QVERIFY(empty.isValid());
    saveDialog->setProperty("folder", QUrl::fromLocalFile(empty.path()));
    seeDialog("saveDialog");
    auto *nameField = saveDialog->property("nameField").value<QObject *>();
    QVERIFY(nameField);
    const QString report = QDir::temp().filePath(QStringLiteral("report.txt"));
    m_updater.setProperty("diagnosticsSaved", false);
    nameField->setProperty("text", report);
    QVERIFY(QMetaObject::invokeMethod(saveDialog, "accept"));
    seeDialog("errorDialog");
    // the same name again, now an existing file: the replace question
    m_updater.setProperty("existingFiles", QStringList{QUrl::fromLocalFile(report).toString()});
    QVERIFY(QMetaObject::invokeMethod(find("saveDiagnosticsAction"), "trigger"));
    // Entered again after reopening, so that the test does not depend on what the dialog keeps in
    // the field.
    nameField->setProperty("text", report);
    QVERIFY(QMetaObject::invokeMethod(saveDialog, "accept"));
    seeDialog("replaceDialog");

    QVERIFY(QMetaObject::invokeMethod(find("aboutAction"), "trigger"));
    seeDialog("aboutDialog");

    const QStringList english = untranslated();
    QVERIFY2(english.isEmpty(), qPrintable(english.join(QStringLiteral("\n"))));
    for (const char *name : {"infoDialog", "errorDialog", "updateDoneDialog", "fileDialog",
                             "saveDialog", "replaceDialog", "aboutDialog"}) {
        QObject *dialog = find(name);
        // seeDialog silently passes over a dialog that does not exist, so this is where one that
        // was never made comes to light.
        QVERIFY2(dialog, name);
        QMetaObject::invokeMethod(dialog, "close");
    }
}

QObject *TranslationTest::find(const char *name) const
{
    // Searches the window's QObject children at any depth by objectName and gives null when none
    // has that name.
    return m_window->findChild<QObject *>(QLatin1String(name));
}

void TranslationTest::see(const QString &where, const QString &text)
{
    if (!text.trimmed().isEmpty() && !m_seen.contains({where, text}))
        m_seen.append({where, text});
}

// Records the item's text and accessible name, then goes down the visual tree. Null is accepted,
// as a property that does not exist yields a null item. Children of a hidden item are visited too
// but record nothing, because isVisible takes the ancestors into account.
void TranslationTest::seeItem(const QString &where, QQuickItem *item)
{
    if (!item)
        return;
    if (item->isVisible()) {
        const QVariant text = item->property("text");
        if (text.isValid())
            see(where + QStringLiteral(" ") + QString::fromLatin1(item->metaObject()->className()),
                text.toString());
        // What a screen reader says: the attached Accessible object is the item's child.
        for (QObject *child : item->children()) {
            // The attached type is private to Qt Quick, so it is recognised by its class name and
            // not by a cast.
            if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
                see(where + QStringLiteral(" accessible name"), child->property("name").toString());
        }
    }
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children)
        seeItem(where, child);
}

// Reads a dialog only while it is visible, so callers may offer names freely, but a call alone
// does not prove that the dialog opened. A property the dialog lacks reads as an empty string,
// which see drops.
void TranslationTest::seeDialog(const char *name)
{
    QObject *dialog = find(name);
    if (!dialog || !dialog->property("visible").toBool())
        return;
    const QString where = QString::fromLatin1(name);
    for (const char *property : {"title", "text", "informativeText", "detailedText"})
        see(where + QLatin1Char('.') + QLatin1String(property),
            dialog->property(property).toString());
    const QStringList filters = dialog->property("nameFilters").toStringList();
    for (const QString &filter : filters)
        see(where + QStringLiteral(".nameFilters"), filter);
    // A dialog of our own: its labels and buttons too.
    if (auto *window = qobject_cast<QQuickWindow *>(dialog))
        seeItem(where, window->contentItem());
}

// Reports a seen text when the fixed parts of a source text all occur in it in order. With the
// source "Version %1 of %2" the parts are "Version " and " of ": "Version 2 of 3" holds both and
// is reported, "Version 2 von 3" lacks the second and passes.
QStringList TranslationTest::untranslated() const
{
    QStringList found;
    for (const auto &seen : m_seen) {
        const QString text = shown(seen.second);
        for (const Message &message : m_messages) {
            // Where German and English are the same, a match says nothing about a missing
            // translation.
            if (message.translation == message.source)
                continue;
            // The source's fixed words, in order; "%1" and the like stand for anything.
            const QStringList parts =
                shown(message.source).split(QRegularExpression(QStringLiteral("%\\d")));
            int at = 0;
            bool all = true;
            for (const QString &part : parts) {
                if (part.isEmpty())
                    continue;
                const int index = text.indexOf(part, at);
                if (index < 0) {
                    all = false;
                    break;
                }
                // The next part is looked for behind this one, so parts can neither overlap nor
                // match out of order.
                at = index + part.size();
            }
            if (all)
                found << QStringLiteral("%1: \"%2\" holds \"%3\"")
                             .arg(seen.first, seen.second, message.source);
        }
    }
    return found;
}

QTEST_MAIN(TranslationTest)

#include "tst_translation.moc"
