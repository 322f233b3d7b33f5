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
