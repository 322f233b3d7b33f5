// orvik-updater-cli: the updater for scripts and benches, over the same core as the window.

#include "appinfo.h"
#include "clioutput.h"
#include "cliupdater.h"
#include "exitcodes.h"
#include "safetext.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLocale>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#else
#include <io.h>
#endif

namespace {

// Global because Qt's message handler is a plain function and gets no context. It stays false
// until the options are parsed, so earlier messages below critical are dropped even with
// --verbose.
bool verbose = false;

// The core's log lines go to standard error with --verbose, by category; otherwise only
// what stops the program is told.
void logHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Warnings are dropped here as well, not only debug and info lines. After a fatal message Qt
    // ends the program once the handler returns.
    if (!verbose && type != QtCriticalMsg && type != QtFatalMsg)
        return;
    const QByteArray text = (QString::fromLatin1(context.category ? context.category : "default") +
                             QStringLiteral(": ") + SafeText::text(message))
                                .toLocal8Bit();
    fprintf(stderr, "%s\n", text.constData());
    fflush(stderr);
}

bool isTerminal(FILE *stream)
{
#ifdef Q_OS_UNIX
    return ::isatty(fileno(stream)) == 1;
#else
    return _isatty(_fileno(stream)) != 0;
#endif
}

#ifdef Q_OS_UNIX
// Global because a signal handler gets no pointer of ours: [0] is read by the event loop, [1]
// written by onSignal(). Both are -1 until main() makes the pipe.
int signalPipe[2] = {-1, -1};

// Only a byte into the pipe: no Qt call is safe in here.
void onSignal(int)
{
    const char byte = 1;
    // A failed write can be ignored: the pipe does not block, and when it is full there are bytes
    // waiting that wake the event loop anyway.
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}
#endif

// Returns the exit code rather than ending the program, so that main() can write "return
// usageError(...)". The message goes to standard error and leaves standard output to the results.
int usageError(const QString &message)
{
    fprintf(stderr, "orvik-updater-cli: %s\n%s\n", qPrintable(message),
            qPrintable(QCoreApplication::translate("main", "See orvik-updater-cli --help.")));
    return CliExit::USAGE;
}

} // namespace

int main(int argc, char *argv[])
{
    // Installed before the application object exists, so that messages from its construction pass
    // through the handler too.
    qInstallMessageHandler(logHandler);
    QCoreApplication app(argc, argv);
    // The window's name and organisation: the same cache folder for downloads.
    AppSetup::setApplicationInfo();
    // Has to come before the parser is filled: the help texts below are translated at the moment
    // they are passed in.
    AppSetup::installTranslations(QLocale::system());

    QCommandLineParser parser;
    parser.setApplicationDescription(QCoreApplication::translate(
        "main",
        "Updates the firmware of an Orvik sensor, as the window does, for scripts and "
        "benches.\n\n"
        "Commands:\n"
        "  list                    every sensor attached: mode, serial number, USB port,\n"
        "                          version, build and the catalogue's package for it\n"
        "  update                  updates the one sensor attached (asks first on a terminal)\n"
        "  update --watch          updates each sensor as it is plugged in, one at a time,\n"
        "                          until Ctrl-C, then tells what became of each\n\n"
        "Exit codes: 0 done, 2 usage, 3 no sensor, 4 several sensors, 5 refused by the user,\n"
        "6 download failure, 7 refused by the sensor, 8 broken transfer, 9 sensor not back,\n"
        "10 timed out, 130 interrupted, 1 anything else."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QCoreApplication::translate("main", "list or update"));
    const QCommandLineOption offline(
        QStringLiteral("offline"),
        QCoreApplication::translate("main", "list: do not fetch the catalogue"));
    const QCommandLineOption package(
        QStringLiteral("package"),
        QCoreApplication::translate("main", "update: flash this package instead of the "
                                            "catalogue's"),
        QStringLiteral("file"));
    const QCommandLineOption yes(
        {QStringLiteral("y"), QStringLiteral("yes")},
        QCoreApplication::translate("main", "update: do not ask (needed without a terminal)"));
    const QCommandLineOption watch(
        QStringLiteral("watch"),
        QCoreApplication::translate("main", "update: each sensor as it is plugged in"));
    const QCommandLineOption json(
        QStringLiteral("json"),
        QCoreApplication::translate("main", "one JSON object per line and event"));
    const QCommandLineOption verboseOption(
        QStringLiteral("verbose"),
        QCoreApplication::translate("main", "the log lines on standard error"));
    parser.addOptions({offline, package, yes, watch, json, verboseOption});

    // parse() rather than process(), which would end the program itself with exit code 1 on a bad
    // option; this way it is USAGE, 2. In exchange, --help and --version have to be handled by
    // hand below.
    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    // showHelp() prints and ends the process; it does not return.
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(CliExit::DONE);
    if (parser.isSet(QStringLiteral("version"))) {
        printf("orvik-updater-cli %s\n", qPrintable(QCoreApplication::applicationVersion()));
        return CliExit::DONE;
    }
    const QStringList positional = parser.positionalArguments();
    // No command and two commands are both refused here, so first() below has an element.
    if (positional.size() != 1)
        return usageError(QCoreApplication::translate("main", "name one command: list or update"));
    const QString command = positional.first();
    const bool isList = command == QLatin1String("list");
    if (!isList && command != QLatin1String("update"))
        return usageError(
            QCoreApplication::translate("main", "unknown command \"%1\"").arg(command));
    // An option of the other command is an error and not silently ignored, so a script learns that
    // "list --yes" does not do what it asks for.
    if (isList && (parser.isSet(package) || parser.isSet(yes) || parser.isSet(watch)))
        return usageError(
            QCoreApplication::translate("main", "--package, --yes and --watch belong to update"));
    if (!isList && parser.isSet(offline))
        return usageError(QCoreApplication::translate("main", "--offline belongs to list"));

    verbose = parser.isSet(verboseOption);
    // Only turns on the debug lines of the orvik categories; those of Qt keep their default.
    if (verbose)
        QLoggingCategory::setFilterRules(QStringLiteral("orvik.*.debug=true"));

    CliUpdater::Options options;
    options.offline = parser.isSet(offline);
    options.yes = parser.isSet(yes);
    options.watch = parser.isSet(watch);
    options.package = parser.value(package);
    // Standard input decides whether a question can be asked, standard output how results are
    // written. They are tested apart, since "update | tee log" redirects only the second.
    options.askOnTerminal = isTerminal(stdin);
    CliOutput output(parser.isSet(json), isTerminal(stdout));
    CliUpdater cli(options, output);
    // Queued, so that exit() runs from the event loop after the code that emitted done() has
    // returned. A call before exec() would have no effect.
    QObject::connect(
        &cli, &CliUpdater::done, &app, [](int code) { QCoreApplication::exit(code); },
        Qt::QueuedConnection);

#ifdef Q_OS_UNIX
    // Non-blocking for both ends: the handler must not hang on a full pipe, and the read loop
    // below must end when the pipe is empty. O_CLOEXEC keeps the pipe out of programs started from
    // here.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return CliExit::FAILED;
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &cli, [&cli]() {
        char buffer[16];
        // Empties the pipe, or the notifier would fire again at once. Signals that arrive close
        // together may therefore end in a single interrupt().
        while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        cli.interrupt();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls cut short by the signal are resumed where the system allows it, instead of
    // failing with EINTR.
    action.sa_flags = SA_RESTART;
    // Installed last, when the pipe and its reader exist, so the handler does not write to
    // descriptor -1.
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif

    // Runs as soon as exec() turns the event loop, so the command starts with timers and queued
    // signals already working.
    QTimer::singleShot(0, &cli, [&cli, isList]() {
        if (isList)
            cli.list();
        else
            cli.update();
    });
    return app.exec();
}
