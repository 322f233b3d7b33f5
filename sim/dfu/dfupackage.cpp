/*
 * Reads and writes firmware packages as zip archives through libzip. Reading starts from
 * manifest.json, follows the file names it gives and collects the images in a local package, which
 * replaces the caller's only once everything has been read. Writing goes the other way: a manifest
 * is generated from the images, and it and their files are queued as entries that reach the disk
 * only when the archive is closed. Both directions report failure as false with an optional
 * message.
 */
#include "dfupackage.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <zip.h>

#include <memory>

namespace {

// Far above any image the sensor can hold; guards against a hostile archive.
constexpr zip_uint64_t maxEntrySize = 16 * 1024 * 1024;

// zip_discard() closes an archive without writing it, so an early return from write() leaves
// whatever was at the path as it was.
struct ArchiveCloser
{
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

// Returns false so that a caller can report and leave in one statement; error may be null.
bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

// Serves zip_open() failures, where there is no archive to ask for its error. The text is copied
// into a QString before zip_error_fini() releases the storage behind it.
QString zipErrorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

// Reads a whole entry into memory; *out is assigned only after a complete read.
bool readEntry(zip_t *archive, const QString &name, QByteArray *out, QString *error)
{
    const QByteArray encoded = name.toUtf8();
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat(archive, encoded.constData(), 0, &stat) != 0)
        return fail(error, QStringLiteral("package has no file \"%1\"").arg(name));
    // The size comes from the archive's own directory, so it is checked before anything is
    // allocated. Exactly 16 MiB still passes, and the limit keeps the cast to int below in range.
    if (!(stat.valid & ZIP_STAT_SIZE) || stat.size > maxEntrySize)
        return fail(error, QStringLiteral("file \"%1\" in package is too large").arg(name));
    zip_file_t *file = zip_fopen_index(archive, stat.index, 0);
    if (!file)
        return fail(error, QStringLiteral("cannot open \"%1\" in package: %2")
                               .arg(name, QString::fromUtf8(zip_strerror(archive))));
    QByteArray data(int(stat.size), Qt::Uninitialized);
    const zip_int64_t got = zip_fread(file, data.data(), stat.size);
    // A short read counts as a failure too. The sign is tested first, because -1 cast to unsigned
    // would become a huge count.
    const bool ok = got >= 0 && zip_uint64_t(got) == stat.size;
    // Has to be fetched before zip_fclose(), which frees the file and its error state.
    const QString readError = QString::fromUtf8(zip_file_strerror(file));
    zip_fclose(file);
    if (!ok)
        return fail(error,
                    QStringLiteral("cannot read \"%1\" in package: %2").arg(name, readError));
    *out = data;
    return true;
}

bool addEntry(zip_t *archive, const QString &name, const QByteArray &data, QString *error)
{
    // libzip reads the buffer at zip_close(); give it its own copy.
    void *copy = malloc(size_t(qMax(1, data.size())));
    // At least one byte is requested, so null means a failed allocation even for empty data.
    if (!copy)
        return fail(error, QStringLiteral("out of memory"));
    memcpy(copy, data.constData(), size_t(data.size()));
    // The last argument, 1, hands the buffer to the source, which frees it. Only when no source
    // was made must it be freed here.
    zip_source_t *source = zip_source_buffer(archive, copy, zip_uint64_t(data.size()), 1);
    if (!source) {
        free(copy);
        return fail(error, QString::fromUtf8(zip_strerror(archive)));
    }
    // On success the archive owns the source; on failure it is still ours, and freeing it frees
    // the copy as well. An entry added again under the same name replaces the earlier one.
    if (zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_OVERWRITE) < 0) {
        zip_source_free(source);
        return fail(error, QStringLiteral("cannot add \"%1\": %2")
                               .arg(name, QString::fromUtf8(zip_strerror(archive))));
    }
    return true;
}

} // namespace

bool DfuPackage::read(const QString &path, DfuPackage *package, QString *error)
{
    int code = 0;
    Archive archive(zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code));
    if (!archive)
        return fail(error,
                    QStringLiteral("cannot open package \"%1\": %2").arg(path, zipErrorText(code)));

    QByteArray manifestData;
    if (!readEntry(archive.get(), QStringLiteral("manifest.json"), &manifestData, error))
        return false;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(manifestData, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return fail(error, QStringLiteral("manifest.json is not a JSON object"));
    // A missing or non-object "manifest" becomes an empty object, which ends in the "names no
    // application or bootloader image" error below.
    const QJsonObject manifest = document.object().value(QLatin1String("manifest")).toObject();

    DfuPackage result;
    // This list, not the manifest, sets the order of the images. Other image types are not looked
    // up, so a manifest with only those counts as empty.
    for (const DfuImageType type : {DfuImageType::Bootloader, DfuImageType::Application}) {
        const QJsonValue entry = manifest.value(dfuImageTypeName(type));
        // Only an absent key is skipped. An entry that is present but not an object yields empty
        // file names and fails the check below.
        if (entry.isUndefined())
            continue;
        DfuPackageImage image;
        image.type = type;
        image.binFile = entry.toObject().value(QLatin1String("bin_file")).toString();
        image.datFile = entry.toObject().value(QLatin1String("dat_file")).toString();
        if (image.binFile.isEmpty() || image.datFile.isEmpty())
            return fail(error, QStringLiteral("manifest entry \"%1\" lacks bin_file or dat_file")
                                   .arg(dfuImageTypeName(type)));
        if (!readEntry(archive.get(), image.datFile, &image.initPacket, error) ||
            !readEntry(archive.get(), image.binFile, &image.firmware, error))
            return false;
        result.images.append(image);
    }
    if (result.images.isEmpty())
        return fail(error, QStringLiteral("manifest names no application or bootloader image"));
    *package = result;
    return true;
}

// Entries are keyed by type name, so of two images with the same type only the last appears.
QByteArray DfuPackage::manifest() const
{
    QJsonObject entries;
    for (const DfuPackageImage &image : images) {
        entries.insert(dfuImageTypeName(image.type),
                       QJsonObject{{QStringLiteral("bin_file"), image.binFile},
                                   {QStringLiteral("dat_file"), image.datFile}});
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("manifest"), entries}}).toJson();
}

bool DfuPackage::write(const QString &path, QString *error) const
{
    int code = 0;
    Archive archive(
        zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code));
    if (!archive)
        return fail(error,
                    QStringLiteral("cannot create \"%1\": %2").arg(path, zipErrorText(code)));
    if (!addEntry(archive.get(), QStringLiteral("manifest.json"), manifest(), error))
        return false;
    for (const DfuPackageImage &image : images) {
        if (!addEntry(archive.get(), image.binFile, image.firmware, error) ||
            !addEntry(archive.get(), image.datFile, image.initPacket, error))
            return false;
    }
    // Entry data is read and written here, so disk errors surface now. On failure the archive
    // stays open, which lets its error text be read before the closer discards it.
    if (zip_close(archive.get()) != 0)
        return fail(error, QStringLiteral("cannot write \"%1\": %2")
                               .arg(path, QString::fromUtf8(zip_strerror(archive.get()))));
    // A successful zip_close() has already freed the archive; without the release the closer would
    // discard it a second time.
    archive.release();
    return true;
}
