/*
 * Keeps a list of known sensors in memory and mirrors it to a JSON file. load() fills the list
 * from the file, dropping entries it cannot use; remember() and setUnfinished() look a sensor up
 * through entry(), change it, stamp it with touch() and hand over to save(). save() sorts and
 * trims the list before writing, so a Sensor pointer obtained earlier may then point at another
 * entry or at none.
 */
#include "sensormemory.h"

#include "logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// Must not be 0: a file without a version number reads as 0 and has to be refused.
constexpr int formatVersion = 1;
// Far above 64 small entries; a bigger file is not ours.
constexpr qint64 maxFileBytes = 256 * 1024;

// Two empty serial numbers do not count as equal, or all devices without one would be taken for
// the same sensor.
bool sameSerial(const SensorMemory::Sensor &sensor, const SensorIdentity &identity)
{
    return !sensor.serialNumber.isEmpty() && sensor.serialNumber == identity.serialNumber;
}

} // namespace

SensorMemory::SensorMemory(const QString &path)
    : m_path(path)
{}

QString SensorMemory::defaultPath()
{
    // An empty result switches the file off: load() and save() both return early on an empty path.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/sensors.json");
}

void SensorMemory::load()
{
    // Cleared first, so a load that fails leaves an empty list, not the previous entries.
    m_sensors.clear();
    if (m_path.isEmpty())
        return;
    QFile file(m_path);
    if (!file.exists())
        return;
    // The size is checked before anything is read; a file of exactly 262144 bytes still passes.
    if (file.size() > maxFileBytes || !file.open(QIODevice::ReadOnly)) {
        qCWarning(lcRun) << "Sensor memory not read:" << m_path
                         << (file.size() > maxFileBytes ? QStringLiteral("too large")
                                                        : file.errorString());
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    const QJsonObject root = document.object();
    if (error.error != QJsonParseError::NoError ||
        root.value(QLatin1String("version")).toInt() != formatVersion) {
        qCWarning(lcRun) << "Sensor memory ignored, not in its format:" << m_path
                         << error.errorString();
        return;
    }
    for (const QJsonValue &value : root.value(QLatin1String("sensors")).toArray()) {
        const QJsonObject object = value.toObject();
        Sensor sensor;
        sensor.serialNumber = object.value(QLatin1String("serialNumber")).toString();
        sensor.usbPath = object.value(QLatin1String("usbPath")).toString();
        sensor.buildName = object.value(QLatin1String("buildName")).toString();
        sensor.version = object.value(QLatin1String("version")).toString();
        // Names other than these two are dropped one by one; the rest keep their order, which is
        // the order of flashing.
        for (const QJsonValue &package : object.value(QLatin1String("unfinished")).toArray()) {
            const QString name = package.toString();
            if (name == QLatin1String("bootloader") || name == QLatin1String("application"))
                sensor.unfinished.append(name);
        }
        sensor.seen =
            QDateTime::fromString(object.value(QLatin1String("seen")).toString(), Qt::ISODate);
        // An entry that names no sensor or no build is of no use.
        if ((sensor.serialNumber.isEmpty() && sensor.usbPath.isEmpty()) ||
            sensor.buildName.isEmpty())
            continue;
        // save() writes the newest first, so stopping at the limit keeps the most recently seen.
        m_sensors.append(sensor);
        if (m_sensors.size() >= maxSensors)
            break;
    }
}

const SensorMemory::Sensor *SensorMemory::find(const SensorIdentity &identity) const
{
    // The cast only shares the search: entry() alters no entry, and the caller gets a const
    // pointer.
    return const_cast<SensorMemory *>(this)->entry(identity);
}

SensorMemory::Sensor *SensorMemory::entry(const SensorIdentity &identity)
{
    // A serial number match wins over any match by port, wherever the two stand in the list.
    if (!identity.serialNumber.isEmpty()) {
        for (Sensor &sensor : m_sensors) {
            if (sameSerial(sensor, identity))
                return &sensor;
        }
    }
    // By its place only where serial numbers cannot tell two sensors apart.
    if (identity.usbPath.isEmpty())
        return nullptr;
    // With "1-2" stored for serial "B", a sensor "A" on "1-2" is not matched; an entry on "1-2"
    // without a serial number is, and touch() then gives it "A".
    for (Sensor &sensor : m_sensors) {
        if (sensor.usbPath == identity.usbPath &&
            (sensor.serialNumber.isEmpty() || identity.serialNumber.isEmpty()))
            return &sensor;
    }
    return nullptr;
}

void SensorMemory::touch(Sensor *sensor, const SensorIdentity &identity)
{
    // A part the identity lacks leaves the stored one alone, so a look without a serial number
    // does not erase it.
    if (!identity.serialNumber.isEmpty())
        sensor->serialNumber = identity.serialNumber;
    if (!identity.usbPath.isEmpty())
        sensor->usbPath = identity.usbPath;
    sensor->seen = QDateTime::currentDateTimeUtc();
}

void SensorMemory::remember(const SensorIdentity &identity, const QString &buildName,
                            const QString &version)
{
    if (!identity.isKnown() || buildName.isEmpty())
        return;
    Sensor *sensor = entry(identity);
    // An unchanged sensor also keeps its old seen time, so seen is not the time of the last
    // contact.
    if (sensor && sensor->buildName == buildName && sensor->version == version &&
        sensor->usbPath == identity.usbPath)
        return; // nothing new: no write
    if (!sensor) {
        m_sensors.prepend(Sensor());
        sensor = &m_sensors.first();
    }
    // Another build on the same sensor: what was unfinished was for the old one.
    if (sensor->buildName.compare(buildName, Qt::CaseInsensitive) != 0)
        sensor->unfinished.clear();
    // Stored even when only the case differs, as in "abc" and "ABC"; the unfinished list survives
    // such a change.
    sensor->buildName = buildName;
    sensor->version = version;
    touch(sensor, identity);
    save();
}

void SensorMemory::setUnfinished(const SensorIdentity &identity, const QStringList &packages)
{
    // An unknown sensor is not added here: without a build name load() would drop its entry.
    Sensor *sensor = entry(identity);
    if (!sensor || sensor->unfinished == packages)
        return;
    sensor->unfinished = packages;
    touch(sensor, identity);
    save();
}

void SensorMemory::save()
{
    // Stable, because the file holds whole seconds: entries reloaded with equal times keep their
    // order.
    std::stable_sort(m_sensors.begin(), m_sensors.end(),
                     [](const Sensor &a, const Sensor &b) { return a.seen > b.seen; });
    while (m_sensors.size() > maxSensors)
        m_sensors.removeLast();
    // Sorting and trimming come before this return, so the limit also holds without a file.
    if (m_path.isEmpty())
        return;
    QJsonArray sensors;
    for (const Sensor &sensor : qAsConst(m_sensors)) {
        QJsonObject object;
        object[QStringLiteral("serialNumber")] = sensor.serialNumber;
        object[QStringLiteral("usbPath")] = sensor.usbPath;
        object[QStringLiteral("buildName")] = sensor.buildName;
        object[QStringLiteral("version")] = sensor.version;
        object[QStringLiteral("unfinished")] = QJsonArray::fromStringList(sensor.unfinished);
        object[QStringLiteral("seen")] = sensor.seen.toString(Qt::ISODate);
        sensors.append(object);
    }
    QJsonObject root;
    root[QStringLiteral("version")] = formatVersion;
    root[QStringLiteral("sensors")] = sensors;
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // QSaveFile replaces the old file only in commit(), which runs only after open and write have
    // succeeded; a failure before that leaves the old file in place.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(root).toJson()) < 0 ||
        !file.commit())
        qCWarning(lcRun) << "Sensor memory not written:" << m_path << file.errorString();
}
