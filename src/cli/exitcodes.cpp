/*
 * Maps the result code of a run to the exit code a script tests, and to the name it can read.
 */
#include "exitcodes.h"

#include "errorcodes.h"

#include <QMetaEnum>

namespace CliExit {

// Several results share one exit code, so the way back from exit code to result is not unique;
// resultName() keeps the difference. In this namespace a bare NO_SENSOR is the exit code, while
// the case labels need UpdaterNs:: for the result of the same name.
int forResult(int resultCode)
{
    switch (resultCode) {
    case UpdaterNs::SUCCESS:
    case UpdaterNs::UPDATE_SUCCESS:
    case UpdaterNs::BOOTLOADER_UPDATE_SUCCESS:
    case UpdaterNs::FIRMWARE_UPDATE_SUCCESS:
    case UpdaterNs::BL_FIRM_UPDATE_SUCCESS:
        return DONE;
    case UpdaterNs::NO_SENSOR:
    case UpdaterNs::SENSOR_LEFT:
        return NO_SENSOR;
    case UpdaterNs::SEVERAL_SENSORS:
        return SEVERAL_SENSORS;
    case UpdaterNs::INVALID_BUILD_NAME:
    case UpdaterNs::DOWNLOAD_FAILED:
    case UpdaterNs::FILE_NOT_SAVED:
        return DOWNLOAD_FAILED;
    case UpdaterNs::FIRMWARE_REJECTED:
        return REFUSED_BY_SENSOR;
    case UpdaterNs::NRFUTIL_CRASH:
    case UpdaterNs::TOOL_NOT_STARTED:
    case UpdaterNs::BOOTLOADER_UNEXPECTED:
    case UpdaterNs::USB_ERROR_ACCESS:
    case UpdaterNs::USB_GENERAL_ERROR:
    case UpdaterNs::SENSOR_NOT_ANSWERING:
        return BROKEN_TRANSFER;
    case UpdaterNs::BOOTLOADER_NOT_FOUND:
    case UpdaterNs::SENSOR_NOT_BACK:
        return SENSOR_NOT_BACK;
    case UpdaterNs::TIMEDOUT:
        return TIMED_OUT;
    }
    return FAILED;
}

QString resultName(int resultCode)
{
    const QMetaEnum codes = QMetaEnum::fromType<UpdaterNs::ErrorCodes>();
    // valueToKey() gives null for a value that is no enumerator.
    const char *name = codes.valueToKey(resultCode);
    return name ? QString::fromLatin1(name) : QString::number(resultCode);
}

} // namespace CliExit
