/*
 * Reads a firmware package, a zip with a manifest.json, into a list of images, each an init packet
 * and its firmware. read() and readData() differ only in how they open the archive; both pass it
 * to readArchive(), which parses the manifest and has readImage() fetch the two files of each
 * image through readEntry(). Results are built in locals and copied out at the end, so a failed
 * call leaves the caller's package as it was. Failures return false with a translated sentence in
 * reason. sha256Matches() stands apart and checks a file against a known digest without opening it
 * as a zip.
 */
#include "firmwarepackage.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <zip.h>

#include <memory>

namespace {

struct Words
{
    // Gives the free functions here a tr() whose texts belong to the FirmwarePackage translation
    // context.
    Q_DECLARE_TR_FUNCTIONS(FirmwarePackage)
};

// The consistency check makes libzip compare the archive's headers when it opens it; a mismatch
// comes back as ZIP_ER_INCONS, which openFailure() words.
constexpr int openFlags = ZIP_RDONLY | ZIP_CHECKCONS;
constexpr zip_uint64_t maxManifestSize = 1024 * 1024;
const char manifestName[] = "manifest.json";
// As Nordic's tools flash them: a new SoftDevice and bootloader first, so that the
// application meets the ones it was built for.
const char *const flashOrder[] = {"softdevice_bootloader", "softdevice", "bootloader",
                                  "application"};

struct ArchiveCloser
{
    // Discarding closes the archive without writing anything and also frees the source it was
    // opened from.
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

bool fail(QString *reason, const QString &text)
{
    // Callers may pass no reason. The constant false lets them report and return in one statement.
    if (reason)
        *reason = text;
    return false;
}

QString zipErrorText(zip_error_t *error)
{
    // The text belongs to the error object, so it is copied here, before the caller calls
    // zip_error_fini().
    return QString::fromUtf8(zip_error_strerror(error));
}

// Why libzip would not open it, told from the error and the file's first bytes.
QString openFailure(zip_error_t *error, const QByteArray &head)
{
    switch (zip_error_code_zip(error)) {
    case ZIP_ER_NOZIP: {
        // The signature of a zip's first entry: the file begins as an archive, but libzip found no
        // valid directory at its end, as after a download that was cut short.
        if (head.startsWith("PK\x03\x04"))
            return Words::tr("the zip archive is incomplete or damaged");
        // Blank lines may come before the first tag, hence the trim.
        if (head.trimmed().startsWith('<'))
            return Words::tr("not a zip archive: it looks like a web page");
        return Words::tr("not a zip archive");
    }
    case ZIP_ER_INCONS:
        return Words::tr("the zip archive is damaged (%1)").arg(zipErrorText(error));
    default:
        return Words::tr("cannot read the zip archive: %1").arg(zipErrorText(error));
    }
}

// Reads an entry whole, at most limit bytes (else tooLarge is the reason); reading to its end
// makes libzip check its CRC.
bool readEntry(zip_t *archive, zip_int64_t index, const QString &name, zip_uint64_t limit,
               const QString &tooLarge, QByteArray *out, QString *reason)
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    // Without a valid size there is nothing to check against the limit or to allocate by.
    if (zip_stat_index(archive, zip_uint64_t(index), 0, &stat) != 0 ||
        !(stat.valid & ZIP_STAT_SIZE))
        return fail(reason, Words::tr("cannot read \"%1\" in the package: %2")
                                .arg(name, QString::fromUtf8(zip_strerror(archive))));
    // Tested on the declared size before the buffer is allocated, so an oversized entry costs no
    // memory.
    if (stat.size > limit)
        return fail(reason, tooLarge);
    zip_file_t *file = zip_fopen_index(archive, zip_uint64_t(index), 0);
    if (!file)
        return fail(reason, Words::tr("cannot read \"%1\" in the package: %2")
                                .arg(name, QString::fromUtf8(zip_strerror(archive))));
    QByteArray data(int(stat.size), Qt::Uninitialized);
    zip_uint64_t total = 0;
    // Starts above 0 so that an empty entry, which skips the loop, still gets the read at its end.
    zip_int64_t count = 1;
    // One read may return less than was asked for. An entry of 10 bytes may come as 6 and 4; if it
    // comes as 6 and 0, the loop ends with total at 6 and the entry is reported as damaged.
    while (total < stat.size &&
           (count = zip_fread(file, data.data() + total, stat.size - total)) > 0)
        total += zip_uint64_t(count);
    // One more read: the end, where libzip compares the CRC.
    char probe;
    if (count > 0)
        count = zip_fread(file, &probe, 1);
    // Copied before zip_fclose(), which frees the text along with the file.
    const QString error = QString::fromUtf8(zip_file_strerror(file));
    zip_fclose(file);
    if (count < 0)
        return fail(reason, Words::tr("cannot read \"%1\" in the package: %2").arg(name, error));
    // A count of 1 here means the probe still found a byte, so the entry is longer than it
    // declared.
    if (total != stat.size || count != 0)
        return fail(reason, Words::tr("\"%1\" in the package is damaged").arg(name));
    *out = data;
    return true;
}

zip_int64_t locate(zip_t *archive, const QString &name)
{
    // With no flags the match is exact: case counts, and so does any folder in the name. A name
    // that is not found gives -1.
    return zip_name_locate(archive, name.toUtf8().constData(), 0);
}

// Fills image from the two files that its manifest entry names, the init packet first. The size of
// each file read is taken off *budget, which the caller carries on to the next image. After a
// failure image may be half filled, and the caller drops it.
bool readImage(zip_t *archive, const QString &kind, const QJsonObject &entry, qint64 *budget,
               FirmwareImage *image, QString *reason)
{
    image->kind = kind;
    for (const char *field : {"dat_file", "bin_file"}) {
        const bool init = qstrcmp(field, "dat_file") == 0;
        // A missing key and a value that is not a string both give an empty string, so the one
        // test below covers them too.
        const QString fileName = entry.value(QLatin1String(field)).toString();
        if (fileName.isEmpty())
            return fail(
                reason,
                Words::tr("\"%1\" in manifest.json names no %2").arg(kind, QLatin1String(field)));
        const zip_int64_t index = locate(archive, fileName);
        if (index < 0)
            return fail(reason, Words::tr("manifest.json names \"%1\" for %2, but the package "
                                          "does not hold it")
                                    .arg(fileName, kind));
        QByteArray &bytes = init ? image->initPacket : image->firmware;
        // The init packet has a fixed limit of its own; the budget is the limit for the firmware.
        const zip_uint64_t limit =
            init ? zip_uint64_t(FirmwarePackage::maxInitPacketBytes) : zip_uint64_t(*budget);
        const QString tooLarge = init ? Words::tr("the init packet \"%1\" has more than %2 bytes")
                                            .arg(fileName)
                                            .arg(FirmwarePackage::maxInitPacketBytes)
                                      : Words::tr("the images unpack to more than %1 MB")
                                            .arg(FirmwarePackage::maxUnpackedBytes / (1024 * 1024));
        if (!readEntry(archive, index, fileName, limit, tooLarge, &bytes, reason))
            return false;
        if (bytes.isEmpty())
            return fail(
                reason,
                Words::tr("\"%1\" (%2 of %3) is empty").arg(fileName, QLatin1String(field), kind));
        *budget -= bytes.size();
    }
    return true;
}

bool readArchive(zip_t *archive, QVector<FirmwareImage> *images, QString *reason)
{
    const zip_int64_t manifestIndex = zip_name_locate(archive, manifestName, 0);
    if (manifestIndex < 0)
        return fail(reason, Words::tr("the package has no manifest.json"));
    QByteArray manifestData;
    if (!readEntry(archive, manifestIndex, QLatin1String(manifestName), maxManifestSize,
                   Words::tr("manifest.json is too large"), &manifestData, reason))
        return false;

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(manifestData, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(reason, Words::tr("manifest.json is not valid JSON: %1 at byte %2")
                                .arg(parseError.errorString())
                                .arg(parseError.offset));
    // If the document is an array, object() is empty and the value undefined, so that case ends in
    // the same error.
    const QJsonValue manifestValue = document.object().value(QLatin1String("manifest"));
    if (!manifestValue.isObject())
        return fail(reason, Words::tr("manifest.json has no \"manifest\" object"));
    const QJsonObject manifest = manifestValue.toObject();

    qint64 budget = FirmwarePackage::maxUnpackedBytes;
    QVector<FirmwareImage> result;
    // Walks the fixed order rather than the manifest's keys: QJsonObject sorts its keys, which
    // would put the application first. Keys that are not in the list are ignored.
    for (const char *kind : flashOrder) {
        const QString kindName = QLatin1String(kind);
        if (!manifest.contains(kindName))
            continue;
        const QJsonValue entry = manifest.value(kindName);
        if (!entry.isObject())
            return fail(reason,
                        Words::tr("\"%1\" in manifest.json is not an object").arg(kindName));
        FirmwareImage image;
        if (!readImage(archive, kindName, entry.toObject(), &budget, &image, reason))
            return false;
        result.append(image);
    }
    // Reached with an empty list when the manifest holds none of the known kinds, for example only
    // keys this code does not know.
    if (result.isEmpty())
        return fail(reason, Words::tr("manifest.json names no image (application, "
                                      "bootloader, softdevice or softdevice_bootloader)"));
    *images = result;
    return true;
}

bool isSha256Hex(const QByteArray &hex)
{
    // 32 bytes of digest, two digits each.
    if (hex.size() != 64)
        return false;
    for (const char c : hex) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

} // namespace

bool FirmwarePackage::read(const QString &path, FirmwarePackage *package, QString *reason)
{
    // Opened with Qt first, which gives the system's own error text and the first bytes that
    // openFailure() looks at. It is closed again before libzip opens the path itself.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(reason, Words::tr("cannot read \"%1\": %2").arg(path, file.errorString()));
    if (file.size() == 0)
        return fail(reason, Words::tr("the file is empty"));
    const QByteArray head = file.read(256);
    file.close();

    int code = ZIP_ER_OK;
    Archive archive(zip_open(QFile::encodeName(path).constData(), openFlags, &code));
    if (!archive) {
        zip_error_t error;
        // zip_open() reports only a number; the error object is built from it so that both ways of
        // opening share openFailure().
        zip_error_init_with_code(&error, code);
        const QString text = openFailure(&error, head);
        zip_error_fini(&error);
        return fail(reason, text);
    }
    FirmwarePackage result;
    result.m_path = path;
    if (!readArchive(archive.get(), &result.m_images, reason))
        return false;
    *package = result;
    return true;
}

bool FirmwarePackage::readData(const QByteArray &zip, FirmwarePackage *package, QString *reason)
{
    if (zip.isEmpty())
        return fail(reason, Words::tr("the file is empty"));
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
        // A failed open leaves the source with the caller; after a successful one the archive owns
        // it, and freeing it here as well would be a double free.
        zip_source_free(source);
        const QString text = openFailure(&error, zip.left(256));
        zip_error_fini(&error);
        return fail(reason, text);
    }
    zip_error_fini(&error);
    // No path is set, as the data did not come from a file.
    FirmwarePackage result;
    if (!readArchive(archive.get(), &result.m_images, reason))
        return false;
    *package = result;
    return true;
}

bool FirmwarePackage::sha256Matches(const QString &path, const QByteArray &expectedHex,
                                    QString *reason)
{
    // Checked first so that a malformed digest gets its own message instead of showing up as a
    // mismatch.
    if (!isSha256Hex(expectedHex))
        return fail(reason, Words::tr("\"%1\" is not a SHA-256 (64 hex digits)")
                                .arg(QString::fromLatin1(expectedHex)));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(reason, Words::tr("cannot read \"%1\": %2").arg(path, file.errorString()));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads the device to its end in pieces, so the file is never held in memory whole.
    if (!hash.addData(&file))
        return fail(reason, Words::tr("cannot read \"%1\": %2").arg(path, file.errorString()));
    const QByteArray actual = hash.result().toHex();
    // toHex() gives lower case, so the expected digits are lowered too and AB matches ab.
    if (actual != expectedHex.toLower())
        return fail(reason, Words::tr("SHA-256 mismatch: the file has %1, expected %2")
                                .arg(QString::fromLatin1(actual),
                                     QString::fromLatin1(expectedHex.toLower())));
    return true;
}

QString FirmwarePackage::imageWords(const QString &kind)
{
    if (kind == QLatin1String("bootloader"))
        return Words::tr("the bootloader");
    if (kind == QLatin1String("softdevice"))
        return Words::tr("the SoftDevice");
    if (kind == QLatin1String("softdevice_bootloader"))
        return Words::tr("the SoftDevice and bootloader");
    // Any other kind ends here, not just "application".
    return Words::tr("the application");
}

QStringList FirmwarePackage::kinds() const
{
    // In flashing order, since readArchive() appends the images that way.
    QStringList result;
    for (const FirmwareImage &image : m_images)
        result.append(image.kind);
    return result;
}

qint64 FirmwarePackage::firmwareBytes() const
{
    // Init packets are not counted: two images with 100000 and 50000 bytes of firmware give
    // 150000, whatever their init packets hold.
    qint64 total = 0;
    for (const FirmwareImage &image : m_images)
        total += image.firmware.size();
    return total;
}
