#include "appsetup.h"
#include "errorcodes.h"
#include "settings.h"
#include "updater.h"

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QWindow>
#include <QtQml>
#include <QtTest>

// The real window as the application builds it: main.qml from the resources and the real
// Updater, rendered offscreen.
class RealWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void screenshot();
    void coreSignals();
    void dialogWindows_data();
    void dialogWindows();
    void quitWithDialogsOpen();
    void cleanupTestCase();

private:
    QQmlApplicationEngine *m_engine = nullptr;
    Updater *m_updater = nullptr;
    QQuickWindow *m_window = nullptr;
};

void RealWindowTest::initTestCase()
{
    // The application's start-up, as far as the window depends on it.
    AppSetup::setApplicationInfo();

    m_engine = new QQmlApplicationEngine;
    m_updater = new Updater;
    AppSetup::registerResultCodes();
    AppSetup::registerUiTypes();
    m_engine->rootContext()->setContextProperty(QStringLiteral("updater"), m_updater);
    m_engine->load(QUrl(QStringLiteral("qrc:/main.qml")));
    QCOMPARE(m_engine->rootObjects().size(), 1);
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
    QVERIFY(m_window);
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void RealWindowTest::cleanupTestCase()
{
    delete m_updater;
    delete m_engine;
}

static bool near(QRgb actual, const QColor &expected, int tolerance)
{
    return qAbs(qRed(actual) - expected.red()) <= tolerance &&
           qAbs(qGreen(actual) - expected.green()) <= tolerance &&
           qAbs(qBlue(actual) - expected.blue()) <= tolerance;
}

void RealWindowTest::screenshot()
{
    QCOMPARE(m_window->title(), QStringLiteral("Orvik updater v" ORVIK_VERSION));

    // What the window last put on the (offscreen) screen, after one more frame.
    QSignalSpy swapped(m_window, &QQuickWindow::frameSwapped);
    m_window->update();
    QVERIFY(swapped.wait(10000));
    const QImage picture = m_window->screen()->grabWindow(m_window->winId()).toImage();
    QCOMPARE(picture.size(), QSize(480, 240));
    QVERIFY2(picture.save(QStringLiteral(ORVIK_SCREENSHOT)), ORVIK_SCREENSHOT);
    qInfo("window picture: %s", ORVIK_SCREENSHOT);

    // The update screen fills the area below the menu bar.
    auto *content = m_window->property("contentItem").value<QQuickItem *>();
    QVERIFY(content);
    const int top = qRound(content->mapToScene(QPointF(0, 0)).y());
    const int height = qRound(content->height());
    QVERIFY2(top > 0 && top < 80, qPrintable(QString::number(top)));
    QCOMPARE(top + height, 240);

    const QColor white(Qt::white);
    const QColor buttonGrey(0xe0, 0xe0, 0xe0);
    const QColor lampRed(0xf2, 0x00, 0x00);
    const QColor navy(0x1d, 0x35, 0x57);
    const QColor orange(0xf2, 0x8c, 0x28);

    struct Probe
    {
        QPoint at;
        QColor colour;
        int tolerance;
        const char *what;
    };
    QVector<Probe> probes;

    // Button: 96 x 58 at x 55, vertically centred in the content area.
    const QRect button(55, top + (height - 58) / 2, 96, 58);
    for (const QPoint &inside :
         {button.topLeft() + QPoint(5, 5), button.topRight() + QPoint(-5, 5),
          button.bottomLeft() + QPoint(5, -5), button.bottomRight() + QPoint(-5, -5)})
        probes.append({inside, buttonGrey, 16, "inside the button"});
    probes.append({QPoint(button.left() - 4, button.center().y()), white, 0, "left of the button"});
    probes.append({QPoint(button.center().x(), button.top() - 4), white, 0, "above the button"});
    probes.append({QPoint(button.center().x(), button.bottom() + 3), white, 0, "below the button"});
    // Lamp: red until the first poll, left of the button on its centre line (read above
    // the sign in its middle), and white where the sign is.
    probes.append({QPoint(28, button.center().y() - 9), lampRed, 16, "lamp"});
    probes.append({QPoint(28, button.center().y()), white, 96, "the lamp's sign"});
    // Idle: no busy indicator right of the button, no notice under the logo.
    probes.append({QPoint(button.right() + 16 + 39, button.center().y()), white, 0,
                   "stopped busy indicator"});
    probes.append({QPoint(282 + 40, button.bottom() + 20 + 12), white, 0, "hidden notice"});

    // Logo: the 473 x 216 picture scaled into the 198-pixel-wide box and centred in it.
    const QRectF box(274, top + 8, 198, height - 16);
    const double scale = box.width() / 473.0;
    const double pictureTop = box.top() + (box.height() - 216 * scale) / 2;
    auto logo = [&](double x, double y) {
        return QPoint(qRound(box.left() + x * scale), qRound(pictureTop + y * scale));
    };
    probes.append({logo(31, 104), navy, 24, "left stroke of the O"});
    probes.append({logo(380, 100), navy, 24, "stem of the k"});
    probes.append({logo(342, 56), orange, 24, "dot of the i"});
    probes.append({logo(230, 193), orange, 24, "underline"});
    probes.append({logo(80, 104), white, 0, "inside the O (transparent)"});
    probes.append({QPoint(qRound(box.center().x()), qRound(box.top()) + 4), white, 0,
                   "empty box above the picture"});
    probes.append({QPoint(qRound(box.center().x()), qRound(box.bottom()) - 4), white, 0,
                   "empty box below the picture"});

    for (const Probe &probe : probes) {
        const QRgb actual = picture.pixel(probe.at);
        QVERIFY2(near(actual, probe.colour, probe.tolerance),
                 qPrintable(QStringLiteral("%1: (%2, %3) is %4, expected %5")
                                .arg(QLatin1String(probe.what))
                                .arg(probe.at.x())
                                .arg(probe.at.y())
                                .arg(QColor(actual).name(), probe.colour.name())));
    }
}

// The real Updater's signals reach the screen's handlers with their arguments.
void RealWindowTest::coreSignals()
{
    QTest::ignoreMessage(QtDebugMsg, "update info Error code : 10");
    emit m_updater->updateInfo(UpdaterNs::TIMEDOUT);

    QTest::ignoreMessage(QtDebugMsg, "Fw: 1.2.3");
    emit m_updater->deviceFwVersion(QByteArray("\x01\x02\x03", 3));

    QTest::ignoreMessage(QtDebugMsg, "\"LIBUSB_ERROR_TIMEOUT\"");
    QTest::ignoreMessage(QtDebugMsg, "7 LIBUSB_ERROR_TIMEOUT");
    m_updater->handleUsbRawErrors(-7, QStringLiteral("LIBUSB_ERROR_TIMEOUT"));
}

// Each dialog is a window of its own, titled as the dialog: what a window list or a desktop
// test sees.
static QWindow *visibleWindow(const QString &title)
{
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        if (window->isVisible() && window->title() == title)
            return window;
    }
    return nullptr;
}

void RealWindowTest::dialogWindows_data()
{
    QTest::addColumn<int>("code"); // -1: a click on the button with no sensor
    QTest::addColumn<QString>("title");
    QTest::newRow("no sensor") << -1 << "No sensor connected";
    QTest::newRow("result") << int(UpdaterNs::UPDATE_SUCCESS) << "Update done";
    QTest::newRow("failure") << int(UpdaterNs::SENSOR_NOT_BACK) << "Error";
    QTest::newRow("refused") << int(UpdaterNs::USB_ERROR_ACCESS) << "Access denied";
}

void RealWindowTest::dialogWindows()
{
    QFETCH(int, code);
    QFETCH(QString, title);
    QObject *screen = m_window->findChild<QObject *>(QStringLiteral("mainWindow"));
    QVERIFY(screen);
    if (code < 0) {
        // the first presence check has run (no sensor here), then the button is pressed
        QTRY_VERIFY(m_window->findChild<QObject *>(QStringLiteral("pollTimer"))
                        ->property("running")
                        .toBool());
        QVERIFY(QMetaObject::invokeMethod(screen, "startUpdate"));
    } else {
        emit m_updater->updateInfo(code);
    }
    QTRY_VERIFY(visibleWindow(title));
    QMetaObject::invokeMethod(visibleWindow(title), "close");
    QTRY_VERIFY(!visibleWindow(title));
}

// Quitting after every dialog has been made, some still open, ends cleanly: the dialogs'
// implementation goes down with the window inside the engine's teardown.
void RealWindowTest::quitWithDialogsOpen()
{
    const auto open = [this](const char *action, const char *dialog) {
        QObject *trigger = m_window->findChild<QObject *>(QLatin1String(action));
        QVERIFY(trigger);
        QVERIFY(QMetaObject::invokeMethod(trigger, "trigger"));
        QObject *made = m_window->findChild<QObject *>(QLatin1String(dialog));
        QVERIFY(made);
        QTRY_VERIFY(made->property("visible").toBool());
    };
    open("aboutAction", "aboutDialog");
    QVERIFY(QMetaObject::invokeMethod(m_window->findChild<QObject *>("aboutDialog"), "close"));
    open("advancedModeAction", "fileDialog");
    open("saveDiagnosticsAction", "diagnosticsDialog");
    emit m_updater->updateInfo(UpdaterNs::SENSOR_NOT_BACK);
    QTRY_VERIFY(visibleWindow(QStringLiteral("Error")));

    QPointer<QQuickWindow> window = m_window;
    delete m_engine;
    m_engine = nullptr;
    QVERIFY(window.isNull());
}

QTEST_MAIN(RealWindowTest)

#include "tst_realwindow.moc"
