#pragma once

#include "dfuinitpacket.h"

#include <QByteArray>
#include <QString>
#include <QVector>

// One image of a DFU package: the init packet (.dat) and the firmware (.bin).
struct DfuPackageImage
{
    DfuImageType type = DfuImageType::Application;
    QString binFile;
    QString datFile;
    QByteArray initPacket;
    QByteArray firmware;
};

// A DFU package is a zip holding manifest.json,
//   {"manifest": {"application": {"bin_file": "...", "dat_file": "..."}}}
// (or "bootloader" instead of, or beside, "application"), and the files it names.
struct DfuPackage
{
    // Bootloader first, application second: the order in which they are flashed.
    QVector<DfuPackageImage> images;

    static bool read(const QString &path, DfuPackage *package, QString *error = nullptr);
    // Replaces any file at path.
    bool write(const QString &path, QString *error = nullptr) const;

    // The manifest this package's images describe.
    QByteArray manifest() const;
};
