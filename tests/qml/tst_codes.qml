import QtQuick 2.9
import QtTest 1.2
import updater.codes 1.0

// The result codes as QML sees them: plain numbers by name, and no instances.
TestCase {
    name: "ResultCodes"

    function test_values_data() {
        return [
            { tag: "SUCCESS", value: ErrorCodes.SUCCESS, expected: 0 },
            { tag: "UPDATE_SUCCESS", value: ErrorCodes.UPDATE_SUCCESS, expected: 1 },
            { tag: "BOOTLOADER_UPDATE_SUCCESS", value: ErrorCodes.BOOTLOADER_UPDATE_SUCCESS, expected: 2 },
            { tag: "INVALID_BUILD_NAME", value: ErrorCodes.INVALID_BUILD_NAME, expected: 5 },
            { tag: "USB_ERROR_ACCESS", value: ErrorCodes.USB_ERROR_ACCESS, expected: 6 },
            { tag: "USB_GENERAL_ERROR", value: ErrorCodes.USB_GENERAL_ERROR, expected: 7 },
            { tag: "NO_SENSOR", value: ErrorCodes.NO_SENSOR, expected: 8 },
            { tag: "NRFUTIL_CRASH", value: ErrorCodes.NRFUTIL_CRASH, expected: 9 },
            { tag: "TIMEDOUT", value: ErrorCodes.TIMEDOUT, expected: 10 },
            { tag: "DOWNLOAD_FAILED", value: ErrorCodes.DOWNLOAD_FAILED, expected: 11 },
            { tag: "BOOTLOADER_NOT_FOUND", value: ErrorCodes.BOOTLOADER_NOT_FOUND, expected: 12 },
            { tag: "SENSOR_NOT_BACK", value: ErrorCodes.SENSOR_NOT_BACK, expected: 13 },
            { tag: "SEVERAL_SENSORS", value: ErrorCodes.SEVERAL_SENSORS, expected: 14 },
            { tag: "FILE_NOT_SAVED", value: ErrorCodes.FILE_NOT_SAVED, expected: 15 },
            { tag: "TOOL_NOT_STARTED", value: ErrorCodes.TOOL_NOT_STARTED, expected: 16 },
            { tag: "SENSOR_NOT_ANSWERING", value: ErrorCodes.SENSOR_NOT_ANSWERING, expected: 17 },
            { tag: "BOOTLOADER_UNEXPECTED", value: ErrorCodes.BOOTLOADER_UNEXPECTED, expected: 20 },
            { tag: "PHASE_IDLE", value: ErrorCodes.PHASE_IDLE, expected: 0 },
            { tag: "PHASE_DOWNLOADING", value: ErrorCodes.PHASE_DOWNLOADING, expected: 1 },
            { tag: "PHASE_RESTARTING", value: ErrorCodes.PHASE_RESTARTING, expected: 2 },
            { tag: "PHASE_UPDATING_BOOTLOADER", value: ErrorCodes.PHASE_UPDATING_BOOTLOADER, expected: 3 },
            { tag: "PHASE_UPDATING_FIRMWARE", value: ErrorCodes.PHASE_UPDATING_FIRMWARE, expected: 4 },
            { tag: "PHASE_CHECKING_SENSOR", value: ErrorCodes.PHASE_CHECKING_SENSOR, expected: 5 },
        ]
    }

    function test_values(data) {
        compare(data.value, data.expected)
        verify(data.value === data.expected, "a plain number, equal by ===")
    }

    function test_uncreatable() {
        var error = ""
        try {
            Qt.createQmlObject("import updater.codes 1.0; ErrorCodes {}", this, "codes")
        } catch (e) {
            error = e.qmlErrors.length > 0 ? e.qmlErrors[0].message : String(e)
        }
        compare(error, "Error: only enums")
    }
}
