#pragma once

#include <QByteArray>
#include <QFileDevice>

namespace FileWrite {

// Writes all of data, going on after a short write; a short write carries no reason of its
// own, the next attempt fails with it (disk full, file too large). False then, with the
// reason in file.errorString().
inline bool writeAll(QFileDevice &file, const QByteArray &data)
{
    qint64 written = 0;
    while (written < data.size()) {
        const qint64 count = file.write(data.constData() + written, data.size() - written);
        if (count <= 0)
            return false;
        written += count;
    }
    return true;
}

} // namespace FileWrite
