// Stand-in for the DFU tool: "nrfutil dfu usb_serial -pkg <package.zip> -p <port>".
// Exit codes as the real tool's: 0 programmed, 1 any failure, 2 usage error.
//
// Environment (for tests of the world around the product, all optional):
//   ORVIK_SIM_DFU_TIMEOUT_MS    response timeout of the bootloader, default 5000
//   ORVIK_SIM_DFU_PORT_WAIT_MS  how long to wait for the port to appear, default 5000
//   ORVIK_SIM_DFU_RESET_WAIT_MS how long to wait for the bootloader after an image reset the
//                               chip (a package of several images), default 10000
//
// Every accepted image resets the chip. Between the images of a package the port is closed
// and the tool waits for the bootloader to come back: the real tool reopens its port, and
// here the bootloader's new port is the tty of the same USB device that appears next (the
// emulated world gives every enumeration a new tty name), or the same path once it names a
// new device (a bare pty in tests).

#include "dfuhost.h"
#include "dfupackage.h"
#include "ttylink.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace {

const char usage[] = "Usage: nrfutil dfu usb_serial -pkg <package.zip> -p <port> "
                     "[-b <baud rate>] [-fc <flow control>]\n";

void out(const QString &line)
{
    fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    fflush(stdout);
}

int usageError(const QString &message)
{
    fprintf(stderr, "%s", usage);
    fprintf(stderr, "Error: %s\n", qPrintable(message));
    return 2;
}

int failure(const QString &message)
{
    fflush(stdout);
    fprintf(stderr, "Error: %s\n", qPrintable(message));
    return 1;
}

int envMs(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value >= 0 ? value : fallback;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);

    if (args.size() == 1 && (args[0] == QLatin1String("--help") || args[0] == "-h")) {
        fputs(usage, stdout);
        return 0;
    }
    if (args.size() < 2 || args[0] != QLatin1String("dfu"))
        return usageError(QStringLiteral("expected the command \"dfu usb_serial\""));
    if (args[1] != QLatin1String("usb_serial") && args[1] != QLatin1String("usb-serial"))
        return usageError(QStringLiteral("no such dfu command \"%1\"").arg(args[1]));

    QString packagePath;
    QString port;
    bool havePackage = false;
    bool havePort = false;
    for (int i = 2; i < args.size(); ++i) {
        const QString &option = args[i];
        const bool takesValue = option == "-pkg" || option == "--package" || option == "-p" ||
                                option == "--port" || option == "-b" || option == "--baudrate" ||
                                option == "-fc" || option == "--flowcontrol";
        if (!takesValue)
            return usageError(QStringLiteral("no such option: %1").arg(option));
        if (i + 1 >= args.size())
            return usageError(QStringLiteral("option %1 requires an argument").arg(option));
        const QString value = args[++i];
        if (option == "-pkg" || option == "--package") {
            packagePath = value;
            havePackage = true;
        } else if (option == "-p" || option == "--port") {
            port = value;
            havePort = true;
        }
    }
    if (!havePackage)
        return usageError(QStringLiteral("missing option \"-pkg\""));
    if (!havePort)
        return usageError(QStringLiteral("missing option \"-p\""));

    DfuPackage package;
    QString error;
    if (!DfuPackage::read(packagePath, &package, &error))
        return failure(error);

    const int responseTimeout = envMs("ORVIK_SIM_DFU_TIMEOUT_MS", 5000);
    const int portWait = envMs("ORVIK_SIM_DFU_PORT_WAIT_MS", 5000);

    TtyLink link;
    DfuHost host(
        [&link, responseTimeout](const QByteArray &bytes, QString *sendError) {
            return link.send(bytes, responseTimeout, sendError);
        },
        [&link](int timeoutMs, QString *receiveError) {
            return link.receive(timeoutMs, receiveError);
        });
    host.setResponseTimeout(responseTimeout);
    host.setProgressHandler(out);

    const int resetWait = envMs("ORVIK_SIM_DFU_RESET_WAIT_MS", 10000);
    PortIdentity identity;
    // Each image is a session of its own: the bootloader resets after taking one.
    host.setReconnect([&](QString *reconnectError) {
        link.close();
        out(QStringLiteral("Waiting for the bootloader to come back"));
        port = TtyLink::waitForReturn(port, identity, resetWait, reconnectError);
        if (port.isEmpty())
            return false;
        out(QStringLiteral("Opening port %1").arg(port));
        identity = PortIdentity::of(port);
        return link.open(port, portWait, reconnectError);
    });

    out(QStringLiteral("Opening port %1").arg(port));
    if (!link.open(port, portWait, &error))
        return failure(error);
    identity = PortIdentity::of(port);
    if (!host.program(package))
        return failure(host.errorString());
    link.close();
    out(QStringLiteral("Device programmed."));
    return 0;
}
