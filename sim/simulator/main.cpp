// orvik-sim: the emulated world as one program. Run under umockdev-wrapper (sim/run does):
//
//   orvik-sim [world options] --state FILE --log FILE [--] PRODUCT [ARGS...]
//
// Exits with the product's exit code when it ends; SIGTERM/SIGINT end the product first.

#include "simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Carries a signal from the handler into the event loop: onSignal writes to [1], and the notifier
// in main watches [0]. Both hold -1 until pipe2 has run, which must come before the handler is
// installed.
int signalPipe[2] = {-1, -1};

// Runs in signal context, where few calls are allowed, so it only writes a byte. The actual stop
// happens later in the notifier's slot, on the event loop.
void onSignal(int)
{
    const char byte = 1;
    // The pipe is non-blocking, so with a full pipe the write fails instead of hanging the
    // handler. Nothing is lost then, because the unread bytes already wake the notifier.
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// Turns "2.0.10" into the bytes 02 00 0a. On false, *bytes may hold the parts read before the bad
// one, so the caller must not use it; main returns at once.
bool parseVersion(const QString &text, QByteArray *bytes)
{
    // Empty parts are kept: "2..0" has three parts and fails at the middle one in toInt, while
    // "2.0" already fails the count.
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return false;
    bytes->clear();
    for (const QString &part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok);
        if (!ok || value < 0 || value > 255)
            return false;
        bytes->append(char(value));
    }
    return true;
}

// Gives 2 for main to return directly. The calls all come before the Simulator exists, so a bad
// command line plugs and starts nothing.
int usageError(const QCommandLineParser &parser, const QString &message)
{
    fprintf(stderr, "orvik-sim: %s\n\n%s", qPrintable(message), qPrintable(parser.helpText()));
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    // Everything of the testbed must be open to the unprivileged product (sockets need +w).
    ::umask(0);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvik-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Emulated sensor on umockdev with its DFU bootloader; runs the product "
                       "as an unprivileged child inside it."));
    parser.addHelpOption();
    // Without this, options behind the product's name would be taken as ours: in "orvik-sim --echo
    // prog --log x", the "--log x" belongs to prog.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    // Registers an option and hands back a copy, which serves below as the key for isSet() and
    // value(). With a value name the option takes a value; without one it is a plain switch.
    const auto opt = [&parser](const char *name, const char *help, const char *value = nullptr) {
        QCommandLineOption option(QString::fromLatin1(name), QString::fromLatin1(help));
        if (value)
            option.setValueName(QString::fromLatin1(value));
        parser.addOption(option);
        return option;
    };
    const auto sensor =
        opt("sensor", "at start: application (default), bootloader, absent", "mode");
    const auto version = opt("version", "application firmware version (2.0.0)", "x.y.z");
    const auto build = opt("build", "build name, up to 5 characters (Kovra)", "name");
    const auto buildHex = opt("build-hex", "build name as raw bytes, e.g. 4bff767261", "hex");
    const auto rebootDelay = opt("reboot-delay", "0x12 to the bootloader's port, ms", "ms");
    const auto silentRead = opt("silent-read", "version read that times out (repeatable)", "n");
    const auto ignoreDfu = opt("ignore-dfu-command", "the bootloader never appears");
    const auto claimBusy = opt("claim-busy", "claiming the interface fails (EBUSY)");
    const auto secondPort = opt("second-dfu-port", "another unit waits in its bootloader");
    const auto unplugAfter = opt("unplug-after-bytes", "unplug mid-flash, once", "n");
    const auto dfuFault = opt("dfu-fault", "corrupt-crc, no-answer or reject-init", "fault");
    const auto corruptOneCrc =
        opt("dfu-corrupt-one-crc", "one CRC answer of the bootloader is wrong");
    const auto dfuSilent =
        opt("dfu-silent-ms", "a new bootloader port answers nothing so long", "ms");
    const auto dropAt =
        opt("dfu-drop-at", "the unit leaves the bus at this per cent of an image, once", "percent");
    const auto refuseInit = opt(
        "dfu-refuse-init", "refuse init packets with this extended error, e.g. 5 or 0x05", "code");
    const auto dfuMtu = opt("dfu-mtu", "the bootloader's MTU in bytes (131)", "bytes");
    const auto flashTiming = opt("flash-timing",
                                 "on (default): the bootloader's answers wait for its flash "
                                 "(85 ms a 4 KB page erase, 41 us a word write); off: at once",
                                 "on|off");
    const auto pingUnsupported =
        opt("dfu-ping-unsupported", "the bootloader answers Ping \"opcode not supported\"");
    const auto dfuEcho =
        opt("dfu-echo", "the DFU port sends back every byte it is sent (no bootloader behind it)");
    const auto accessRefused = opt("access-refused", "opening the sensor is refused");
    const auto appBoot = opt("app-boot-ms", "accepted application to its start (300)", "ms");
    const auto blRestart =
        opt("bl-restart-ms", "accepted bootloader to its new port; the old one stays (300)", "ms");
    const auto secondApp = opt("second-application", "another unit in application mode");
    const auto neverBack = opt("never-back", "after the application flash the unit stays away");
    const auto unplugOnOpen = opt("unplug-on-open", "the sensor leaves at the product's open");
    const auto control =
        opt("control", "FIFO: plug application [SERIAL BUILD]|plug bootloader|unplug", "fifo");
    const auto state = opt("state", "JSON state file, rewritten on every change", "file");
    const auto log = opt("log", "the product's stdout and stderr", "file");
    const auto echo = opt("echo", "also print events and the product's output");
    const auto workDir = opt("workdir", "the product's working folder", "dir");
    const auto home = opt("home", "the product's HOME (default <workdir>/home)", "dir");
    const auto user = opt("user", "run the product as this user (nobody)", "user");
    const auto host = opt("firmware-host", "ORVIK_FIRMWARE_HOST for the product", "host");
    const auto tool = opt("dfu-tool", "ORVIK_DFU_TOOL for the product", "program");
    const auto website = opt("website-url", "ORVIK_WEBSITE_URL for the product", "url");
    parser.addPositionalArgument(QStringLiteral("product"),
                                 QStringLiteral("the program to run and its arguments"));
    // Ends the process itself on --help or an unknown option, so the code below sees a parsed
    // command line.
    parser.process(app);

    SimulatorOptions options;
    // An option that was not given reads as an empty string, which is why empty counts as the
    // default here and for the other choices below.
    const QString start = parser.value(sensor);
    if (start.isEmpty() || start == QLatin1String("application"))
        options.start = SimulatorOptions::Start::Application;
    else if (start == QLatin1String("bootloader"))
        options.start = SimulatorOptions::Start::Bootloader;
    else if (start == QLatin1String("absent"))
        options.start = SimulatorOptions::Start::Absent;
    else
        return usageError(parser, QStringLiteral("unknown sensor mode \"%1\"").arg(start));
    if (parser.isSet(version) && !parseVersion(parser.value(version), &options.version))
        return usageError(parser, QStringLiteral("bad version \"%1\"").arg(parser.value(version)));
    if (parser.isSet(build)) {
        // The limit counts UTF-8 bytes, not characters: "Kovrä" has five characters but six bytes
        // and is refused.
        options.buildName = parser.value(build).toUtf8();
        if (options.buildName.size() > 5)
            return usageError(parser, QStringLiteral("build names have at most 5 bytes"));
    }
    if (parser.isSet(buildHex)) {
        const QByteArray hex = parser.value(buildHex).toLatin1();
        // fromHex() skips characters that are not hex digits, so the result is encoded again and
        // compared with the input. An odd count fails too: "4bf" becomes 04 bf, whose hex "04bf"
        // differs. Coming after --build, this one wins when both are given.
        options.buildName = QByteArray::fromHex(hex);
        if (options.buildName.size() > 5 || options.buildName.toHex() != hex.toLower())
            return usageError(parser, QStringLiteral("build-hex: up to 5 bytes in hex"));
    }
    // An option that is absent, not a number or negative yields the fallback. A fallback of -1
    // therefore keeps "not set" apart from a real 0.
    const auto intValue = [&parser](const QCommandLineOption &option, qint64 fallback) {
        bool ok = false;
        const qint64 value = parser.value(option).toLongLong(&ok);
        return parser.isSet(option) && ok && value >= 0 ? value : fallback;
    };
    // With -1 Simulator::start() leaves the sensor's own delay in place, while 0 is passed on as a
    // delay of 0 ms.
    options.rebootDelayMs = int(intValue(rebootDelay, -1));
    // The indexes are those of EmulatedSensor::Faults: "--silent-read 1 --silent-read 3" silences
    // the status byte and block 2.
    for (const QString &n : parser.values(silentRead))
        options.silentReads.insert(n.toInt());
    options.ignoreDfuCommand = parser.isSet(ignoreDfu);
    options.claimBusy = parser.isSet(claimBusy);
    options.secondDfuPort = parser.isSet(secondPort);
    // Here -1 switches the unplug off; 0 would unplug at the first chunk that arrives.
    options.unplugAfterBytes = intValue(unplugAfter, -1);
    const QString fault = parser.value(dfuFault);
    if (fault == QLatin1String("corrupt-crc"))
        options.dfuFault = DfuTarget::Fault::CorruptCrc;
    else if (fault == QLatin1String("no-answer"))
        options.dfuFault = DfuTarget::Fault::NoAnswer;
    else if (fault == QLatin1String("reject-init"))
        options.dfuFault = DfuTarget::Fault::RejectInit;
    else if (!fault.isEmpty())
        return usageError(parser, QStringLiteral("unknown DFU fault \"%1\"").arg(fault));
    options.corruptOneCrc = parser.isSet(corruptOneCrc);
    options.dfuSilentMs = int(intValue(dfuSilent, 0));
    options.dropAtPercent = int(intValue(dropAt, 0));
    if (options.dropAtPercent > 100)
        return usageError(parser, QStringLiteral("dfu-drop-at is a per cent, 1 to 100"));
    if (parser.isSet(refuseInit)) {
        bool ok = false;
        // Base 0 lets the prefix choose the base: "5" and "0x05" both give 5, "010" is octal and
        // gives 8. The upper limit matters because the code is narrowed to 8 bits when it reaches
        // the target.
        const uint code = parser.value(refuseInit).toUInt(&ok, 0);
        if (!ok || code == 0 || code > 0xFF)
            return usageError(parser, QStringLiteral("dfu-refuse-init takes a code 1 to 255"));
        options.initRefusal = int(code);
    }
    if (parser.isSet(dfuMtu)) {
        // A value that cannot be read becomes 0 and fails the range check. At the lowest MTU, 13,
        // a Create just fits with (13 - 1) / 2 = 6 bytes, and a Write carries 13 / 2 - 2 = 4
        // bytes, one word.
        options.dfuMtu = int(intValue(dfuMtu, 0));
        // A Create (6 bytes) must fit the decoded buffer, (MTU - 1) / 2, and Nordic's host
        // must get one word per Write, floor(MTU / 2) - 2; the size field holds 16 bits.
        if (options.dfuMtu < 13 || options.dfuMtu > 0xFFFF)
            return usageError(parser, QStringLiteral("dfu-mtu must be 13 to 65535"));
    }
    const QString timing = parser.value(flashTiming);
    if (timing == QLatin1String("off"))
        options.flashTiming = false;
    else if (!timing.isEmpty() && timing != QLatin1String("on"))
        return usageError(parser, QStringLiteral("flash-timing is on or off"));
    options.pingUnsupported = parser.isSet(pingUnsupported);
    options.dfuEcho = parser.isSet(dfuEcho);
    options.accessRefused = parser.isSet(accessRefused);
    // The fallback is the value already in options, so the default stays defined in one place.
    options.appBootMs = int(intValue(appBoot, options.appBootMs));
    options.blRestartMs = int(intValue(blRestart, options.blRestartMs));
    options.secondApplication = parser.isSet(secondApp);
    options.neverBack = parser.isSet(neverBack);
    options.unplugOnOpen = parser.isSet(unplugOnOpen);
    options.controlFifo = parser.value(control);
    options.stateFile = parser.value(state);
    options.logFile = parser.value(log);
    options.echo = parser.isSet(echo);
    options.workDir = parser.value(workDir);
    options.homeDir = parser.value(home);
    // Assigned only when given, since an empty name would replace the default user. The folders
    // need no such test: prepareProduct() fills in empty ones.
    if (parser.isSet(user))
        options.user = parser.value(user);
    options.firmwareHost = parser.value(host);
    options.dfuTool = parser.value(tool);
    options.websiteUrl = parser.value(website);
    // "prog -a 1" gives the program "prog" and the arguments "-a" and "1". With nothing here the
    // program stays empty, and start() sets up the world alone.
    const QStringList product = parser.positionalArguments();
    if (!product.isEmpty()) {
        options.program = product.first();
        options.arguments = product.mid(1);
    }

    // O_CLOEXEC keeps both ends out of the product. O_NONBLOCK serves the handler and also the
    // read loop below, which ends when the empty pipe makes read() fail.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return 1;
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Installed before the simulator is built: a signal during start-up waits as a byte in the
    // pipe until app.exec() runs. The product does not inherit the handler, as exec resets caught
    // signals to their default.
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &action, nullptr);

    // Declared after app, so it is destroyed first, while the application object still exists; its
    // destructor kills a product that is still running.
    Simulator simulator(options);
    QObject::connect(&notifier, &QSocketNotifier::activated, &simulator, [&simulator] {
        char buffer[16];
        // Empties the pipe, as the notifier would otherwise fire again at once. Several signals
        // that arrived together lead to one stop().
        while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        simulator.stop();
    });
    QObject::connect(&simulator, &Simulator::finished, &app, &QCoreApplication::exit);

    QString error;
    if (!simulator.start(&error)) {
        fprintf(stderr, "orvik-sim: %s\n", qPrintable(error));
        return 1;
    }
    // Without a product the world stays up until a signal makes stop() emit finished(0). The flush
    // is needed because stdout is fully buffered when it goes to a pipe or file.
    if (options.program.isEmpty()) {
        fprintf(stdout, "orvik-sim: world ready, UMOCKDEV_DIR=%s\n",
                qPrintable(qEnvironmentVariable("UMOCKDEV_DIR")));
        fflush(stdout);
    }
    // Returns the code finished() carried: the product's own exit code, 128 plus the signal number
    // after a crash, or 127 if it could not be started.
    return app.exec();
}
