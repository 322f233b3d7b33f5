/*
 * Builds zip archives for the tests with libzip, as a file or, by way of a temporary file read
 * back, as bytes, and composes the manifest text that such a package carries.
 */
#include "testzip.h"

#include <QFile>
#include <QTemporaryDir>

#include <zip.h>

namespace TestZip {

bool write(const QString &path, const Entries &entries)
{
    int code = 0;
    zip_t *archive =
        zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive)
        return false;
    // libzip reads the buffers at zip_close(); `entries` outlives it.
    for (const Entry &entry : entries) {
        zip_source_t *source =
            zip_source_buffer(archive, entry.data.constData(), zip_uint64_t(entry.data.size()), 0);
        const zip_int64_t index =
            source ? zip_file_add(archive, entry.name.toUtf8().constData(), source, 0) : -1;
        if (index < 0) {
            // The archive takes over a source only when zip_file_add() succeeds, so after a failed
            // add it is still ours to free.
            zip_source_free(source);
            zip_discard(archive);
            return false;
        }
        if (entry.stored)
            zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
    }
    if (zip_close(archive) != 0) {
        // A failed zip_close() leaves the archive open; discarding it frees it without writing
        // anything.
        zip_discard(archive);
        return false;
    }
    return true;
}

QByteArray make(const Entries &entries)
{
    // The directory goes, with the zip in it, when this function returns, so the bytes are read
    // out before that.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("made.zip"));
    if (!write(path, entries))
        return QByteArray();
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray manifest(const QStringList &kinds)
{
    QByteArray images;
    for (const QString &kind : kinds) {
        if (!images.isEmpty())
            images += ", ";
        images += '"' + kind.toUtf8() + "\": {\"bin_file\": \"" + kind.toUtf8() +
                  ".bin\", \"dat_file\": \"" + kind.toUtf8() + ".dat\"}";
    }
    return "{\"manifest\": {" + images + "}}";
}

} // namespace TestZip
