#pragma once

#include <QObject>

namespace UpdaterNs {
Q_NAMESPACE

// Result codes shared with QML ("updater.codes" 1.0, type "ErrorCodes"). Values are part of
// the interface with the UI: append only.
enum ErrorCodes {
    SUCCESS = 0,
    UPDATE_SUCCESS,
    BOOTLOADER_UPDATE_SUCCESS,
    FIRMWARE_UPDATE_SUCCESS,
    BL_FIRM_UPDATE_SUCCESS,
    INVALID_BUILD_NAME,
    USB_ERROR_ACCESS,
    USB_GENERAL_ERROR,
    NO_SENSOR,
    NRFUTIL_CRASH,
    TIMEDOUT,
    DOWNLOAD_FAILED,
};
Q_ENUM_NS(ErrorCodes)

} // namespace UpdaterNs
