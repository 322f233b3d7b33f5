#include "appsetup.h"
#include "errorcodes.h"
#include "fakeupdater.h"
#include "settings.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QStringList>
#include <QWindow>
#include <QtQml>
#include <QtQuickTest>

// Debug lines of the QML console, so tests can check the exact log texts.
class ConsoleLog : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList lines READ lines)

public:
    static ConsoleLog *instance()
    {
        static ConsoleLog log;
        return &log;
    }

    QStringList lines() const { return m_lines; }

    // The test runner installs its own handler per test file; ours goes in front of it.
    Q_INVOKABLE void clear()
    {
        m_lines.clear();
        const QtMessageHandler current = qInstallMessageHandler(&ConsoleLog::handle);
        if (current != &ConsoleLog::handle)
            s_previous = current;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &msg)
    {
        if (type == QtDebugMsg)
            instance()->m_lines.append(msg);
        s_previous(type, context, msg);
    }

    static inline QtMessageHandler s_previous = nullptr;
    QStringList m_lines;
};

// The top-level windows by title: a dialog's window has the keyboard only once activated, as
// a window manager does when it is shown (the offscreen platform leaves that to the test).
class TestWindows : public QObject
{
    Q_OBJECT

public:
    Q_INVOKABLE bool activate(const QString &title)
    {
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            if (window->isVisible() && window->title() == title) {
                window->requestActivate();
                return true;
            }
        }
        return false;
    }

    Q_INVOKABLE QString active() const
    {
        QWindow *window = QGuiApplication::focusWindow();
        return window ? window->title() : QString();
    }
};

class Setup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        // As the application sets them: the file dialog keeps its settings per organization.
        AppSetup::setApplicationInfo();
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_updater, "openUrl");
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        // usbError carries the codes' type: QML hands its arguments over only once it is
        // registered.
        qRegisterMetaType<UpdaterNs::ErrorCodes>();
        AppSetup::registerResultCodes();
        AppSetup::registerUiTypes();
        engine->rootContext()->setContextProperty(QStringLiteral("updater"), &m_updater);
        engine->rootContext()->setContextProperty(QStringLiteral("consoleLog"),
                                                  ConsoleLog::instance());
        engine->rootContext()->setContextProperty(QStringLiteral("testWindows"), &m_windows);
        engine->rootContext()->setContextProperty(QStringLiteral("projectVersion"),
                                                  QStringLiteral(ORVIK_VERSION));
    }

    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }

private:
    FakeUpdater m_updater;
    TestWindows m_windows;
};

QUICK_TEST_MAIN_WITH_SETUP(orvik_ui, Setup)

#include "tst_qml.moc"
