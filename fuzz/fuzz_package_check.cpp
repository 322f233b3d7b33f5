// FirmwarePackage::readData on arbitrary bytes: it must not crash, a refusal says why, and an
// accepted package is a zip that libzip opens, that holds manifest.json, and whose images all
// have firmware and an init packet within its limit.
#include "firmwarepackage.h"

#include <QByteArray>
#include <QString>

#include <zip.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool zipHoldsManifest(const uint8_t *data, size_t size)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = zip_source_buffer_create(data, size, 0, &error);
    if (!source) {
        zip_error_fini(&error);
        return false;
    }
    zip_t *archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        zip_source_free(source);
        zip_error_fini(&error);
        return false;
    }
    const bool found = zip_name_locate(archive, "manifest.json", 0) >= 0;
    zip_discard(archive);
    zip_error_fini(&error);
    return found;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    const QByteArray zip(reinterpret_cast<const char *>(data), int(size));
    QString reason;
    FirmwarePackage package;
    const bool ok = FirmwarePackage::readData(zip, &package, &reason);
    if (!ok && reason.isEmpty()) {
        std::fprintf(stderr, "fuzz_package_check: refused without a reason\n");
        std::abort();
    }
    if (ok && !zipHoldsManifest(data, size)) {
        std::fprintf(stderr, "fuzz_package_check: accepted a package that is not a zip with "
                             "manifest.json\n");
        std::abort();
    }
    for (const FirmwareImage &image : package.images()) {
        if (image.firmware.isEmpty() || image.initPacket.isEmpty() ||
            image.initPacket.size() > FirmwarePackage::maxInitPacketBytes) {
            std::fprintf(stderr, "fuzz_package_check: accepted an image the engine refuses\n");
            std::abort();
        }
    }
    return 0;
}
