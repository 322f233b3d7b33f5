#include "firmwarepackage.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <zip.h>

#include <memory>

namespace FirmwarePackage {

namespace {

struct Words
{
    Q_DECLARE_TR_FUNCTIONS(FirmwarePackage)
};

struct ArchiveCloser
{
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

// Far above what the sensor's flash holds.
constexpr zip_uint64_t maxEntrySize = 64 * 1024 * 1024;

// A SoftDevice and bootloader go first, so that the application meets the bootloader
// it was built for.
const char *const flashOrder[] = {"bootloader", "softdevice_bootloader", "softdevice",
                                  "application"};

bool fail(QString *reason, const QString &text)
{
    *reason = text;
    return false;
}

bool readEntry(zip_t *archive, const QString &name, QByteArray *out, QString *reason)
{
    const QByteArray utf8 = name.toUtf8();
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat(archive, utf8.constData(), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
        return fail(reason, Words::tr("the package has no file \"%1\"").arg(name));
    if (stat.size > maxEntrySize)
        return fail(reason, Words::tr("\"%1\" in the package is too large").arg(name));
    zip_file_t *file = zip_fopen(archive, utf8.constData(), 0);
    if (!file)
        return fail(reason, Words::tr("cannot read \"%1\" in the package: %2")
                                .arg(name, QString::fromUtf8(zip_strerror(archive))));
    QByteArray data(int(stat.size), Qt::Uninitialized);
    const zip_int64_t count = zip_fread(file, data.data(), stat.size);
    // Reading to the end makes libzip check the entry's CRC.
    char probe;
    const bool atEnd = count == zip_int64_t(stat.size) && zip_fread(file, &probe, 1) == 0;
    const QString error = QString::fromUtf8(zip_file_strerror(file));
    zip_fclose(file);
    if (!atEnd)
        return fail(reason, Words::tr("cannot read \"%1\" in the package: %2").arg(name, error));
    *out = data;
    return true;
}

} // namespace

bool read(const QString &path, QVector<FirmwareImage> *images, QString *reason)
{
    int code = 0;
    Archive archive(
        zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const QString text = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        return fail(reason, Words::tr("cannot open the package \"%1\": %2").arg(path, text));
    }
    QByteArray manifestData;
    if (!readEntry(archive.get(), QStringLiteral("manifest.json"), &manifestData, reason))
        return false;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(manifestData, &parseError);
    const QJsonObject manifest = document.object().value(QLatin1String("manifest")).toObject();
    if (parseError.error != QJsonParseError::NoError || manifest.isEmpty())
        return fail(reason, Words::tr("the package's manifest.json names no image"));

    QVector<FirmwareImage> result;
    for (const char *kind : flashOrder) {
        const QJsonValue entry = manifest.value(QLatin1String(kind));
        if (entry.isUndefined())
            continue;
        const QString binFile = entry.toObject().value(QLatin1String("bin_file")).toString();
        const QString datFile = entry.toObject().value(QLatin1String("dat_file")).toString();
        if (binFile.isEmpty() || datFile.isEmpty())
            return fail(reason, Words::tr("the package's manifest.json gives no bin_file or "
                                          "dat_file for the %1")
                                    .arg(QLatin1String(kind)));
        FirmwareImage image;
        image.kind = QLatin1String(kind);
        if (!readEntry(archive.get(), datFile, &image.initPacket, reason) ||
            !readEntry(archive.get(), binFile, &image.firmware, reason))
            return false;
        if (image.firmware.isEmpty() || image.initPacket.isEmpty())
            return fail(reason,
                        Words::tr("the %1 of the package is empty").arg(QLatin1String(kind)));
        result.append(image);
    }
    if (result.isEmpty())
        return fail(reason, Words::tr("the package's manifest.json names no image"));
    *images = result;
    return true;
}

QString imageWords(const QString &kind)
{
    if (kind == QLatin1String("bootloader"))
        return Words::tr("the bootloader");
    if (kind == QLatin1String("softdevice"))
        return Words::tr("the SoftDevice");
    if (kind == QLatin1String("softdevice_bootloader"))
        return Words::tr("the SoftDevice and bootloader");
    return Words::tr("the application");
}

} // namespace FirmwarePackage
