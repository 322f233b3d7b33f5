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
    BOOTLOADER_NOT_FOUND,  // no bootloader port appeared after the DFU command
    SENSOR_NOT_BACK,       // flashed, but the sensor did not come back in application mode
    SEVERAL_SENSORS,       // more than one sensor attached: refused, nothing flashed
    FILE_NOT_SAVED,        // a download could not be written to the disk
    TOOL_NOT_STARTED,      // the DFU tool could not be started
    SENSOR_NOT_ANSWERING,  // the sensor did not tell its build name: nothing to look up
    SENSOR_LEFT,           // the run's sensor was unplugged before its update started
    FIRMWARE_REJECTED,     // the bootloader refused the update (version, signature, space)
    BOOTLOADER_UNEXPECTED, // the bootloader answered wrongly or not at all
};
Q_ENUM_NS(ErrorCodes)

// What an update run is doing, for the line under the busy indicator.
enum Phase {
    PHASE_IDLE = 0,
    PHASE_DOWNLOADING,
    PHASE_RESTARTING,
    PHASE_UPDATING_BOOTLOADER,
    PHASE_UPDATING_FIRMWARE,
    PHASE_CHECKING_SENSOR,
};
Q_ENUM_NS(Phase)

} // namespace UpdaterNs
