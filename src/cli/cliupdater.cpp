/*
 * Carries out list, update and watch as chains of callbacks on the event loop. A look at the bus
 * yields Found records; list prints them beside the catalogue's choice, while update asks if
 * needed and hands one to an UpdateRun, whose signals feed the output. A single command ends in
 * finish(); in watch mode runFinished() goes back to lookForNext() and the results gather for
 * summarise(). m_run, m_looking and m_answer keep looks, questions and runs from overlapping
 * there. interrupt() chooses its way out by the step the current run has reached.
 */
#include "cliupdater.h"

#include "cliwords.h"
#include "errorcodes.h"
#include "exitcodes.h"
#include "flasherfactory.h"
#include "logging.h"
#include "safetext.h"
#include "systemdevices.h"
#include "updaterconstants.h"
#include "versionreply.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>

#include <cstdio>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using namespace UpdaterConstants;

CliUpdater::CliUpdater(const Options &options, CliOutput &output, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_output(output)
{
    // A queued connection can carry this type only once it is registered.
    qRegisterMetaType<UpdaterNs::ErrorCodes>();
    FlasherFactory::Choice choice = FlasherFactory::choose(dfuToolProgram());
    m_flasher = std::move(choice.flasher);
    m_flasherWhy = choice.why;
    m_memory.load();
    connect(&m_sensor, &SensorLink::usbRawError, this,
            [](int, const QString &error_name) { qCDebug(lcUsb) << error_name; });
    // Only set up here; watchBus() starts it, so list and a single update never poll.
    m_poll.setInterval(500);
    connect(&m_poll, &QTimer::timeout, this, &CliUpdater::lookForNext);
}

CliUpdater::~CliUpdater()
{
    // The run talks to members that go before it otherwise.
    delete m_run;
}

// Made when a command needs it: resolving the download folder creates it.
CatalogueSource &CliUpdater::catalogue()
{
    // The first call also creates the download folder and fills the package paths in m_settings,
    // so it has to come before m_settings is handed to a run.
    if (!m_catalogue) {
        m_catalogue = std::make_unique<CatalogueSource>(m_fetcher, buildListUrl(), buildListFile());
        QDir().mkpath(downloadDir());
        m_settings.appPackageFile = appPackageFile();
        m_settings.blPackageFile = blPackageFile();
    }
    return *m_catalogue;
}

void CliUpdater::finish(int exitCode)
{
    // Only the first exit code is emitted. Several paths may end up here for one command, as when
    // interrupted() calls it after summarise() already has.
    if (m_finished)
        return;
    m_finished = true;
    m_poll.stop();
    emit done(exitCode);
}

// --- the sensors on the bus ----------------------------------------------------------------

QString CliUpdater::sensorVersion() const
{
    return m_sensor.versionRead() ? VersionReply::versionText(m_sensor.fwVersion()) : QString();
}

// One look; a sensor in application mode is asked for its version first.
void CliUpdater::look(std::function<void(const QList<Found> &)> then)
{
    // Results come through the callback, not as a return value, because the version has to be
    // asked over the link. Without a sensor in application mode there is nothing to ask, and the
    // zero timer still runs the callback from the event loop, after look() has returned.
    m_sensor.scan();
    if (m_sensor.appSensorCount() == 0) {
        QTimer::singleShot(0, this, [this, then]() { then(found()); });
        return;
    }
    // A one-shot connection: the lambda needs the handle that connect() returns only afterwards,
    // so both share it through the pointer. It is cut before the callback runs, or each later link
    // retry would call the same callback again.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(&m_sensor, &SensorLink::linkRetried, this, [this, then, connection]() {
        disconnect(*connection);
        then(found());
    });
    // Called after connecting, so a signal emitted during this very call is not missed.
    m_sensor.retryLink();
}

// The sensor links one sensor in application mode (the first); the others are listed from
// the bus with what the system tells about them.
QList<CliUpdater::Found> CliUpdater::found()
{
    QList<Found> sensors;
    QVector<UsbDevice::Listed> devices;
    // This list holds all USB devices; only those with the sensor's vendor and application product
    // number are kept. Sensors in their bootloader are added further down from the port list.
    if (m_usb.listDevices(&devices)) {
        for (const UsbDevice::Listed &device : qAsConst(devices)) {
            if (device.vendorId != SensorUsb::VENDOR_ID ||
                device.productId != SensorUsb::APP_PRODUCT_ID)
                continue;
            Found sensor;
            sensor.usbPath = device.usbPath;
            sensor.serial = SystemDevices::usbSerialNumber(device.usbPath);
            sensors.append(sensor);
        }
    }
    // Without a list of our own, the sensor's count and its first one are all there is.
    if (sensors.isEmpty() && m_sensor.appSensorCount() > 0) {
        // One entry per counted sensor, though only the first can be filled in. With two attached
        // the list still has two entries, which callers rely on to refuse an update when there are
        // several.
        for (int i = 0; i < m_sensor.appSensorCount(); ++i)
            sensors.append(Found());
        sensors[0].usbPath = m_sensor.appSensor().usbPath;
        sensors[0].serial = m_sensor.appSensor().serialNumber;
    }
    // Version, build and link error are known for the linked sensor alone, so they go to the one
    // entry that matches its identity, and the search ends there. Other entries keep these fields
    // empty.
    const SensorIdentity linked = m_sensor.appSensor();
    for (Found &sensor : sensors) {
        if (m_sensor.appSensorCount() == 0 || !linked.matches({sensor.usbPath, sensor.serial}))
            continue;
        sensor.version = sensorVersion();
        if (m_sensor.versionRead())
            sensor.build = m_sensor.buildName();
        // Stored only when both version and build name are good. The bootloader entries below look
        // the build up by the same USB path and serial number.
        if (!sensor.version.isEmpty() && m_sensor.buildNameValid())
            m_memory.remember(linked, m_sensor.buildName(), sensor.version);
        if (!m_sensor.linkOpen())
            sensor.linkError = m_sensor.linkErrorName();
        break;
    }
    for (const BootloaderPort &port : m_sensor.bootloaderPorts()) {
        Found sensor;
        sensor.bootloader = true;
        sensor.port = port.name;
        sensor.usbPath = port.usbPath;
        sensor.serial = port.serialNumber.isEmpty() ? SystemDevices::usbSerialNumber(port.usbPath)
                                                    : port.serialNumber;
        // A bootloader tells no build: the one the window or we read from it before, else the
        // default one an update takes it for.
        sensor.build = m_sensor.buildName();
        sensor.buildAssumed = true;
        // A remembered sensor without a build name keeps the assumed build, but its unfinished
        // mark is still taken over.
        if (const SensorMemory::Sensor *known = m_memory.find({sensor.usbPath, sensor.serial})) {
            if (!known->buildName.isEmpty()) {
                sensor.build = known->buildName;
                sensor.buildAssumed = false;
            }
            sensor.unfinished = !known->unfinished.isEmpty();
        }
        sensors.append(sensor);
    }
    return sensors;
}

// Identity of a sensor while it is on the bus, used for m_handled. The USB path comes first, so a
// sensor that switches between application and bootloader on one port stays the same one, while
// moving it to another port makes it new. Path 1-2 with serial A7 gives 1-2; without a path it
// gives A7. The key is empty when nothing is known.
QString CliUpdater::key(const Found &sensor)
{
    if (!sensor.usbPath.isEmpty())
        return sensor.usbPath;
    return sensor.serial.isEmpty() ? sensor.port : sensor.serial;
}

// How the sensor is named to people: its serial number, else where it is.
QString CliUpdater::name(const Found &sensor)
{
    if (!sensor.serial.isEmpty())
        return sensor.serial;
    if (!sensor.usbPath.isEmpty())
        return tr("at USB port %1").arg(sensor.usbPath);
    return sensor.port.isEmpty() ? tr("(unknown)") : sensor.port;
}

// --- list ----------------------------------------------------------------------------------

void CliUpdater::list()
{
    // Returns at once; the printing and finish() happen later in the callbacks.
    look([this](const QList<Found> &sensors) {
        if (sensors.isEmpty()) {
            m_output.outcome(UpdaterNs::NO_SENSOR, CliExit::resultName(UpdaterNs::NO_SENSOR),
                             CliWords::result(UpdaterNs::NO_SENSOR, false), QString(),
                             CliExit::NO_SENSOR);
            finish(CliExit::NO_SENSOR);
            return;
        }
        if (m_options.offline) {
            printSensors(sensors, false, QString());
            finish(CliExit::DONE);
            return;
        }
        // A failed fetch does not fail the command: the sensors are printed without packages and
        // the exit code is still DONE. The sensors are captured by value because the reply comes
        // after this callback has ended.
        catalogue().request(this, [this, sensors](bool ok, int, const QString &reason) {
            printSensors(sensors, ok, SafeText::text(reason));
            finish(CliExit::DONE);
        });
    });
}

void CliUpdater::printSensors(const QList<Found> &sensors, bool catalogueOk, const QString &why)
{
    const QString none = QStringLiteral("-");
    for (const Found &sensor : sensors) {
        // The JSON fields and the line for people are built side by side. Unknown values stay
        // empty strings in the JSON and become a dash in the line.
        QJsonObject fields{{QStringLiteral("mode"), sensor.bootloader
                                                        ? QStringLiteral("bootloader")
                                                        : QStringLiteral("application")},
                           {QStringLiteral("serial"), sensor.serial},
                           {QStringLiteral("usbPort"), sensor.usbPath},
                           {QStringLiteral("version"), sensor.version},
                           {QStringLiteral("build"), sensor.build}};
        // The trailing blank pads "bootloader" to the 11 characters of "application", so the
        // columns after it line up.
        QString line = (sensor.bootloader ? tr("bootloader ") : tr("application")) +
                       QStringLiteral("  ") +
                       tr("serial %1  USB %2")
                           .arg(sensor.serial.isEmpty() ? none : sensor.serial,
                                sensor.usbPath.isEmpty() ? none : sensor.usbPath);
        if (sensor.bootloader) {
            // These two keys exist for bootloaders only; a reader of the JSON must not expect them
            // in application mode.
            fields.insert(QStringLiteral("port"), sensor.port);
            fields.insert(QStringLiteral("buildAssumed"), sensor.buildAssumed);
            line += QStringLiteral("  ") + tr("port %1").arg(sensor.port);
        }
        line += QStringLiteral("  ") +
                tr("version %1").arg(sensor.version.isEmpty() ? none : sensor.version);
        QString build = sensor.build.isEmpty() ? none : sensor.build;
        if (sensor.buildAssumed)
            build = tr("%1 (assumed: a bootloader tells none)").arg(sensor.build);
        if (sensor.bootloader && sensor.unfinished) {
            fields.insert(QStringLiteral("unfinished"), true);
            build += QStringLiteral("  ") + tr("(its last update was cut)");
        }
        line += QStringLiteral("  ") + tr("build %1").arg(build);
        if (!sensor.linkError.isEmpty()) {
            fields.insert(QStringLiteral("linkError"), sensor.linkError);
            line += QStringLiteral("  ") + tr("(not opened: %1)").arg(sensor.linkError);
        }

        // What an update would fetch for it.
        QString package;
        // The order decides which reason is told: offline wins over a failed fetch, and a failed
        // fetch over a missing build name. The catalogue is searched only when none of these
        // holds.
        if (m_options.offline) {
            fields.insert(QStringLiteral("catalogue"), QStringLiteral("offline"));
        } else if (!catalogueOk) {
            fields.insert(QStringLiteral("catalogue"), QStringLiteral("unavailable"));
            fields.insert(QStringLiteral("catalogueError"), why);
            package = tr("package unknown (the catalogue could not be fetched)");
        } else if (sensor.build.isEmpty()) {
            fields.insert(QStringLiteral("catalogue"), QStringLiteral("unknown build"));
            package = tr("package unknown (the sensor told no build name)");
        } else {
            CatalogueSource::Build entry;
            int code = 0;
            QString reason;
            // On failure, code and reason say why there is no entry: the reason goes to the JSON,
            // the words for the code to the line.
            if (catalogue().select(sensor.build, true, &entry, &code, &reason)) {
                const QString app = SafeText::address(entry.app.url);
                fields.insert(QStringLiteral("catalogue"), QStringLiteral("ok"));
                fields.insert(QStringLiteral("package"), app);
                package = tr("package %1").arg(app);
                // A sensor in its bootloader gets its application only.
                if (!entry.bootloader.url.isEmpty() && !sensor.bootloader) {
                    const QString bl = SafeText::address(entry.bootloader.url);
                    fields.insert(QStringLiteral("bootloaderPackage"), bl);
                    package += QStringLiteral(" + ") + tr("bootloader %1").arg(bl);
                }
            } else {
                fields.insert(QStringLiteral("catalogue"), QStringLiteral("no entry"));
                fields.insert(QStringLiteral("catalogueError"), SafeText::text(reason));
                package = tr("no package: %1").arg(CliWords::result(code, false));
            }
        }
        if (!package.isEmpty())
            line += QStringLiteral("  ") + package;
        m_output.sensor(fields, line);
    }
    // People get the reason once, below the list; with --json note() prints nothing, and each
    // sensor's catalogueError has told it already.
    if (!catalogueOk && !m_options.offline)
        m_output.note(tr("The catalogue could not be fetched: %1").arg(why));
}

// --- update --------------------------------------------------------------------------------

void CliUpdater::update()
{
    if (!m_options.yes && !m_options.askOnTerminal) {
        // Nothing is sent or written without a yes from someone.
        m_output.outcome(-1, QStringLiteral("REFUSED_BY_USER"),
                         tr("Not updated: there is no terminal to ask on. Add --yes to update "
                            "without a question."),
                         QString(), CliExit::REFUSED_BY_USER);
        finish(CliExit::REFUSED_BY_USER);
        return;
    }
    // Called for its side effects: the folder and the package paths in m_settings are ready before
    // any look or run.
    catalogue();
    if (m_options.watch) {
        watchBus();
        return;
    }
    look([this](const QList<Found> &sensors) {
        // None or several: the run refuses them in the window's words.
        if (sensors.size() != 1 || m_options.yes) {
            // With none or several, an empty Found becomes m_current, so the outcome carries no
            // serial number or port of a sensor picked at random.
            startRun(sensors.size() == 1 ? sensors.first() : Found());
            return;
        }
        // A copy, since the answer arrives long after the list is gone.
        const Found sensor = sensors.first();
        ask(sensor, [this, sensor](bool yes) {
            if (yes) {
                startRun(sensor);
                return;
            }
            m_output.outcome(-1, QStringLiteral("REFUSED_BY_USER"), tr("Not updated."), QString(),
                             CliExit::REFUSED_BY_USER);
            finish(CliExit::REFUSED_BY_USER);
        });
    });
}

// Prints the question and returns; the answer comes through readAnswer(), so the event loop and
// Ctrl-C keep working while the user thinks.
void CliUpdater::ask(const Found &sensor, std::function<void(bool)> then)
{
    // Serial A7 with build X and version 1.2 becomes "A7 (X 1.2)"; without a build name only the
    // name is shown.
    QString what = name(sensor);
    if (sensor.bootloader)
        what = tr("%1 (in its update mode)").arg(what);
    else if (!sensor.build.isEmpty())
        what += QStringLiteral(" (%1 %2)")
                    .arg(sensor.build,
                         sensor.version.isEmpty() ? tr("version unknown") : sensor.version);
    // The catalogue names packages, not versions: the version is known only once flashed.
    QString question;
    if (!m_options.package.isEmpty())
        question = tr("Update the sensor %1 with the package %2?")
                       .arg(what, QDir::toNativeSeparators(m_options.package));
    else if (!sensor.build.isEmpty())
        question =
            tr("Update the sensor %1 to the catalogue's build for %2?").arg(what, sensor.build);
    else
        question = tr("Update the sensor %1 to the catalogue's build for it?").arg(what);
    // Written straight to standard error, since note() would end the line and keep silent with
    // --json. The flush is needed because no newline follows.
    const QByteArray text = (question + QStringLiteral(" [y/N] ")).toLocal8Bit();
    fwrite(text.constData(), 1, size_t(text.size()), stderr);
    fflush(stderr);

    // While this is set, lookForNext() does nothing, so no second question can replace an open
    // one.
    m_answer = std::move(then);
    m_typed.clear();
    m_stdin = std::make_unique<QSocketNotifier>(0, QSocketNotifier::Read);
    connect(m_stdin.get(), &QSocketNotifier::activated, this, &CliUpdater::readAnswer);
}

void CliUpdater::readAnswer()
{
    char buffer[256];
    bool ended = false;
#ifdef Q_OS_UNIX
    // Reads the descriptor the notifier watches, past stdio: input held in a stdio buffer would
    // not wake the notifier again. Zero is the end of input, a negative value an error, and both
    // end the question.
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n <= 0)
        ended = true;
    else
        m_typed.append(buffer, int(n));
#else
    if (!fgets(buffer, sizeof buffer, stdin))
        ended = true;
    else
        m_typed.append(buffer);
#endif
    // Input may come in pieces: "ye" followed by "s" and Enter is joined in m_typed and judged
    // only once the newline is there.
    if (!ended && !m_typed.contains('\n'))
        return;
    m_stdin.reset();
    // Trimming takes off the line end, and case does not matter: "Y" with a newline becomes "y".
    // The English words are accepted next to the translated ones.
    const QString answer = QString::fromLocal8Bit(m_typed).trimmed().toLower();
    // Enter alone, or the end of input, is the default: no.
    const bool yes = answer == QLatin1String("y") || answer == QLatin1String("yes") ||
                     answer == tr("y") || answer == tr("yes");
    // The user typed no newline, so the next output would otherwise continue on the line of the
    // question.
    if (ended)
        fputc('\n', stderr);
    // Moved out and cleared before the call, because the callback may lead to lookForNext(), which
    // stops while m_answer is set. The explicit null is needed: a moved-from std::function has no
    // defined content.
    const std::function<void(bool)> then = std::move(m_answer);
    m_answer = nullptr;
    then(yes);
}

void CliUpdater::startRun(const Found &sensor)
{
    // Later reports, the recorded result and an interruption all take the sensor's name from here.
    m_current = sensor;
    // No phase yet, so the first one of this run is told even if the run before ended in the same
    // phase.
    m_phase = -1;
    const UpdateRun::Seams seams{m_sensor, *m_flasher, m_fetcher, catalogue(), m_clock, m_memory};
    auto *run = new UpdateRun(seams, m_settings, this);
    // Set before start(), so that runFinished() accepts a run which finishes within that call.
    m_run = run;
    connect(run, &UpdateRun::phaseChanged, this, [this](int phase) {
        // The run may signal a phase more than once; it is told only when it changes.
        if (phase == m_phase)
            return;
        m_phase = phase;
        m_output.phase(phase);
    });
    connect(run, &UpdateRun::progressChanged, this, [this](int percent, const QString &image) {
        m_output.progress(percent, image, m_phase);
    });
    connect(run, &UpdateRun::finished, this,
            [this, run](int code, const QString &reason) { runFinished(run, code, reason); });
    qCDebug(lcRun) << "Update of" << name(sensor) << "with" << m_flasherWhy;
    // An empty package path makes the run take its package from the catalogue.
    run->start(m_options.package);
}

void CliUpdater::runFinished(UpdateRun *run, int code, const QString &reason)
{
    // A late signal from a run that is no longer the current one is ignored.
    if (run != m_run)
        return;
    // Cleared at once, since lookForNext() and interrupt() take a set m_run for a run under way.
    // The object itself goes later because it is still emitting the signal that led here.
    m_run = nullptr;
    run->deleteLater();
    const QString details = code == UpdaterNs::UPDATE_SUCCESS ? QString() : SafeText::text(reason);
    // interrupt() asked the flasher to stop and left the ending to this call.
    if (m_interrupted) {
        interrupted(tr("The update was stopped during the flash. The sensor waits in its update "
                       "mode: run \"orvik-updater-cli update\" again to bring it back."));
        return;
    }
    // Read from the sensor itself after the update, so it is empty if the version could not be
    // read; CliWords::done() gets it either way.
    const QString version = code == UpdaterNs::UPDATE_SUCCESS ? sensorVersion() : QString();
    const QString words = code == UpdaterNs::UPDATE_SUCCESS
                              ? CliWords::done(version)
                              : CliWords::result(code, !m_options.package.isEmpty(), reason);
    const int exitCode = CliExit::forResult(code);
    const QJsonObject about{{QStringLiteral("serial"), m_current.serial},
                            {QStringLiteral("usbPort"), m_current.usbPath},
                            {QStringLiteral("version"), version}};
    m_output.outcome(code, CliExit::resultName(code), words, details, exitCode, about);
    if (!m_options.watch) {
        finish(exitCode);
        return;
    }
    record(code, words);
    // record() has just appended this run's result, so it is the last one.
    if (!version.isEmpty())
        m_results.last().version = version;
    // Deferred, so the finished signal has returned before the next sensor is looked at.
    QTimer::singleShot(0, this, &CliUpdater::lookForNext);
}

// --- Ctrl-C --------------------------------------------------------------------------------

void CliUpdater::interrupt()
{
    if (m_finished)
        return;
    // The flasher has been asked already; the command ends in runFinished() once it has stopped.
    if (m_stopping) {
        m_output.note(tr("Still stopping the flash; leave the sensor plugged in."));
        return;
    }
    // Without a run the command is looking, asking or waiting. The open question is dropped, so a
    // late answer cannot start an update. For --watch this is the normal way to end: m_interrupted
    // stays false and the exit code comes from the results.
    if (!m_run) {
        m_stdin.reset();
        m_answer = nullptr;
        if (m_options.watch) {
            summarise();
            return;
        }
        interrupted(tr("Interrupted: nothing was sent to the sensor."));
        return;
    }
    // What may be cut off depends on the step: before flashing the run is just deleted, a working
    // flasher is waited for, and after that the message tells the state the sensor is left in.
    // Deleting the run also clears m_run, which is a QPointer.
    switch (m_run->step()) {
    case UpdateRun::Step::Checking:
    case UpdateRun::Step::FetchingCatalogue:
    case UpdateRun::Step::Downloading:
        // Before the DFU command the sensor runs as before: the run just ends.
        delete m_run;
        interrupted(tr("Interrupted before the update started: the sensor runs as before."));
        return;
    case UpdateRun::Step::FlashingBootloader:
    case UpdateRun::Step::FlashingApplication:
    case UpdateRun::Step::StoppingTool:
        if (m_flasher->isRunning()) {
            // As the run timeout does it: the run reports once the flasher has ended, and
            // nothing ends while it still writes to the bootloader.
            m_interrupted = true;
            m_stopping = true;
            m_output.note(tr("Stopping the flash; leave the sensor plugged in..."));
            // In StoppingTool the run has already asked the flasher to stop, so it is not asked
            // twice.
            if (m_run->step() != UpdateRun::Step::StoppingTool)
                m_flasher->stop(m_settings.toolKillDelayMs);
            return;
        }
        // No flasher is at work, so there is nothing to wait for and the common end below applies.
        break;
    case UpdateRun::Step::Restarting:
    case UpdateRun::Step::WaitingForBootloader:
        break;
    case UpdateRun::Step::WaitingForSensor:
        delete m_run;
        interrupted(tr("Interrupted after the update was written, before the sensor was seen "
                       "back: check it with \"orvik-updater-cli list\"."));
        return;
    case UpdateRun::Step::Finished:
        return;
    }
    // Reached from the steps that break out of the switch, where the sensor is in its bootloader.
    delete m_run;
    interrupted(tr("Interrupted: the sensor waits in its update mode. Run "
                   "\"orvik-updater-cli update\" again to bring it back."));
}

void CliUpdater::interrupted(const QString &words)
{
    // Set before summarise(), which takes its exit code from it.
    m_interrupted = true;
    const QJsonObject about{{QStringLiteral("serial"), m_current.serial},
                            {QStringLiteral("usbPort"), m_current.usbPath}};
    m_output.outcome(-1, QStringLiteral("INTERRUPTED"), words, QString(), CliExit::INTERRUPTED,
                     about);
    // A sensor without any known identity gets no entry in the summary.
    if (m_options.watch && !key(m_current).isEmpty())
        record(-1, words);
    // summarise() ends with finish() itself; the call below then does nothing and serves the
    // commands without --watch.
    if (m_options.watch)
        summarise();
    finish(CliExit::INTERRUPTED);
}

// --- --watch -------------------------------------------------------------------------------

void CliUpdater::watchBus()
{
    m_output.event(QStringLiteral("waiting"), QJsonObject(),
                   tr("Waiting for sensors, one at a time; Ctrl-C ends."));
    // Hot-plug events where the system has them; the poll for the rest.
    connect(&m_sensor, &SensorLink::busChanged, this, &CliUpdater::lookForNext);
    m_poll.start();
    lookForNext();
}

void CliUpdater::lookForNext()
{
    // The poll keeps ticking during a run, a look or a question; those ticks end here.
    if (m_run || m_looking || m_answer || m_finished)
        return;
    // A plain scan without asking the link, cheap enough for each tick. The full look() with the
    // version follows only for a sensor not yet handled.
    m_sensor.scan();
    const QList<Found> present = found();
    // A sensor that has left may come back as a new one.
    QStringList keys;
    for (const Found &sensor : present)
        keys.append(key(sensor));
    // Backwards, so a removal does not shift the entries still to be checked.
    for (int i = m_handled.size() - 1; i >= 0; --i) {
        // A copy, because the entry is removed before its name is printed.
        const Found gone = m_handled.at(i);
        if (keys.contains(key(gone)))
            continue;
        m_handled.removeAt(i);
        m_output.event(
            QStringLiteral("left"),
            {{QStringLiteral("serial"), gone.serial}, {QStringLiteral("usbPort"), gone.usbPath}},
            tr("The sensor %1 has left.").arg(name(gone)));
    }
    if (present.size() > 1) {
        // As the window: the firmware chosen for one sensor must never reach another.
        if (!m_refusedSeveral)
            m_output.outcome(
                UpdaterNs::SEVERAL_SENSORS, CliExit::resultName(UpdaterNs::SEVERAL_SENSORS),
                CliWords::result(UpdaterNs::SEVERAL_SENSORS, false),
                tr("%1 sensors attached; waiting until one is left.").arg(present.size()),
                CliExit::SEVERAL_SENSORS);
        m_refusedSeveral = true;
        return;
    }
    m_refusedSeveral = false;
    if (present.isEmpty() || handled(present.first()))
        return;
    // Set before the look starts and cleared first thing in its callback, so no tick begins a
    // second look meanwhile.
    m_looking = true;
    look([this](const QList<Found> &sensors) {
        m_looking = false;
        // The bus may have changed while the version was read, so the conditions are checked again
        // and a new round is started if they no longer hold.
        if (m_finished || sensors.size() != 1 || handled(sensors.first())) {
            QTimer::singleShot(0, this, &CliUpdater::lookForNext);
            return;
        }
        const Found sensor = sensors.first();
        // Marked before the question, so a sensor that was refused is not asked about again until
        // it has left and come back.
        m_handled.append(sensor);
        if (m_options.yes) {
            startRun(sensor);
            return;
        }
        ask(sensor, [this, sensor](bool yes) {
            if (yes) {
                startRun(sensor);
                return;
            }
            // record() takes the name from m_current, which otherwise only startRun() sets.
            m_current = sensor;
            record(-1, tr("Not updated."));
            QTimer::singleShot(0, this, &CliUpdater::lookForNext);
        });
    });
}

bool CliUpdater::handled(const Found &sensor) const
{
    for (const Found &known : m_handled) {
        if (key(known) == key(sensor))
            return true;
    }
    return false;
}

// The latest result of each sensor counts.
void CliUpdater::record(int code, const QString &words)
{
    // Compared by name, not by key: a sensor with a serial number that returns on another port
    // replaces its earlier result. A code of -1 stands for a sensor without a run result.
    const QString who = name(m_current);
    for (int i = m_results.size() - 1; i >= 0; --i) {
        if (m_results.at(i).sensor == who)
            m_results.removeAt(i);
    }
    m_results.append({who, code, words, QString()});
}

void CliUpdater::summarise()
{
    int exitCode = CliExit::DONE;
    QJsonArray sensors;
    QStringList lines;
    for (const Result &result : qAsConst(m_results)) {
        const bool updated = result.code == UpdaterNs::UPDATE_SUCCESS;
        // The last sensor not updated decides the exit code: updated, refused, updated gives
        // REFUSED_BY_USER. With nothing failed, or no sensor at all, it stays DONE.
        if (!updated)
            exitCode = result.code < 0 ? CliExit::REFUSED_BY_USER : CliExit::forResult(result.code);
        sensors.append(QJsonObject{
            {QStringLiteral("sensor"), result.sensor},
            {QStringLiteral("code"), result.code},
            {QStringLiteral("result"),
             result.code < 0 ? QStringLiteral("NOT_UPDATED") : CliExit::resultName(result.code)},
            {QStringLiteral("version"), result.version},
            {QStringLiteral("words"), result.words}});
        if (updated)
            lines.append(tr("%1: updated to %2")
                             .arg(result.sensor,
                                  result.version.isEmpty() ? tr("the new build") : result.version));
        else
            lines.append(tr("%1: not updated: %2").arg(result.sensor, result.words));
    }
    if (lines.isEmpty())
        lines.append(tr("No sensor was updated."));
    m_output.event(QStringLiteral("summary"), {{QStringLiteral("sensors"), sensors}},
                   tr("Summary:") + QStringLiteral("\n  ") + lines.join(QStringLiteral("\n  ")));
    // An interrupted run outweighs the results of the sensors before it.
    finish(m_interrupted ? int(CliExit::INTERRUPTED) : exitCode);
}
