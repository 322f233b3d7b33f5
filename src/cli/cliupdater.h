#pragma once

#include "cataloguesource.h"
#include "clioutput.h"
#include "fetcher.h"
#include "flasher.h"
#include "runclock.h"
#include "sensor.h"
#include "sensormemory.h"
#include "updaterun.h"
#include "usbdevice.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

// The command line's face over the core: the same sensor, fetcher, catalogue, flasher and
// update runs as the window, for `list`, `update` and `update --watch`. Each command ends
// with done(exit code).
class CliUpdater : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        bool offline = false; // list: no catalogue fetch
        bool yes = false;     // update: no question
        bool watch = false;
        bool askOnTerminal = false; // standard input is a terminal to ask on
        QString package;            // update: this file instead of the catalogue's
    };

    CliUpdater(const Options &options, CliOutput &output, QObject *parent = nullptr);
    ~CliUpdater() override;

    QString flasherWhy() const { return m_flasherWhy; }

    void list();
    void update();
    // Ctrl-C (or SIGTERM): ends the command as safely as the moment allows.
    void interrupt();

signals:
    void done(int exitCode);

private:
    // One sensor as a look at the bus found it.
    struct Found
    {
        bool bootloader = false;
        QString serial;
        QString usbPath;
        QString port; // a bootloader's serial port
        QString version;
        QString build;
        bool buildAssumed = false; // a bootloader tells none: the default build is taken
        bool unfinished = false;   // its last update was cut: the rest is still to be written
        QString linkError;
    };

    CatalogueSource &catalogue();
    void look(std::function<void(const QList<Found> &)> then);
    QList<Found> found();
    void printSensors(const QList<Found> &sensors, bool catalogueOk, const QString &why);
    QString sensorVersion() const;

    void ask(const Found &sensor, std::function<void(bool)> then);
    void readAnswer();
    void startRun(const Found &sensor);
    void runFinished(UpdateRun *run, int code, const QString &reason);
    void finish(int exitCode);

    void watchBus();
    void lookForNext();
    void summarise();
    void record(int code, const QString &words);
    void interrupted(const QString &words);
    static QString key(const Found &sensor);
    static QString name(const Found &sensor);

    Options m_options;
    CliOutput &m_output;
    Sensor m_sensor;
    NetworkFetcher m_fetcher;
    SystemClock m_clock;
    std::unique_ptr<CatalogueSource> m_catalogue; // made on first use: it resolves dl/
    UsbDevice m_usb;                              // lists every sensor, not just the first
    std::unique_ptr<Flasher> m_flasher;
    QString m_flasherWhy;
    UpdateRun::Settings m_settings;
    QPointer<UpdateRun> m_run;
    SensorMemory m_memory{SensorMemory::defaultPath()}; // the window's: what it knows of each
    int m_phase = -1;
    bool m_finished = false;

    // Ctrl-C
    bool m_interrupted = false;
    bool m_stopping = false; // the flasher is asked to stop; further Ctrl-C wait for it

    // The question
    std::unique_ptr<QSocketNotifier> m_stdin;
    std::function<void(bool)> m_answer;
    QByteArray m_typed;

    // --watch
    QTimer m_poll;
    bool m_looking = false;
    bool m_refusedSeveral = false;
    QList<Found> m_handled; // sensors a run was for, until they leave the bus
    bool handled(const Found &sensor) const;
    struct Result
    {
        QString sensor; // serial number, else the USB port
        int code = 0;
        QString words;
        QString version;
    };
    QList<Result> m_results;
    Found m_current;
};
