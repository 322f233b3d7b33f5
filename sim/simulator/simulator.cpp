/*
 * Plugs the emulated sensor as the options ask, runs the product beside it as another user, and
 * records what happens in a log, an event list and a JSON state file. start() configures the
 * sensor first, then plugs units, and starts the product last, so that it finds a complete world.
 * Each DFU port has its own Bootloader, called on the port's reader thread; it posts what it sees
 * to the Simulator, which keeps units, records and state on its own thread. An accepted image
 * leads to a delayed restart of the unit, and lines from the control FIFO act on unit 0. The run
 * ends with finished(), which carries the exit code.
 */
#include "simulator.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace {

// Gives "2.0.10" for the bytes 02 00 0a, and an empty text for a unit whose version is not known,
// such as one plugged in its bootloader.
QString versionText(const QByteArray &version)
{
    if (version.size() != 3)
        return QString();
    // The casts matter: arg() inserts a plain char as a character, whereas a quint8 is promoted to
    // int and printed as a number from 0 to 255.
    return QStringLiteral("%1.%2.%3")
        .arg(quint8(version[0]))
        .arg(quint8(version[1]))
        .arg(quint8(version[2]));
}

// The reverse of versionText(), used for the version of an accepted image. Each part must be a
// number from 0 to 255, which is not checked here; any other count than three parts gives an empty
// array.
QByteArray versionBytes(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    QByteArray bytes;
    for (const QString &part : parts)
        bytes.append(char(part.toInt()));
    return bytes.size() == 3 ? bytes : QByteArray();
}

// These names appear in the events and in the state file, so readers of that file depend on them.
// With no default label, a compiler can warn when a mode is added.
QString modeName(EmulatedSensor::Mode mode)
{
    switch (mode) {
    case EmulatedSensor::Mode::Application:
        return QStringLiteral("application");
    case EmulatedSensor::Mode::Bootloader:
        return QStringLiteral("bootloader");
    case EmulatedSensor::Mode::Absent:
        break;
    }
    return QStringLiteral("absent");
}

// Drops to the product's user in the forked child, before exec.
class UnprivilegedProcess : public QProcess
{
public:
    // Set both before start(): the child uses them after the fork, and the value 0 would leave it
    // running as root.
    uid_t uid = 0;
    gid_t gid = 0;

protected:
    // QProcess calls this in the child between fork and exec, so the mask, the ids and the death
    // signal change for the product alone. The mask replaces the 0 that main set for the testbed.
    void setupChildProcess() override
    {
        ::umask(022);
        // The order is essential: setgroups() and setgid() need the privileges that setuid() gives
        // up. If one of them fails, the child ends with 126 instead of running the product with
        // more rights than intended.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(126);
        // After setuid, which clears it: the product must not outlive the world it runs in.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    }
};

} // namespace

// The bootloader behind one DFU port: Nordic's serial DFU, taking images for real.
class Simulator::Bootloader : public EmulatedSensor::Bootloader
{
public:
    // Runs for every enumeration into DFU mode, so the faults set here return with each new port.
    // The drop and the unplug after a byte count are different: flags in the Simulator let them
    // happen once per run.
    Bootloader(Simulator *sim, int unit)
        : m_sim(sim)
        , m_unit(unit)
    {
        const SimulatorOptions &options = sim->m_options;
        m_target.setFault(options.dfuFault);
        if (options.corruptOneCrc)
            m_target.setCorruptNextCrc();
        if (options.dfuSilentMs > 0)
            m_target.setSilentFor(options.dfuSilentMs);
        // exchange() tests and clears the flag in one step, so just one bootloader gets the drop
        // even if two ports come up together. A retry on a later port can then run to its end.
        if (options.dropAtPercent > 0 && sim->m_dropArmed.exchange(false)) {
            // Called under m_mutex from received(); the unplug itself runs later.
            m_target.setDropAtPercent(options.dropAtPercent, [this] {
                // Later calls of receivedTimed() return nothing, so the port stays silent until
                // the queued unplug has run.
                m_dead = true;
                post([sim = m_sim, unit = m_unit] { sim->unplugMidFlash(unit); });
            });
        }
        m_target.setInitRefusal(quint8(options.initRefusal));
        // 0 keeps the target's own MTU. main lets through 13 to 65535, so the value fits 16 bits.
        if (options.dfuMtu > 0)
            m_target.setMtu(quint16(options.dfuMtu));
        m_target.setPingUnsupported(options.pingUnsupported);
        m_target.setFlashTiming(options.flashTiming);
        // The final answer is made: the chip resets, and the port goes (imageAccepted).
        m_target.setResetHandler(
            [this](const DfuAcceptedImage &image) { m_justAccepted.append(image); });
    }

    // Joins the pieces and drops their due times. It must not lock m_mutex itself: receivedTimed()
    // does, and a std::mutex locked twice by one thread deadlocks.
    QByteArray received(const QByteArray &data) override
    {
        QByteArray out;
        for (const Reply &reply : receivedTimed(data))
            out.append(reply.bytes);
        return out;
    }

    // The target's clock is the steady clock, as the reader thread's: due times carry over.
    QVector<Reply> receivedTimed(const QByteArray &data) override
    {
        // Guards the target, the byte count, m_dead and m_justAccepted. The target's drop and
        // reset callbacks run inside feedTimed() with the lock held, so they may only set fields
        // and post.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_dead)
            return {};
        // The count belongs to this port and starts at 0 after each enumeration. It is posted
        // before a possible unplug, so the total in the unplug event includes this chunk.
        m_received += data.size();
        post([sim = m_sim, unit = m_unit, n = data.size()] { sim->bytesReceived(unit, n); });
        const qint64 limit = m_sim->m_options.unplugAfterBytes;
        // Checked per chunk, so the limit can be overshot: with a limit of 1000 and chunks of 400
        // bytes the third one, at 1200, triggers it. That chunk is counted but gets no answer.
        if (limit >= 0 && m_received >= limit && m_sim->m_unplugArmed.exchange(false)) {
            m_dead = true;
            post([sim = m_sim, unit = m_unit] { sim->unplugMidFlash(unit); });
            return {};
        }
        // A port that is no bootloader's: what is written comes back as it was.
        if (m_sim->m_options.dfuEcho)
            return {Reply{data, 0}};
        // The reset handler fills this list during feedTimed(). Clearing it first keeps an image
        // of an earlier call from being posted twice.
        m_justAccepted.clear();
        QVector<Reply> replies;
        for (const DfuTarget::Answer &answer : m_target.feedTimed(data))
            replies.append(Reply{answer.bytes, answer.dueUs});
        // The final response goes out when we return; the restart is scheduled later on.
        for (const DfuAcceptedImage &image : qAsConst(m_justAccepted))
            post([sim = m_sim, unit = m_unit, image] { sim->imageAccepted(unit, image); });
        return replies;
    }

private:
    // Runs f later on the Simulator's thread, in the order posted, so the Simulator's records need
    // no lock. Callers capture the Simulator and the unit, not this, because the bootloader may be
    // gone by the time f runs.
    template <typename F> void post(F f)
    {
        QMetaObject::invokeMethod(m_sim, std::move(f), Qt::QueuedConnection);
    }

    Simulator *m_sim;
    int m_unit;
    std::mutex m_mutex;
    DfuTarget m_target;
    QVector<DfuAcceptedImage> m_justAccepted;
    qint64 m_received = 0;
    // Set once the unit is due to leave the bus and not cleared again; the next enumeration brings
    // a new Bootloader.
    bool m_dead = false;
};

Simulator::Simulator(const SimulatorOptions &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
{
    // Event times count from here, not from the start of the product.
    m_clock.start();
    // Both flags are set before anything is plugged, because bootloaders may take them from other
    // threads.
    m_unplugArmed = options.unplugAfterBytes >= 0;
    m_dropArmed = options.dropAtPercent > 0;
    // Both signals arrive through the event loop. What start() plugs is therefore reported after
    // it has returned, when m_units already holds the versions to show.
    connect(&m_sensor, &EmulatedSensor::modeChanged, this, &Simulator::onModeChanged);
    connect(&m_sensor, &EmulatedSensor::commandReceived, this, &Simulator::onCommand);
}

Simulator::~Simulator()
{
    if (m_controlFd >= 0)
        ::close(m_controlFd);
    // A product still running is killed and given up to 5 seconds to go, before the sensor it uses
    // is destroyed with the other members.
    if (m_product && m_product->state() != QProcess::NotRunning) {
        m_product->kill();
        m_product->waitForFinished(5000);
    }
    delete m_product;
}

// On false, *error says why. True does not yet mean that the product runs: a program that cannot
// be executed is reported later through finished(127).
bool Simulator::start(QString *error)
{
    // An unprivileged product must reach the testbed: its folders, nodes and ioctl sockets
    // are made under our umask, and its root by mkdtemp.
    ::chmod(QFile::encodeName(m_sensor.rootDir()).constData(), 01777);

    if (!m_options.logFile.isEmpty()) {
        m_log.setFileName(m_options.logFile);
        // Unbuffered, so that output is in the file as soon as it is written and can be followed
        // while the product runs. The log of an earlier run is overwritten.
        if (!m_log.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            *error = QStringLiteral("cannot write the log %1: %2")
                         .arg(m_options.logFile, m_log.errorString());
            return false;
        }
    }

    EmulatedSensor::Faults faults;
    faults.silentReads = m_options.silentReads;
    faults.ignoreDfuCommand = m_options.ignoreDfuCommand;
    faults.claimBusy = m_options.claimBusy;
    // Faults, delay, access mode and factory are set before the first plug. The factory above all:
    // it is used at the enumeration into DFU mode, and a port that came up without one would have
    // nobody reading it.
    m_sensor.setFaults(faults);
    if (m_options.rebootDelayMs >= 0)
        m_sensor.setRebootDelay(m_options.rebootDelayMs);
    m_sensor.setAccessRefused(m_options.accessRefused);
    m_sensor.setBootloaderFactory([this](int unit) {
        return std::unique_ptr<EmulatedSensor::Bootloader>(new Bootloader(this, unit));
    });

    switch (m_options.start) {
    case SimulatorOptions::Start::Application: {
        EmulatedSensor::Firmware firmware;
        firmware.version = m_options.version;
        firmware.buildName = m_options.buildName;
        // The index in m_units is the sensor's unit id. The first unit plugged gets id 0, which
        // matches this first entry.
        m_units.append(Unit{m_options.version, m_options.buildName});
        m_sensor.plugApplication(firmware);
        event(QStringLiteral("unit 0 plugged in application mode %1 %2")
                  .arg(versionText(m_options.version), QString::fromUtf8(m_options.buildName)));
        break;
    }
    case SimulatorOptions::Start::Bootloader:
        m_units.append(Unit());
        m_sensor.plugBootloader();
        event(QStringLiteral("unit 0 plugged in its bootloader"));
        break;
    case SimulatorOptions::Start::Absent:
        event(QStringLiteral("no sensor plugged"));
        break;
    }
    // Nothing is armed when the world starts without a sensor, as there is no unit 0 yet. The
    // extra units below are plugged later and are not affected.
    if (m_options.unplugOnOpen && !m_units.isEmpty())
        m_sensor.unplugOnNextOpen(0);
    if (m_options.secondApplication) {
        EmulatedSensor::Firmware firmware;
        firmware.version = m_options.version;
        firmware.buildName = m_options.buildName;
        // The id comes from the sensor. After a start with "absent" this unit is number 0, and so
        // the one the top of the state file describes.
        const int unit = m_sensor.plugApplication(firmware);
        ensureUnit(unit);
        m_units[unit] = Unit{m_options.version, m_options.buildName};
        event(QStringLiteral("unit %1 plugged in application mode").arg(unit));
    }
    if (m_options.secondDfuPort) {
        const int unit = m_sensor.plugBootloader();
        ensureUnit(unit);
        event(QStringLiteral("unit %1 plugged in its bootloader").arg(unit));
    }
    if (!m_options.controlFifo.isEmpty()) {
        // Read and write: the FIFO never reads as ended while writers come and go.
        m_controlFd = ::open(QFile::encodeName(m_options.controlFifo).constData(),
                             O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (m_controlFd < 0) {
            *error = QStringLiteral("cannot open the control FIFO %1").arg(m_options.controlFifo);
            return false;
        }
        auto *notifier = new QSocketNotifier(m_controlFd, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &Simulator::onControl);
    }
    // Written before the product starts, so that it, or a test waiting for the file, finds the
    // plugged units there.
    writeState();

    if (m_options.program.isEmpty())
        return true; // the world alone, for a product started by hand
    return prepareProduct(error);
}

// Handing folders to another user and switching to that user need root's rights. Every failure
// here is reported before the product is started.
bool Simulator::prepareProduct(QString *error)
{
    const QByteArray user = m_options.user.toUtf8();
    const passwd *pw = ::getpwnam(user.constData());
    if (!pw) {
        *error = QStringLiteral("no such user %1").arg(m_options.user);
        return false;
    }
    // Copied at once, because getpwnam() returns static storage that a later lookup may overwrite.
    m_uid = pw->pw_uid;
    m_gid = pw->pw_gid;

    // Folders the product writes: its working folder (dl/) and its home (settings, caches).
    const QString workDir = m_options.workDir.isEmpty() ? QDir::currentPath() : m_options.workDir;
    // With the working folder /tmp/w and no home given, the home is /tmp/w/home and the runtime
    // folder /tmp/w/home/.runtime.
    const QString home =
        m_options.homeDir.isEmpty() ? workDir + QStringLiteral("/home") : m_options.homeDir;
    const QString runtime = home + QStringLiteral("/.runtime");
    // Parents come before children when the defaults are used. The result of mkpath() is not
    // looked at: for a folder that could not be made, chown() fails and the error is reported
    // there. Only the folders themselves change owner, not what they contain.
    for (const QString &dir : {workDir, home, runtime}) {
        QDir().mkpath(dir);
        const QByteArray path = QFile::encodeName(dir);
        if (::chown(path.constData(), m_uid, m_gid) != 0) {
            *error = QStringLiteral("cannot hand %1 to %2").arg(dir, m_options.user);
            return false;
        }
    }
    ::chmod(QFile::encodeName(runtime).constData(), 0700);

    // Starts from our own environment on purpose: LD_PRELOAD and UMOCKDEV_DIR must reach the
    // product, or it would see the real devices instead of the testbed.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("USER"), m_options.user);
    env.insert(QStringLiteral("LOGNAME"), m_options.user);
    // Set only when given; otherwise a value from our own environment passes through unchanged.
    // The same holds for the next two.
    if (!m_options.firmwareHost.isEmpty())
        env.insert(QStringLiteral("ORVIK_FIRMWARE_HOST"), m_options.firmwareHost);
    if (!m_options.dfuTool.isEmpty())
        env.insert(QStringLiteral("ORVIK_DFU_TOOL"), m_options.dfuTool);
    if (!m_options.websiteUrl.isEmpty())
        env.insert(QStringLiteral("ORVIK_WEBSITE_URL"), m_options.websiteUrl);

    // Has no parent, so the destructor deletes it after making sure that the process has ended.
    auto *product = new UnprivilegedProcess;
    product->uid = m_uid;
    product->gid = m_gid;
    m_product = product;
    m_product->setProcessEnvironment(env);
    m_product->setWorkingDirectory(workDir);
    // Both output streams arrive as one, so a single readAll() serves the log. Input is forwarded:
    // the product reads the simulator's own stdin.
    m_product->setProcessChannelMode(QProcess::MergedChannels);
    m_product->setInputChannelMode(QProcess::ForwardedInputChannel);
    connect(m_product, &QProcess::readyRead, this, &Simulator::onProductOutput);
    connect(m_product, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            &Simulator::onProductFinished);
    connect(m_product, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        // After a crash QProcess also emits finished(), which onProductFinished() handles. When
        // the start fails that signal does not come, so the run has to be ended here, with the
        // shell's code for a command not found.
        if (e != QProcess::FailedToStart)
            return;
        event(QStringLiteral("product failed to start: %1").arg(m_product->errorString()));
        m_productExitStatus = QStringLiteral("failed-to-start");
        writeState();
        emit finished(127);
    });
    connect(m_product, &QProcess::started, this, [this] {
        m_productRunning = true;
        event(QStringLiteral("product started as %1, pid %2")
                  .arg(m_options.user)
                  .arg(m_product->processId()));
        writeState();
    });
    m_product->start(m_options.program, m_options.arguments);
    return true;
}

// Ends the run. With a running product, finished() comes from onProductFinished() once the process
// is gone; without one it is emitted at once, with 0 if no exit code was recorded.
void Simulator::stop()
{
    if (!m_product || m_product->state() == QProcess::NotRunning) {
        emit finished(m_productExit < 0 ? 0 : m_productExit);
        return;
    }
    event(QStringLiteral("ending the product"));
    m_product->terminate();
    // A product that ignores SIGTERM is killed after 5 seconds. With this as the context, the
    // timer does nothing once the Simulator is destroyed.
    QTimer::singleShot(5000, this, [this] {
        if (m_product->state() != QProcess::NotRunning)
            m_product->kill();
    });
}

void Simulator::onProductOutput()
{
    const QByteArray output = m_product->readAll();
    if (m_log.isOpen())
        m_log.write(output);
    if (m_options.echo) {
        fwrite(output.constData(), 1, size_t(output.size()), stdout);
        fflush(stdout);
    }
}

void Simulator::onProductFinished(int exitCode, QProcess::ExitStatus status)
{
    // Fetches output that is still buffered, so that the log is complete before finished() ends
    // the program.
    onProductOutput();
    m_productRunning = false;
    // After a crash QProcess gives the signal number as the exit code: a segmentation fault,
    // signal 11, becomes 139, as in a shell. The event below shows the plain 11 with "crash".
    m_productExit = status == QProcess::NormalExit ? exitCode : 128 + exitCode;
    m_productExitStatus =
        status == QProcess::NormalExit ? QStringLiteral("normal") : QStringLiteral("crash");
    event(QStringLiteral("product ended: %1 (%2)").arg(exitCode).arg(m_productExitStatus));
    writeState();
    emit finished(m_productExit);
}

void Simulator::bytesReceived(int unit, int count)
{
    const QString port = m_sensor.dfuPort(unit);
    // Totals are kept per port name, and each enumeration takes a new one, so every flash attempt
    // on a new port has its own count. A port not seen before starts at 0.
    m_dfuBytes[port] += count;
    // The state file follows every change, but not every chunk of a flash.
    if (m_dfuBytes[port] == count)
        writeState();
}

void Simulator::unplugMidFlash(int unit)
{
    // Must come before the unplug: an absent unit has no port name, and the byte count is looked
    // up by that name.
    event(QStringLiteral("unit %1 unplugged mid-flash on %2 after %3 bytes")
              .arg(unit)
              .arg(m_sensor.dfuPort(unit))
              .arg(m_dfuBytes.value(m_sensor.dfuPort(unit))));
    m_sensor.unplug(unit);
    writeState();
}

// Records the image at once, then lets the unit restart after a delay, as a chip does after its
// reset.
void Simulator::imageAccepted(int unit, const DfuAcceptedImage &image)
{
    const QString port = m_sensor.dfuPort(unit);
    const QString type = dfuImageTypeName(image.type);
    QJsonObject record;
    record[QStringLiteral("unit")] = unit;
    record[QStringLiteral("port")] = port;
    record[QStringLiteral("type")] = type;
    record[QStringLiteral("version")] = image.version;
    record[QStringLiteral("build")] = QString::fromUtf8(image.buildName);
    record[QStringLiteral("size")] = qint64(image.size);
    // Padded to eight digits: 0x1f is written as "0000001f".
    record[QStringLiteral("crc")] = QStringLiteral("%1").arg(image.crc, 8, 16, QLatin1Char('0'));
    m_accepted.append(record);
    event(QStringLiteral("unit %1 took the %2 image %3 %4 (%5 bytes) on %6")
              .arg(unit)
              .arg(type, image.version, QString::fromUtf8(image.buildName))
              .arg(image.size)
              .arg(port));
    writeState();

    // Remembered so that the timer can tell whether the unit was restarted meanwhile. If it was
    // plugged again, the count has risen from, say, 2 to 3 and the timer does nothing. A mere
    // unplug does not raise the count, hence the additional check of the mode.
    const int enumeration = m_sensor.enumerations(unit);
    const bool application = image.type == DfuImageType::Application;
    const int delay = application ? m_options.appBootMs : m_options.blRestartMs;
    QTimer::singleShot(delay, this, [this, unit, enumeration, application, image] {
        // Unplugged or restarted meanwhile: that unit has moved on.
        if (m_sensor.enumerations(unit) != enumeration ||
            m_sensor.mode(unit) != EmulatedSensor::Mode::Bootloader)
            return;
        // After any other image than an application the unit returns to DFU mode on a new port,
        // with a fresh Bootloader. Its recorded version and build stay as they are.
        if (!application) {
            m_sensor.enterBootloader(unit);
            return;
        }
        if (m_options.neverBack) {
            event(QStringLiteral("unit %1 does not come back").arg(unit));
            m_sensor.unplug(unit);
            writeState();
            return;
        }
        EmulatedSensor::Firmware firmware;
        // From now on the unit reports the version and build of the image it took. m_units gets
        // them before the boot, since onModeChanged() reads them from there.
        firmware.version = versionBytes(image.version);
        firmware.buildName = image.buildName;
        if (unit < m_units.size())
            m_units[unit] = Unit{firmware.version, firmware.buildName};
        m_sensor.bootApplication(firmware, unit);
    });
}

// Makes the id valid as an index into m_units and fills gaps with empty entries: with one unit
// known, ensureUnit(2) leaves three.
void Simulator::ensureUnit(int unit)
{
    while (m_units.size() <= unit)
        m_units.append(Unit());
}

// A read may bring part of a line or several. From "unplug\nplug boot" the first command is run,
// and "plug boot" waits in m_controlBuffer for its remainder.
void Simulator::onControl()
{
    char buffer[512];
    ssize_t n;
    // The FIFO is non-blocking, so once it is empty read() fails and the loop ends instead of
    // stalling the event loop.
    while ((n = ::read(m_controlFd, buffer, sizeof buffer)) > 0)
        m_controlBuffer.append(buffer, int(n));
    int end;
    while ((end = m_controlBuffer.indexOf('\n')) >= 0) {
        const QByteArray line = m_controlBuffer.left(end).trimmed();
        m_controlBuffer.remove(0, end + 1);
        if (!line.isEmpty())
            control(line);
    }
}

// Unit 0 as a person handles it: plugged in one mode or the other, or pulled out.
void Simulator::control(const QByteArray &line)
{
    event(QStringLiteral("control: %1").arg(QString::fromUtf8(line)));
    if (line == "unplug") {
        m_sensor.unplug(0);
    } else if (line == "plug application" || line.startsWith("plug application ")) {
        ensureUnit(0);
        // "plug application SERIAL BUILD": another sensor, of that build, on the same USB port.
        const QList<QByteArray> words = line.split(' ');
        QString serial;
        // Only exactly four words describe another sensor. A plain "plug application" brings the
        // unit back with what it had last, including a version flashed during the run.
        if (words.size() == 4) {
            serial = QString::fromUtf8(words.at(2));
            m_units[0] = Unit{m_options.version, words.at(3)};
        } else if (m_units[0].version.isEmpty()) {
            // A unit that began in its bootloader has no version yet and gets the one from the
            // options.
            m_units[0] = Unit{m_options.version, m_options.buildName};
        }
        EmulatedSensor::Firmware firmware;
        firmware.version = m_units[0].version;
        firmware.buildName = m_units[0].buildName;
        // An empty serial number is taken as the sign that the sensor has no unit 0, since plugged
        // units have one.
        if (m_sensor.serialNumber(0).isEmpty()) {
            // No unit yet: a new one, with the serial number asked for.
            m_sensor.plugApplication(firmware, serial);
        } else {
            // Must precede the boot, because a new serial number takes effect at the next
            // enumeration.
            if (!serial.isEmpty())
                m_sensor.setSerialNumber(0, serial);
            m_sensor.bootApplication(firmware, 0);
        }
    } else if (line == "plug bootloader") {
        ensureUnit(0);
        m_sensor.enterBootloader(0);
    } else {
        event(QStringLiteral("control: unknown command"));
    }
    // Written after each command, an unknown one too, so a test can see in the events that its
    // line was read.
    writeState();
}

void Simulator::onModeChanged(int unit, EmulatedSensor::Mode mode)
{
    QString text = QStringLiteral("unit %1 %2").arg(unit).arg(modeName(mode));
    if (mode == EmulatedSensor::Mode::Bootloader) {
        const QString port = m_sensor.dfuPort(unit);
        // The signal is queued, so the unit may have left DFU mode again before this runs, and the
        // port is then empty. The list holds each port once, in the order seen.
        if (!port.isEmpty() && !m_dfuPorts.contains(port))
            m_dfuPorts.append(port);
        text += QLatin1Char(' ') + port;
    } else if (mode == EmulatedSensor::Mode::Application && unit < m_units.size()) {
        text += QLatin1Char(' ') + versionText(m_units[unit].version) + QLatin1Char(' ') +
                QString::fromUtf8(m_units[unit].buildName);
    }
    event(text);
    writeState();
}

void Simulator::onCommand(int unit, quint8 command)
{
    QJsonObject record;
    record[QStringLiteral("unit")] = unit;
    record[QStringLiteral("command")] =
        QStringLiteral("0x%1").arg(command, 2, 16, QLatin1Char('0'));
    m_commands.append(record);
    event(
        QStringLiteral("unit %1 got command 0x%2").arg(unit).arg(command, 2, 16, QLatin1Char('0')));
    writeState();
}

// Only records the line, as in "  1.234 unit 0 absent" for 1234 ms. The state file shows it after
// the next writeState(), which the caller has to see to.
void Simulator::event(const QString &text)
{
    const QString line =
        QStringLiteral("%1 %2").arg(double(m_clock.elapsed()) / 1000.0, 7, 'f', 3).arg(text);
    m_events.append(line);
    if (m_options.echo) {
        fprintf(stdout, "orvik-sim: %s\n", qPrintable(line));
        fflush(stdout);
    }
}

// Builds the whole document anew from the current members, so a caller changes its data first and
// then calls this. Without a state file it does nothing.
void Simulator::writeState()
{
    if (m_options.stateFile.isEmpty())
        return;
    QJsonArray units;
    for (int i = 0; i < m_units.size(); ++i) {
        // The mode is asked of the sensor at this moment, while version and build are what the
        // Simulator last recorded for the unit. Just after a change the mode can be ahead of the
        // events.
        const EmulatedSensor::Mode mode = m_sensor.mode(i);
        QJsonObject unit;
        unit[QStringLiteral("unit")] = i;
        unit[QStringLiteral("mode")] = modeName(mode);
        unit[QStringLiteral("version")] = versionText(m_units[i].version);
        unit[QStringLiteral("build")] = QString::fromUtf8(m_units[i].buildName);
        unit[QStringLiteral("port")] = m_sensor.dfuPort(i);
        unit[QStringLiteral("enumerations")] = m_sensor.enumerations(i);
        units.append(unit);
    }
    QJsonObject dfuBytes;
    for (auto it = m_dfuBytes.cbegin(); it != m_dfuBytes.cend(); ++it)
        dfuBytes[it.key()] = it.value();

    QJsonObject product;
    product[QStringLiteral("running")] = m_productRunning;
    product[QStringLiteral("pid")] = m_product ? qint64(m_product->processId()) : 0;
    product[QStringLiteral("exitCode")] = m_productExit;
    product[QStringLiteral("exitStatus")] = m_productExitStatus;

    QJsonObject state;
    // Unit 0 is "the sensor"; further units are extra DFU ports.
    const QJsonObject first = units.isEmpty() ? QJsonObject() : units.first().toObject();
    // With no unit the mode reads "absent" and the version and build are empty texts, so readers
    // find the same keys in every state.
    state[QStringLiteral("mode")] =
        units.isEmpty() ? QStringLiteral("absent") : first.value(QStringLiteral("mode"));
    state[QStringLiteral("version")] = first.value(QStringLiteral("version")).toString();
    state[QStringLiteral("build")] = first.value(QStringLiteral("build")).toString();
    state[QStringLiteral("units")] = units;
    state[QStringLiteral("accepted")] = m_accepted;
    state[QStringLiteral("commands")] = m_commands;
    state[QStringLiteral("dfuPorts")] = m_dfuPorts;
    state[QStringLiteral("dfuBytes")] = dfuBytes;
    state[QStringLiteral("product")] = product;
    state[QStringLiteral("events")] = m_events;

    // Whole files only: tests read it while we run.
    QSaveFile file(m_options.stateFile);
    // If the file cannot be opened for writing, the run goes on and the previous state file stays
    // as it was.
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QJsonDocument(state).toJson(QJsonDocument::Indented));
    // commit() puts a newly written file in place of the old one, so the mode is set again each
    // time; 0644 lets other users read it.
    if (file.commit())
        ::chmod(QFile::encodeName(m_options.stateFile).constData(), 0644);
}
