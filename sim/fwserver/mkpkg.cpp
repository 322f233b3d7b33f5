// Builds a DFU package for the emulated sensor:
//   orvik-mkpkg --type application|bootloader --version 2.1.0 --build Kovra
//               (--size N | --image FILE) [--bad-crc] [--bad-hash] [--no-hash] -o out.zip

#include "dfuinitpacket.h"
#include "dfupackage.h"
#include "dfuprotocol.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {

int usageError(const QCommandLineParser &parser, const QString &message)
{
    fprintf(stderr, "orvik-mkpkg: %s\n\n%s", qPrintable(message), qPrintable(parser.helpText()));
    return 2;
}

// Reproducible filler, different for every build, type and version.
QByteArray makeImage(int size, quint32 seed)
{
    QByteArray image(size, Qt::Uninitialized);
    quint32 state = seed | 1;
    for (int i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        image[i] = char(state >> 24);
    }
    return image;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvik-mkpkg"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Builds a DFU package (manifest.json, image .bin, init packet .dat)."));
    parser.addHelpOption();
    const QCommandLineOption typeOption(QStringLiteral("type"),
                                        QStringLiteral("application (default) or bootloader"),
                                        QStringLiteral("type"), QStringLiteral("application"));
    const QCommandLineOption versionOption(QStringLiteral("version"),
                                           QStringLiteral("firmware version, e.g. 2.1.0"),
                                           QStringLiteral("version"));
    const QCommandLineOption buildOption(QStringLiteral("build"),
                                         QStringLiteral("build name, up to 5 characters"),
                                         QStringLiteral("name"));
    const QCommandLineOption sizeOption(QStringLiteral("size"),
                                        QStringLiteral("generate an image of this many bytes"),
                                        QStringLiteral("bytes"));
    const QCommandLineOption imageOption(QStringLiteral("image"),
                                         QStringLiteral("take the image from this file"),
                                         QStringLiteral("file"));
    const QCommandLineOption badCrcOption(
        QStringLiteral("bad-crc"),
        QStringLiteral("write a wrong image CRC into the init packet (the bootloader refuses it)"));
    const QCommandLineOption badHashOption(
        QStringLiteral("bad-hash"),
        QStringLiteral("write a wrong SHA-256 into the init packet (the bootloader refuses it)"));
    const QCommandLineOption noHashOption(
        QStringLiteral("no-hash"),
        QStringLiteral("write the older init packet without the image's SHA-256"));
    const QCommandLineOption outputOption(
        QStringList{QStringLiteral("o"), QStringLiteral("output")},
        QStringLiteral("the package to write"), QStringLiteral("out.zip"));
    parser.addOptions({typeOption, versionOption, buildOption, sizeOption, imageOption,
                       badCrcOption, badHashOption, noHashOption, outputOption});
    if (!parser.parse(app.arguments()))
        return usageError(parser, parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(
            parser,
            QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));

    DfuInitPacket init;
    if (!dfuImageTypeFromName(parser.value(typeOption), &init.type) ||
        (init.type != DfuImageType::Application && init.type != DfuImageType::Bootloader))
        return usageError(parser, QStringLiteral("--type must be application or bootloader"));
    if (!parser.isSet(versionOption) || !init.setVersion(parser.value(versionOption)))
        return usageError(parser, QStringLiteral("--version X.Y.Z is required (each 0..255)"));
    init.buildName = parser.value(buildOption).toLatin1();
    if (!parser.isSet(buildOption) || init.buildName.isEmpty() ||
        init.buildName.size() > DfuInitPacket::maxBuildNameLength)
        return usageError(parser, QStringLiteral("--build NAME of 1 to 5 characters is required"));
    if (parser.isSet(sizeOption) == parser.isSet(imageOption))
        return usageError(parser, QStringLiteral("give either --size or --image"));
    if (!parser.isSet(outputOption))
        return usageError(parser, QStringLiteral("-o out.zip is required"));

    QByteArray firmware;
    if (parser.isSet(sizeOption)) {
        bool ok = false;
        const int size = parser.value(sizeOption).toInt(&ok);
        if (!ok || size <= 0 || size > 16 * 1024 * 1024)
            return usageError(parser, QStringLiteral("--size must be 1 to 16777216"));
        firmware = makeImage(size, DfuProtocol::crc32(init.buildName + init.version().toLatin1(),
                                                      quint32(init.type)));
    } else {
        QFile file(parser.value(imageOption));
        if (!file.open(QIODevice::ReadOnly)) {
            fprintf(stderr, "orvik-mkpkg: %s: %s\n", qPrintable(file.fileName()),
                    qPrintable(file.errorString()));
            return 1;
        }
        firmware = file.readAll();
    }
    init.imageSize = quint32(firmware.size());
    init.imageCrc = DfuProtocol::crc32(firmware);
    if (parser.isSet(badCrcOption))
        init.imageCrc = ~init.imageCrc;
    if (!parser.isSet(noHashOption))
        init.imageHash = DfuInitPacket::sha256(firmware);
    if (parser.isSet(badHashOption)) {
        if (init.imageHash.isEmpty())
            return usageError(parser, QStringLiteral("--bad-hash needs the hash"));
        init.imageHash[0] = char(init.imageHash.at(0) ^ 0x01);
    }

    const QString stem = init.type == DfuImageType::Bootloader ? QStringLiteral("bootloader")
                                                               : QStringLiteral("application");
    DfuPackageImage image;
    image.type = init.type;
    image.binFile = stem + QStringLiteral(".bin");
    image.datFile = stem + QStringLiteral(".dat");
    image.initPacket = init.serialize();
    image.firmware = firmware;
    DfuPackage package;
    package.images.append(image);

    QString error;
    if (!package.write(parser.value(outputOption), &error)) {
        fprintf(stderr, "orvik-mkpkg: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
