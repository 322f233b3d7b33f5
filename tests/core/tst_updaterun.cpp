// The update run alone, against scripted stand-ins for the sensor, the downloads, the flasher
// and time. Each row is what the world does at which step; the run's steps, its one outcome
// and what reached the sensor are checked. Time is virtual: a row with a 20 s wait takes
// milliseconds.
#include "cataloguesource.h"
#include "errorcodes.h"
#include "testzip.h"
#include "updaterun.h"

#include <QtTest>

#include <QTemporaryDir>
#include <QThreadPool>

#include <map>

using namespace UpdaterNs;
using Step = UpdateRun::Step;
using Steps = QList<Step>;

Q_DECLARE_METATYPE(Steps)

namespace {

const QString APP_URL = QStringLiteral("https://fw.example/app.zip");
const QString BL_URL = QStringLiteral("https://fw.example/bl.zip");
const QString CATALOGUE_URL = QStringLiteral("https://fw.example/app_builds.txt");
const SensorIdentity FIRST{QStringLiteral("1-2"), QStringLiteral("A1")};
const SensorIdentity SECOND{QStringLiteral("1-3"), QStringLiteral("B2")};

QByteArray makePackage(const QStringList &images, const QByteArray &tag)
{
    TestZip::Entries entries{{QStringLiteral("manifest.json"), TestZip::manifest(images)}};
    for (const QString &image : images) {
        entries.append({image + QStringLiteral(".bin"), "image:" + tag});
        entries.append({image + QStringLiteral(".dat"), "init:" + tag});
    }
    return TestZip::make(entries);
}

const QByteArray &appPackage()
{
    static const QByteArray bytes = makePackage({QStringLiteral("application")}, "app");
    return bytes;
}

const QByteArray &blPackage()
{
    static const QByteArray bytes = makePackage({QStringLiteral("bootloader")}, "bl");
    return bytes;
}

// Virtual time: timers run in order of their due time when the world has nothing else to do.
class FakeClock : public RunClock
{
public:
    qint64 now() const override { return m_now; }
    void after(int ms, QObject *context, std::function<void()> what) override
    {
        m_timers.emplace(std::make_pair(m_now + ms, m_sequence++),
                         Timer{QPointer<QObject>(context), std::move(what)});
    }
    // Runs the earliest timer; false when none is left.
    bool step()
    {
        while (!m_timers.empty()) {
            auto first = m_timers.begin();
            Timer timer = first->second;
            m_now = first->first.first;
            m_timers.erase(first);
            if (timer.context) {
                timer.what();
                return true;
            }
        }
        return false;
    }

private:
    struct Timer
    {
        QPointer<QObject> context;
        std::function<void()> what;
    };
    qint64 m_now = 0;
    quint64 m_sequence = 0;
    std::map<std::pair<qint64, quint64>, Timer> m_timers;
};

// Calls later, from the event loop, as every seam answers.
void later(QObject *context, std::function<void()> what)
{
    QMetaObject::invokeMethod(context, std::move(what), Qt::QueuedConnection);
}

// The bus: sensors in application mode and bootloader ports, and one link.
class FakeSensor : public SensorLink
{
public:
    struct App
    {
        SensorIdentity id;
        QString build;
        bool answers = true; // tells its version when asked
    };
    QList<App> apps;
    QList<BootloaderPort> ports;
    QList<SensorIdentity> dfuCommandsTo;
    int scans = 0;
    std::function<void()> onDfuCommand;

    void scan() override
    {
        ++scans;
        if (m_linked && !find(m_linkedId))
            m_linked = false;
    }
    int appSensorCount() const override { return apps.size(); }
    int bootloaderCount() const override { return ports.size(); }
    SensorIdentity appSensor() const override
    {
        return apps.isEmpty() ? SensorIdentity() : apps.first().id;
    }
    QList<BootloaderPort> bootloaderPorts() override { return ports; }
    bool linkOpen() const override { return m_linked; }
    bool versionRead() const override { return m_linked && m_read; }
    QString buildName() const override
    {
        const App *app = m_linked ? find(m_linkedId) : nullptr;
        return app && m_read ? app->build : QStringLiteral("Kovra");
    }
    bool buildNameValid() const override { return true; }
    QByteArray fwVersion() const override { return m_read ? QByteArray("\x02\x01\x00") : ""; }
    int linkError() const override { return 0; }
    QString linkErrorName() const override { return QString(); }
    QString lastErrorName() const override
    {
        return m_linked && !m_read ? QStringLiteral("LIBUSB_ERROR_TIMEOUT") : QString();
    }
    void retryLink() override
    {
        if (!(m_linked && m_read))
            link();
        const bool open = m_linked;
        later(this, [this, open]() { emit linkRetried(open); });
    }
    void sendDfuCommand() override
    {
        scan();
        const bool sent = m_linked || (!apps.isEmpty() && (link(), true));
        if (sent)
            dfuCommandsTo.append(m_linkedId);
        later(this, [this, sent]() {
            emit dfuCommandDone(sent, sent ? QString() : QStringLiteral("LIBUSB_ERROR_NO_DEVICE"));
            if (sent && onDfuCommand)
                onDfuCommand();
        });
    }
    // The sensor plugged in is linked at once, as the presence poll does.
    void plug(const App &app)
    {
        apps.append(app);
        if (!m_linked)
            link();
    }
    void unplugAll()
    {
        apps.clear();
        m_linked = false;
    }

private:
    const App *find(const SensorIdentity &id) const
    {
        for (const App &app : apps) {
            if (app.id.usbPath == id.usbPath && app.id.serialNumber == id.serialNumber)
                return &app;
        }
        return nullptr;
    }
    void link()
    {
        if (apps.isEmpty())
            return;
        m_linked = true;
        m_linkedId = apps.first().id;
        m_read = apps.first().answers;
    }
    bool m_linked = false;
    bool m_read = false;
    SensorIdentity m_linkedId;
};

// Downloads: each address answers with its scripted bodies in turn; an address with none
// left never ends, until the job's total deadline if it has one.
class FakeFetcher : public Fetcher
{
public:
    struct Answer
    {
        QByteArray body;
        bool fails = false;
        int delayMs = 10;
        bool hangs = false;
    };
    explicit FakeFetcher(RunClock &clock)
        : m_clock(clock)
    {}
    QMap<QString, QList<Answer>> answers;
    QStringList fetched;

    FetchJob *fetch(const QUrl &url, const QString &path, const Limits &limits,
                    QObject *parent) override
    {
        auto *job = new FetchJob(parent);
        const QString address = url.toString();
        fetched.append(address);
        QList<Answer> &queue = answers[address];
        const Answer answer =
            queue.isEmpty() ? Answer{QByteArray(), false, 0, true} : queue.takeFirst();
        if (answer.hangs) {
            if (limits.totalTimeoutMs > 0)
                m_clock.after(limits.totalTimeoutMs, job, [job]() {
                    emit job->failed(DOWNLOAD_FAILED, QStringLiteral("total deadline"));
                });
            return job;
        }
        m_clock.after(answer.delayMs, job, [job, path, answer]() {
            if (answer.fails) {
                emit job->failed(DOWNLOAD_FAILED, QStringLiteral("server error"));
                return;
            }
            QFile file(path);
            const bool written = file.open(QIODevice::WriteOnly) &&
                                 file.write(answer.body) == answer.body.size() && file.flush();
            file.close();
            if (written)
                emit job->done();
            else
                emit job->failed(FILE_NOT_SAVED, file.errorString());
        });
        return job;
    }

private:
    RunClock &m_clock;
};

// Flashes by recording: which package's bytes went through which port.
class FakeFlasher : public Flasher
{
public:
    struct Flash
    {
        QByteArray package;
        QString port;
    };
    QList<Flash> flashes;
    QList<Outcome> outcomes; // in turn; Flashed when none is left
    std::function<void(const Flash &)> onFlashed;
    bool running = false;

    void flash(const FirmwarePackage &package, const QString &port, int) override
    {
        QFile file(package.path());
        file.open(QIODevice::ReadOnly);
        flashes.append({file.readAll(), port});
        running = true;
        const Outcome outcome = outcomes.isEmpty() ? Outcome::Flashed : outcomes.takeFirst();
        later(this, [this, outcome]() {
            running = false;
            emit progress(QStringLiteral("application"), 100, 100);
            if (outcome == Outcome::Flashed && onFlashed)
                onFlashed(flashes.last());
            emit finished(outcome,
                          outcome == Outcome::Flashed ? QString() : QStringLiteral("scripted"));
        });
    }
    bool isRunning() const override { return running; }
    void stop(int) override {}
    QString description() const override { return QStringLiteral("fake"); }
};

// What the world does on entering a step: the sensor swapped or gone, another plugged in.
enum class Event { SwapSensor, UnplugSensor, PlugSecondBootloader };
struct Happening
{
    Step step;
    int afterMs;
    Event event;
};
using Happenings = QList<Happening>;

// How the sensor comes back after its application was flashed.
enum class Back { Same, Other, OtherBuild, Bootloader, Never, Silent };

} // namespace

Q_DECLARE_METATYPE(Happenings)
Q_DECLARE_METATYPE(Back)

class TestUpdateRun : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void runs_data();
    void runs();
    void stalledCatalogueFetchedOnce_data();
    void stalledCatalogueFetchedOnce();
    void bootloaderBuildFromMemory_data();
    void bootloaderBuildFromMemory();
    void cutUpdateFinishedOnNextPress_data();
    void cutUpdateFinishedOnNextPress();
    void swappedBootloaderNotFlashed();

private:
    QTemporaryDir m_dir;
};

void TestUpdateRun::init()
{
    QVERIFY(m_dir.isValid());
}

namespace {
struct Outcome
{
    int code = -1;
    QString reason;
    Steps steps;
};

struct World
{
    FakeClock clock;
    FakeSensor sensor;
    FakeFetcher fetcher{clock};
    FakeFlasher flasher;
    CatalogueSource catalogue;
    UpdateRun::Settings settings;

    explicit World(const QString &dir)
        : catalogue(fetcher, CATALOGUE_URL, dir + QStringLiteral("/c.txt"))
    {
        settings.appPackageFile = dir + QStringLiteral("/app.zip");
        settings.blPackageFile = dir + QStringLiteral("/bl.zip");
        // After the DFU command the sensor's bootloader appears on the same USB port.
        sensor.onDfuCommand = [this]() {
            const SensorIdentity id = sensor.dfuCommandsTo.last();
            sensor.apps.clear();
            sensor.scan();
            // Its bootloader tells the serial number the application told.
            sensor.ports.append({QStringLiteral("/dev/ttyACM0"), id.usbPath, id.serialNumber});
        };
    }

    void serveCatalogue(bool withBootloader, const QString &blUrl = BL_URL)
    {
        QByteArray text = "KOVRA " + APP_URL.toUtf8();
        if (withBootloader)
            text += " " + blUrl.toUtf8();
        text += "\nTarn https://fw.example/tarn.zip\n";
        fetcher.answers[CATALOGUE_URL].append({text});
        fetcher.answers[APP_URL].append({appPackage()});
        fetcher.answers[BL_URL].append({blPackage()});
    }

    Outcome run(const QString &chosen = QString(), std::function<void(Step)> onStep = nullptr)
    {
        Outcome outcome;
        UpdateRun run(UpdateRun::Seams{sensor, flasher, fetcher, catalogue, clock, memory},
                      settings);
        QObject::connect(&run, &UpdateRun::stepChanged, &run, [&](Step step) {
            outcome.steps.append(step);
            if (onStep)
                onStep(step);
        });
        QObject::connect(&run, &UpdateRun::finished, &run, [&](int code, const QString &reason) {
            outcome.code = code;
            outcome.reason = reason;
        });
        run.start(chosen);
        for (int turn = 0; turn < 100000 && outcome.code < 0; ++turn) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            // A package check on the thread pool answers through the event loop.
            if (QThreadPool::globalInstance()->activeThreadCount() > 0) {
                QThreadPool::globalInstance()->waitForDone();
                continue;
            }
            QCoreApplication::sendPostedEvents();
            if (outcome.code < 0 && !clock.step())
                break;
        }
        return outcome;
    }
    SensorMemory memory;
};
} // namespace

void TestUpdateRun::runs_data()
{
    QTest::addColumn<bool>("inBootloader");
    QTest::addColumn<bool>("entryBootloader");
    QTest::addColumn<bool>("blUrlIsApp"); // the entry names the application as its bootloader
    QTest::addColumn<bool>("chosen");
    QTest::addColumn<Happenings>("happenings");
    QTest::addColumn<Back>("back");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reasonHas");
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QStringList>("flashed"); // "app@/dev/ttyACM0"

    const Steps online = {Step::Checking,
                          Step::FetchingCatalogue,
                          Step::Downloading,
                          Step::Restarting,
                          Step::WaitingForBootloader,
                          Step::FlashingApplication,
                          Step::WaitingForSensor,
                          Step::Finished};
    const Steps withBl = {Step::Checking,
                          Step::FetchingCatalogue,
                          Step::Downloading,
                          Step::Restarting,
                          Step::WaitingForBootloader,
                          Step::FlashingBootloader,
                          Step::WaitingForBootloader,
                          Step::FlashingApplication,
                          Step::WaitingForSensor,
                          Step::Finished};
    const Steps untilDownload = {Step::Checking, Step::FetchingCatalogue, Step::Downloading,
                                 Step::Finished};
    const QString app0 = QStringLiteral("app@/dev/ttyACM0");

    QTest::newRow("online, application only")
        << false << false << false << false << Happenings{} << Back::Same << int(UPDATE_SUCCESS)
        << QString() << online << QStringList{app0};
    QTest::newRow("online, bootloader then application on its new port")
        << false << true << false << false << Happenings{} << Back::Same << int(UPDATE_SUCCESS)
        << QString() << withBl
        << QStringList{QStringLiteral("bl@/dev/ttyACM0"), QStringLiteral("app@/dev/ttyACM1")};
    QTest::newRow("in its bootloader: the application only, no DFU command")
        << true << true << false << false << Happenings{} << Back::Same << int(UPDATE_SUCCESS)
        << QString() << Steps{Step::Checking,         Step::FetchingCatalogue,
                              Step::Downloading,      Step::FlashingApplication,
                              Step::WaitingForSensor, Step::Finished}
        << QStringList{app0};
    QTest::newRow("chosen package")
        << false << false << false << true << Happenings{} << Back::Same << int(UPDATE_SUCCESS)
        << QString() << Steps{Step::Checking,
                              Step::Restarting,
                              Step::WaitingForBootloader,
                              Step::FlashingApplication,
                              Step::WaitingForSensor,
                              Step::Finished}
        << QStringList{QStringLiteral("chosen@/dev/ttyACM0")};
    QTest::newRow("swapped while downloading: nothing sent to the new one")
        << false << false << false << false << Happenings{{Step::Downloading, 5, Event::SwapSensor}}
        << Back::Same << int(SENSOR_LEFT) << QStringLiteral("left") << untilDownload
        << QStringList{};
    QTest::newRow("unplugged while downloading: told at once")
        << false << false << false << false
        << Happenings{{Step::Downloading, 5, Event::UnplugSensor}} << Back::Same << int(SENSOR_LEFT)
        << QStringLiteral("left") << untilDownload << QStringList{};
    QTest::newRow("another sensor back")
        << false << false << false << false << Happenings{} << Back::Other << int(SENSOR_NOT_BACK)
        << QStringLiteral("Another sensor") << online << QStringList{app0};
    QTest::newRow("a sensor of another build back")
        << false << false << false << false << Happenings{} << Back::OtherBuild
        << int(SENSOR_NOT_BACK) << QStringLiteral("\"Tarn\"") << online << QStringList{app0};
    QTest::newRow("back in its bootloader: the application did not start")
        << false << false << false << false << Happenings{} << Back::Bootloader
        << int(SENSOR_NOT_BACK) << QStringLiteral("did not start") << online << QStringList{app0};
    QTest::newRow("never back") << false << false << false << false << Happenings{} << Back::Never
                                << int(SENSOR_NOT_BACK) << QStringLiteral("within 20 s") << online
                                << QStringList{app0};
    QTest::newRow("back but silent")
        << false << false << false << false << Happenings{} << Back::Silent << int(SENSOR_NOT_BACK)
        << QStringLiteral("did not answer") << online << QStringList{app0};
    QTest::newRow("application package named as the bootloader: refused before the restart")
        << false << true << true << false << Happenings{} << Back::Same << int(DOWNLOAD_FAILED)
        << QStringLiteral("no bootloader image") << untilDownload << QStringList{};
    QTest::newRow("a second bootloader appears after the DFU command")
        << false << false << false << false
        << Happenings{{Step::WaitingForBootloader, 0, Event::PlugSecondBootloader}} << Back::Same
        << int(SEVERAL_SENSORS) << QStringLiteral("ttyACM5")
        << Steps{Step::Checking,   Step::FetchingCatalogue,    Step::Downloading,
                 Step::Restarting, Step::WaitingForBootloader, Step::Finished}
        << QStringList{};
}

void TestUpdateRun::runs()
{
    QFETCH(bool, inBootloader);
    QFETCH(bool, entryBootloader);
    QFETCH(bool, blUrlIsApp);
    QFETCH(bool, chosen);
    QFETCH(Happenings, happenings);
    QFETCH(Back, back);
    QFETCH(int, code);
    QFETCH(QString, reasonHas);
    QFETCH(Steps, steps);
    QFETCH(QStringList, flashed);

    World world(m_dir.path());
    world.serveCatalogue(entryBootloader, blUrlIsApp ? APP_URL : BL_URL);
    if (blUrlIsApp)
        world.fetcher.answers[APP_URL].append({appPackage()});
    if (inBootloader)
        world.sensor.ports.append(
            {QStringLiteral("/dev/ttyACM0"), FIRST.usbPath, FIRST.serialNumber});
    else
        world.sensor.plug({FIRST, QStringLiteral("Kovra")});

    // The bootloader package, once flashed, restarts the bootloader on a new port; the
    // application's brings the sensor back as the row says.
    world.flasher.onFlashed = [&](const FakeFlasher::Flash &flash) {
        world.sensor.ports.clear();
        if (flash.package == blPackage()) {
            world.sensor.ports.append(
                {QStringLiteral("/dev/ttyACM1"), FIRST.usbPath, FIRST.serialNumber});
            return;
        }
        switch (back) {
        case Back::Same:
            world.sensor.plug({FIRST, QStringLiteral("Kovra")});
            break;
        case Back::Other:
            world.sensor.plug({SECOND, QStringLiteral("Kovra")});
            break;
        case Back::OtherBuild:
            world.sensor.plug({FIRST, QStringLiteral("Tarn")});
            break;
        case Back::Bootloader:
            world.sensor.ports.append(
                {QStringLiteral("/dev/ttyACM2"), FIRST.usbPath, FIRST.serialNumber});
            break;
        case Back::Never:
            break;
        case Back::Silent:
            world.sensor.plug({FIRST, QStringLiteral("Kovra"), false});
            break;
        }
    };

    QString chosenPath;
    if (chosen) {
        chosenPath = m_dir.filePath(QStringLiteral("chosen.zip"));
        QFile file(chosenPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(makePackage({QStringLiteral("application")}, "chosen"));
    }

    QObject scheduler;
    const Outcome outcome = world.run(chosenPath, [&](Step step) {
        for (const Happening &happening : happenings) {
            if (happening.step != step)
                continue;
            world.clock.after(happening.afterMs, &scheduler, [&world, happening]() {
                switch (happening.event) {
                case Event::SwapSensor:
                    world.sensor.unplugAll();
                    world.sensor.plug({SECOND, QStringLiteral("Kovra")});
                    break;
                case Event::UnplugSensor:
                    world.sensor.unplugAll();
                    break;
                case Event::PlugSecondBootloader:
                    world.sensor.ports.append(
                        {QStringLiteral("/dev/ttyACM5"), QString(), QString()});
                    break;
                }
                emit world.sensor.busChanged();
            });
        }
    });

    QCOMPARE(outcome.code, code);
    QVERIFY2(outcome.reason.contains(reasonHas), qPrintable(outcome.reason));
    QCOMPARE(outcome.steps, steps);
    QStringList seen;
    for (const FakeFlasher::Flash &flash : world.flasher.flashes) {
        const QString what = flash.package == appPackage()  ? QStringLiteral("app")
                             : flash.package == blPackage() ? QStringLiteral("bl")
                             : flash.package.isEmpty()      ? QStringLiteral("nothing")
                                                            : QStringLiteral("chosen");
        seen.append(what + QLatin1Char('@') + flash.port);
    }
    QCOMPARE(seen, flashed);
    // The DFU command only ever went to the sensor the run was started for.
    for (const SensorIdentity &to : world.sensor.dfuCommandsTo)
        QCOMPARE(to.usbPath, FIRST.usbPath);
}

// A catalogue fetch at start-up that trickles on: the run that needs it waits for it, and
// when its total deadline passes fetches once more itself.
void TestUpdateRun::stalledCatalogueFetchedOnce_data()
{
    QTest::addColumn<bool>("secondTryServes");
    QTest::newRow("the run's own fetch serves") << true;
    QTest::newRow("the run's own fetch trickles too: failed at its deadline") << false;
}

void TestUpdateRun::stalledCatalogueFetchedOnce()
{
    QFETCH(bool, secondTryServes);
    World world(m_dir.path());
    world.catalogue.setTotalTimeout(60000);
    world.fetcher.answers[CATALOGUE_URL].append({QByteArray(), false, 0, true});
    world.catalogue.fetch(); // the start-up fetch, hanging
    world.serveCatalogue(false);
    if (!secondTryServes)
        world.fetcher.answers[CATALOGUE_URL] = {{QByteArray(), false, 0, true}};
    world.sensor.plug({FIRST, QStringLiteral("Kovra")});
    world.flasher.onFlashed = [&](const FakeFlasher::Flash &) {
        world.sensor.ports.clear();
        world.sensor.plug({FIRST, QStringLiteral("Kovra")});
    };

    const Outcome outcome = world.run();
    QCOMPARE(world.fetcher.fetched.count(CATALOGUE_URL), 2);
    if (secondTryServes) {
        QCOMPARE(outcome.code, int(UPDATE_SUCCESS));
    } else {
        QCOMPARE(outcome.code, int(DOWNLOAD_FAILED));
        QCOMPARE(world.clock.now(), qint64(120000));
    }
}

// A sensor found in its bootloader tells no build: the memory of what was read before tells
// it, by serial number where the bootloader tells one, else by USB port; else the default.
void TestUpdateRun::bootloaderBuildFromMemory_data()
{
    QTest::addColumn<QByteArray>("file");    // the memory's file; empty: none
    QTest::addColumn<QString>("portSerial"); // what the bootloader tells
    QTest::addColumn<QString>("expectedApp");

    const QByteArray tarn = R"({"version": 1, "sensors": [{"serialNumber": "A1",
        "usbPath": "1-7", "buildName": "Tarn", "version": "2.0.0", "unfinished": []}]})";
    const QByteArray tarnHere = R"({"version": 1, "sensors": [{"serialNumber": "",
        "usbPath": "1-2", "buildName": "Tarn", "version": "2.0.0"}]})";
    QTest::newRow("known by its serial number, on another USB port now") << tarn << "A1"
                                                                         << "tarn";
    QTest::newRow("another serial number on a known sensor's USB port")
        << QByteArray(tarn).replace("1-7", "1-2") << "B2"
        << "kovra";
    QTest::newRow("known by its USB port, no serial number told") << tarnHere << ""
                                                                  << "tarn";
    QTest::newRow("unknown: the default build") << QByteArray() << "A1"
                                                << "kovra";
    QTest::newRow("memory file malformed: ignored")
        << QByteArray("{\"version\": 1, \"sensors\": [") << "A1"
        << "kovra";
    QTest::newRow("memory file of another format: ignored")
        << QByteArray(R"({"version": 7, "sensors": []})") << "A1"
        << "kovra";
}

void TestUpdateRun::bootloaderBuildFromMemory()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, portSerial);
    QFETCH(QString, expectedApp);
    World world(m_dir.path());
    const QString path =
        m_dir.filePath(QStringLiteral("memory-%1.json").arg(QTest::currentDataTag()));
    if (!file.isEmpty()) {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file);
    }
    world.memory = SensorMemory(path);
    world.memory.load();
    QByteArray text = "Kovra " + APP_URL.toUtf8() + "\nTarn https://fw.example/tarn.zip\n";
    world.fetcher.answers[CATALOGUE_URL].append({text});
    world.fetcher.answers[APP_URL].append({appPackage()});
    const QByteArray tarn = makePackage({QStringLiteral("application")}, "tarn");
    world.fetcher.answers[QStringLiteral("https://fw.example/tarn.zip")].append({tarn});
    world.sensor.ports.append({QStringLiteral("/dev/ttyACM0"), QStringLiteral("1-2"), portSerial});
    world.flasher.onFlashed = [&](const FakeFlasher::Flash &) {
        world.sensor.ports.clear();
        world.sensor.plug({{QStringLiteral("1-2"), portSerial},
                           expectedApp == QStringLiteral("tarn") ? QStringLiteral("Tarn")
                                                                 : QStringLiteral("Kovra")});
    };

    const Outcome outcome = world.run();
    QCOMPARE(outcome.code, int(UPDATE_SUCCESS));
    QCOMPARE(world.flasher.flashes.size(), 1);
    QCOMPARE(world.flasher.flashes.first().package,
             expectedApp == QStringLiteral("tarn") ? tarn : appPackage());
}

// An update cut anywhere leaves the sensor in its bootloader; the next press gives it its own
// build and what was left unwritten, bootloader first, also after the program restarted.
void TestUpdateRun::cutUpdateFinishedOnNextPress_data()
{
    QTest::addColumn<bool>("withBootloader");
    QTest::addColumn<QString>("cutIn");
    QTest::addColumn<bool>("restart");
    QTest::addColumn<QStringList>("then"); // what the second press flashes

    const QStringList both{"tarn-bl", "tarn-app"};
    const QStringList app{"tarn-app"};
    QTest::newRow("application cut") << false << "application" << false << app;
    QTest::newRow("application cut, program restarted") << false << "application" << true << app;
    QTest::newRow("bootloader cut") << true << "bootloader" << false << both;
    QTest::newRow("bootloader cut, program restarted") << true << "bootloader" << true << both;
    QTest::newRow("application cut after its bootloader") << true << "application" << false << app;
    QTest::newRow("cut before the flash began (no bootloader port)")
        << true << "none" << true << both;
}

void TestUpdateRun::cutUpdateFinishedOnNextPress()
{
    QFETCH(bool, withBootloader);
    QFETCH(QString, cutIn);
    QFETCH(bool, restart);
    QFETCH(QStringList, then);
    World world(m_dir.path());
    const QString path = m_dir.filePath(QStringLiteral("cut-%1.json").arg(QTest::currentDataTag()));
    QFile::remove(path);
    world.memory = SensorMemory(path);
    world.memory.load();

    const QString tarnApp = QStringLiteral("https://fw.example/tarn-app.zip");
    const QString tarnBl = QStringLiteral("https://fw.example/tarn-bl.zip");
    const QMap<QByteArray, QString> names{
        {makePackage({QStringLiteral("application")}, "tarn"), QStringLiteral("tarn-app")},
        {makePackage({QStringLiteral("bootloader")}, "tarn"), QStringLiteral("tarn-bl")},
        {appPackage(), QStringLiteral("kovra-app")},
        {blPackage(), QStringLiteral("kovra-bl")}};
    QByteArray text =
        "Kovra " + APP_URL.toUtf8() + " " + BL_URL.toUtf8() + "\nTarn " + tarnApp.toUtf8();
    if (withBootloader)
        text += " " + tarnBl.toUtf8();
    for (int run = 0; run < 2; ++run) {
        world.fetcher.answers[CATALOGUE_URL].append({text + "\n"});
        world.fetcher.answers[tarnApp].append({names.key(QStringLiteral("tarn-app"))});
        world.fetcher.answers[tarnBl].append({names.key(QStringLiteral("tarn-bl"))});
        world.fetcher.answers[APP_URL].append({appPackage()});
        world.fetcher.answers[BL_URL].append({blPackage()});
    }
    world.settings.bootloaderTimeoutMs = 2000;
    world.sensor.plug({FIRST, QStringLiteral("Tarn")});
    int ports = 0;
    const auto newPort = [&]() {
        world.sensor.ports = {
            {QStringLiteral("/dev/ttyACM%1").arg(++ports), FIRST.usbPath, FIRST.serialNumber}};
    };
    if (cutIn == QLatin1String("none")) {
        // No bootloader port comes in time.
        world.sensor.onDfuCommand = [&]() {
            world.sensor.apps.clear();
        };
    } else {
        // A cut in the application of a bootloader and application update comes second.
        if (withBootloader && cutIn == QLatin1String("application"))
            world.flasher.outcomes.append(Flasher::Outcome::Flashed);
        world.flasher.outcomes.append(Flasher::Outcome::Broken);
    }
    world.flasher.onFlashed = [&](const FakeFlasher::Flash &flash) {
        if (names.value(flash.package).endsWith(QLatin1String("-bl"))) {
            newPort();
            return;
        }
        world.sensor.ports.clear();
        world.sensor.plug({FIRST, QStringLiteral("Tarn")});
    };
    const Outcome first = world.run();
    QVERIFY2(first.code == int(NRFUTIL_CRASH) || first.code == int(BOOTLOADER_NOT_FOUND),
             qPrintable(QString::number(first.code) + QLatin1Char(' ') + first.reason));

    // Plugged in again: still in its bootloader, perhaps under another port name.
    world.sensor.apps.clear();
    newPort();
    if (restart) {
        world.memory = SensorMemory(path);
        world.memory.load();
    }
    world.flasher.flashes.clear();
    world.flasher.outcomes.clear();
    const Outcome second = world.run();
    QVERIFY2(second.code == int(UPDATE_SUCCESS), qPrintable(second.reason));
    QStringList flashed;
    for (const FakeFlasher::Flash &flash : qAsConst(world.flasher.flashes))
        flashed.append(names.value(flash.package, QStringLiteral("?")));
    QCOMPARE(flashed, then);
    const SensorMemory::Sensor *known = world.memory.find(FIRST);
    QVERIFY(known);
    QVERIFY(known->unfinished.isEmpty());
    QCOMPARE(known->buildName, QStringLiteral("Tarn"));
}

// A bootloader that took the port's name while the update was downloaded is another sensor's:
// nothing is written to it.
void TestUpdateRun::swappedBootloaderNotFlashed()
{
    World world(m_dir.path());
    world.serveCatalogue(false);
    world.sensor.ports.append({QStringLiteral("/dev/ttyACM0"), FIRST.usbPath, FIRST.serialNumber});
    const Outcome outcome = world.run(QString(), [&](Step step) {
        if (step == Step::Downloading)
            world.sensor.ports = {
                {QStringLiteral("/dev/ttyACM0"), QStringLiteral("1-9"), QStringLiteral("B2")}};
    });
    QCOMPARE(outcome.code, int(SENSOR_LEFT));
    QVERIFY2(outcome.reason.contains(QStringLiteral("another sensor's (USB port 1-9)")),
             qPrintable(outcome.reason));
    QVERIFY(world.flasher.flashes.isEmpty());
}

QTEST_GUILESS_MAIN(TestUpdateRun)
#include "tst_updaterun.moc"
