#pragma once

#include "sensorlink.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// What the updater knows of each sensor it has read, kept across runs and restarts: a sensor
// found in its bootloader tells no build name, and after a cut update it must get its own
// firmware, the rest of what it was being given. Kept in a small file, written whole or not at
// all, the last maxSensors sensors.
class SensorMemory
{
public:
    static constexpr int maxSensors = 64;

    struct Sensor
    {
        QString serialNumber; // as the USB device tells it; its bootloader tells the same
        QString usbPath;      // where it was last seen
        QString buildName;
        QString version;
        // The packages still to be written, in order ("bootloader", "application"); empty
        // when no update of it is unfinished.
        QStringList unfinished;
        QDateTime seen;
    };

    // path: the file; empty: kept in memory only.
    explicit SensorMemory(const QString &path = QString());

    // In the user's data folder.
    static QString defaultPath();

    // Reads the file once; a missing, unreadable or malformed file is logged and ignored.
    void load();
    QString path() const { return m_path; }

    // The sensor with this identity: by serial number where both tell one, else by USB port
    // path; nullptr when unknown.
    const Sensor *find(const SensorIdentity &identity) const;
    // A sensor in application mode told its build and version.
    void remember(const SensorIdentity &identity, const QString &buildName, const QString &version);
    // What is still to be written to it (empty: nothing, the update is complete).
    void setUnfinished(const SensorIdentity &identity, const QStringList &packages);
    const QList<Sensor> &sensors() const { return m_sensors; }

private:
    Sensor *entry(const SensorIdentity &identity);
    void touch(Sensor *sensor, const SensorIdentity &identity);
    void save();

    QString m_path;
    QList<Sensor> m_sensors; // the most recently seen first
};
