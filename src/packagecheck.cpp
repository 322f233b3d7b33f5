#include "packagecheck.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <zip.h>

#include <memory>

namespace PackageCheck {

namespace {

constexpr int openFlags = ZIP_RDONLY | ZIP_CHECKCONS;
constexpr zip_uint64_t maxManifestSize = 1024 * 1024;
// Far above any image the sensor can hold; a bigger entry is a damaged or hostile archive.
constexpr zip_uint64_t maxImageSize = 64 * 1024 * 1024;
const char manifestName[] = "manifest.json";
// The images a package may carry, as the DFU tool's manifest names them.
const char *const imageKinds[] = {"application", "bootloader", "softdevice",
                                  "softdevice_bootloader"};

struct ArchiveCloser
{
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

bool fail(QString *reason, const QString &text)
{
    if (reason)
        *reason = text;
    return false;
}

QString zipErrorText(zip_error_t *error)
{
    return QString::fromUtf8(zip_error_strerror(error));
}

// Why libzip would not open it, told from the error and the file's first bytes.
QString openFailure(zip_error_t *error, const QByteArray &head)
{
    switch (zip_error_code_zip(error)) {
    case ZIP_ER_NOZIP: {
        if (head.startsWith("PK\x03\x04"))
            return QStringLiteral("the zip archive is incomplete or damaged");
        if (head.trimmed().startsWith('<'))
            return QStringLiteral("not a zip archive: it looks like a web page");
        return QStringLiteral("not a zip archive");
    }
    case ZIP_ER_INCONS:
        return QStringLiteral("the zip archive is damaged (%1)").arg(zipErrorText(error));
    default:
        return QStringLiteral("cannot read the zip archive: %1").arg(zipErrorText(error));
    }
}

// Reads an entry to its end, so that libzip checks its CRC; keeps the bytes when asked.
bool readEntry(zip_t *archive, zip_int64_t index, const QString &name, zip_uint64_t limit,
               QByteArray *out, QString *reason)
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, zip_uint64_t(index), 0, &stat) != 0 ||
        !(stat.valid & ZIP_STAT_SIZE))
        return fail(reason, QStringLiteral("cannot read \"%1\" in the package: %2")
                                .arg(name, QString::fromUtf8(zip_strerror(archive))));
    if (stat.size > limit)
        return fail(reason, QStringLiteral("\"%1\" in the package is too large").arg(name));
    zip_file_t *file = zip_fopen_index(archive, zip_uint64_t(index), 0);
    if (!file)
        return fail(reason, QStringLiteral("cannot read \"%1\" in the package: %2")
                                .arg(name, QString::fromUtf8(zip_strerror(archive))));
    QByteArray data;
    char buffer[64 * 1024];
    zip_int64_t count = 0;
    zip_uint64_t total = 0;
    while ((count = zip_fread(file, buffer, sizeof buffer)) > 0) {
        total += zip_uint64_t(count);
        if (total > limit)
            break;
        if (out)
            data.append(buffer, int(count));
    }
    const QString error = QString::fromUtf8(zip_file_strerror(file));
    zip_fclose(file);
    if (count < 0)
        return fail(reason,
                    QStringLiteral("cannot read \"%1\" in the package: %2").arg(name, error));
    if (total != stat.size)
        return fail(reason, QStringLiteral("\"%1\" in the package is damaged").arg(name));
    if (out)
        *out = data;
    return true;
}

zip_int64_t locate(zip_t *archive, const QString &name)
{
    return zip_name_locate(archive, name.toUtf8().constData(), 0);
}

bool checkArchive(zip_t *archive, QString *reason, QStringList *images)
{
    const zip_int64_t manifestIndex = zip_name_locate(archive, manifestName, 0);
    if (manifestIndex < 0)
        return fail(reason, QStringLiteral("the package has no manifest.json"));
    QByteArray manifestData;
    if (!readEntry(archive, manifestIndex, QLatin1String(manifestName), maxManifestSize,
                   &manifestData, reason))
        return false;

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(manifestData, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(reason, QStringLiteral("manifest.json is not valid JSON: %1 at byte %2")
                                .arg(parseError.errorString())
                                .arg(parseError.offset));
    const QJsonValue manifestValue = document.object().value(QLatin1String("manifest"));
    if (!manifestValue.isObject())
        return fail(reason, QStringLiteral("manifest.json has no \"manifest\" object"));
    const QJsonObject manifest = manifestValue.toObject();

    int count = 0;
    for (const char *kind : imageKinds) {
        const QString kindName = QLatin1String(kind);
        if (!manifest.contains(kindName))
            continue;
        const QJsonValue image = manifest.value(kindName);
        if (!image.isObject())
            return fail(reason,
                        QStringLiteral("\"%1\" in manifest.json is not an object").arg(kindName));
        for (const char *field : {"bin_file", "dat_file"}) {
            const QString fileName = image.toObject().value(QLatin1String(field)).toString();
            if (fileName.isEmpty())
                return fail(reason, QStringLiteral("\"%1\" in manifest.json names no %2")
                                        .arg(kindName, QLatin1String(field)));
            const zip_int64_t index = locate(archive, fileName);
            if (index < 0)
                return fail(reason,
                            QStringLiteral("manifest.json names \"%1\" for %2, but the package "
                                           "does not hold it")
                                .arg(fileName, kindName));
            if (!readEntry(archive, index, fileName, maxImageSize, nullptr, reason))
                return false;
        }
        ++count;
        if (images)
            images->append(kindName);
    }
    if (count == 0)
        return fail(reason, QStringLiteral("manifest.json names no image (application, "
                                           "bootloader, softdevice or softdevice_bootloader)"));
    return true;
}

bool isSha256Hex(const QByteArray &hex)
{
    if (hex.size() != 64)
        return false;
    for (const char c : hex) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

} // namespace

bool check(const QString &path, QString *reason, QStringList *images)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(reason, QStringLiteral("cannot read \"%1\": %2").arg(path, file.errorString()));
    if (file.size() == 0)
        return fail(reason, QStringLiteral("the file is empty"));
    const QByteArray head = file.read(256);
    file.close();

    int code = ZIP_ER_OK;
    Archive archive(zip_open(QFile::encodeName(path).constData(), openFlags, &code));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const QString text = openFailure(&error, head);
        zip_error_fini(&error);
        return fail(reason, text);
    }
    return checkArchive(archive.get(), reason, images);
}

bool checkData(const QByteArray &zip, QString *reason)
{
    if (zip.isEmpty())
        return fail(reason, QStringLiteral("the file is empty"));
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source =
        zip_source_buffer_create(zip.constData(), zip_uint64_t(zip.size()), 0, &error);
    if (!source) {
        const QString text = openFailure(&error, zip.left(256));
        zip_error_fini(&error);
        return fail(reason, text);
    }
    Archive archive(zip_open_from_source(source, openFlags, &error));
    if (!archive) {
        zip_source_free(source);
        const QString text = openFailure(&error, zip.left(256));
        zip_error_fini(&error);
        return fail(reason, text);
    }
    zip_error_fini(&error);
    return checkArchive(archive.get(), reason, nullptr);
}

bool sha256Matches(const QString &path, const QByteArray &expectedHex, QString *reason)
{
    if (!isSha256Hex(expectedHex))
        return fail(reason, QStringLiteral("\"%1\" is not a SHA-256 (64 hex digits)")
                                .arg(QString::fromLatin1(expectedHex)));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(reason, QStringLiteral("cannot read \"%1\": %2").arg(path, file.errorString()));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return fail(reason, QStringLiteral("cannot read \"%1\": %2").arg(path, file.errorString()));
    const QByteArray actual = hash.result().toHex();
    if (actual != expectedHex.toLower())
        return fail(reason, QStringLiteral("SHA-256 mismatch: the file has %1, expected %2")
                                .arg(QString::fromLatin1(actual),
                                     QString::fromLatin1(expectedHex.toLower())));
    return true;
}

} // namespace PackageCheck
