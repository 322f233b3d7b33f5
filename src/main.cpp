#include "appsetup.h"
#include "diagnostics.h"
#include "logging.h"
#include "updater.h"

#include <QGuiApplication>
#include <QLocale>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QUrl>

// Qt Quick aborts when it cannot make an OpenGL context (no display driver, a platform
// without OpenGL): there the window is drawn by Qt Quick's software renderer instead. Asked
// before the first window exists; a backend the user chose is left alone.
static void chooseSceneGraphBackend()
{
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        return;
    QOpenGLContext context;
    bool usable = context.create();
    if (usable) {
        QOffscreenSurface surface;
        surface.setFormat(context.format());
        surface.create();
        usable = surface.isValid() && context.makeCurrent(&surface);
        if (usable)
            context.doneCurrent();
    }
    if (usable)
        return;
    qCInfo(lcUi) << "No OpenGL here: the window is drawn by Qt Quick's software renderer";
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
}

static int runApplication(int argc, char *argv[])
{
    // First, so that a saved report holds every line, Qt's own included.
    Diagnostics::installLogHandler();
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QGuiApplication app(argc, argv);
    AppSetup::setApplicationInfo();
    // Lets the desktop match the window to its menu entry (the Wayland app id).
    QGuiApplication::setDesktopFileName(QStringLiteral("com.orvik.Updater"));
    AppSetup::installTranslations(QLocale::system());
    chooseSceneGraphBackend();

    QQmlApplicationEngine engine;
    const QUrl url(QStringLiteral("qrc:/main.qml"));
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreated, &app,
        [url](QObject *object, const QUrl &objectUrl) {
            if (!object && url == objectUrl)
                QCoreApplication::exit(-1);
        },
        Qt::QueuedConnection);

    Updater updater;
    AppSetup::registerResultCodes();
    AppSetup::registerUiTypes();
    engine.rootContext()->setContextProperty(QStringLiteral("updater"), &updater);
    engine.load(url);

    return app.exec();
}

int main(int argc, char *argv[])
{
    return runApplication(argc, argv);
}

#ifdef Q_OS_WIN
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

// GUI entry point: build a narrow argument vector (ANSI code page) from the wide command line.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    int argc = 0;
    LPWSTR *wideArgv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!wideArgv)
        return -1;

    std::vector<std::string> args;
    args.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        const int size =
            WideCharToMultiByte(CP_ACP, 0, wideArgv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(size > 0 ? static_cast<size_t>(size) : 1, '\0');
        if (size > 0)
            WideCharToMultiByte(CP_ACP, 0, wideArgv[i], -1, &arg[0], size, nullptr, nullptr);
        args.push_back(std::move(arg));
    }
    LocalFree(wideArgv);

    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (std::string &arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);

    return runApplication(argc, argv.data());
}
#endif
