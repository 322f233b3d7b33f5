import QtQuick 2.9
import QtQuick.Window 2.3
import QtTest 1.2
import "dialogs.js" as Dialogs
import updater.codes 1.0
import "qrc:/qml"

// The update screen against a fake core. The host stands in for the application window,
// which owns the two properties the screen reads by name.
Item {
    id: host
    width: 480
    height: 240

    property bool advancedMode: false
    property string firmwarePath: ""

    Component {
        id: screenComponent
        MainWindow {}
    }

    // Frames the test window has put on the screen (the software renderer swaps on this
    // thread), and how many there were when the screen first asked for the sensor.
    property int frames: 0
    property int framesAtFirstCheck: -1

    Connections {
        target: host.Window.window
        function onFrameSwapped() { ++host.frames }
    }

    Connections {
        target: updater
        function onStateChanged() {
            if (updater.checkCalls === 1 && host.framesAtFirstCheck < 0)
                host.framesAtFirstCheck = host.frames
        }
    }

    TestCase {
        name: "UpdateScreen"
        when: windowShown

        property var screen: null

        readonly property string longNoFirmwareText: "Please chose a firmware file File->Open, or deactivate Advanced mode to get the latest update online"
        readonly property string accessDeniedText: "We couldn't access your sensor. Please disconnect your sensor and make sure it's not open in any chrome tab"
        readonly property string busyText: "The sensor is used by another program. Close it and plug the sensor in again."
        readonly property var dialogNames: ["infoDialog", "errorDialog", "updateDoneDialog"]

        // Dialogs are made on first use: null until then.
        function dialog(name) {
            return findChild(screen, name)
        }

        function shown(name) {
            var d = dialog(name)
            return d !== null && d.visible
        }

        // An outcome that arrives while its dialog is still being made shows once it is made.
        function waitShown(name) {
            tryVerify(function () { return shown(name) }, 5000, name)
        }

        function poll() {
            findChild(screen, "pollTimer").triggered()
        }

        function isBusy() {
            return !screen.buttonUpdate.enabled && screen.busyInd.running
                    && screen.updateText.visible
        }

        function isIdle() {
            return screen.buttonUpdate.enabled && !screen.busyInd.running
                    && !screen.updateText.visible
        }

        // A screen that has made its first presence check.
        function makeScreen(connected) {
            updater.connected = connected
            screen = createTemporaryObject(screenComponent, host)
            verify(screen)
            tryCompare(updater, "checkCalls", 1)
        }

        // A click with the sensor present, outside advanced mode: the core starts a run.
        function startUpdate() {
            mouseClick(screen.buttonUpdate)
            verify(isBusy())
        }

        // As the core reports an outcome: the run has ended just before.
        function finishRun(code, reason) {
            updater.busy = false
            if (reason !== undefined)
                updater.updateDetail(code, reason)
            updater.updateInfo(code)
        }

        function init() {
            updater.reset()
            consoleLog.clear()
            host.frames = 0
            host.framesAtFirstCheck = -1
            host.advancedMode = false
            host.firmwarePath = ""
        }

        function cleanup() {
            dialogNames.forEach(function (name) {
                if (screen && dialog(name))
                    dialog(name).close()
            })
            Dialogs.unloadAll(screen)
            screen = null
        }

        function test_startState() {
            updater.connected = true
            screen = createTemporaryObject(screenComponent, host)
            verify(screen)
            // the first check waits for the first frame: a silent sensor must not keep the
            // window blank
            compare(updater.checkCalls, 0)
            tryCompare(updater, "checkCalls", 1)
            verify(host.framesAtFirstCheck >= 1, "checked after " + host.framesAtFirstCheck + " frames")
            // the lamp shows the first answer at once, not at the first tick
            compare(screen.podState.color, "#28f64b")
            compare(screen.podState.border.color, "#029402")
            verify(findChild(screen, "pollTimer").running)
            verify(isIdle())
            verify(!screen.progressBar.visible)
            // no version line before a version was read
            verify(!screen.idCurrVer.visible)
            // no dialog is made before it is needed
            dialogNames.forEach(function (name) { compare(dialog(name), null, name) })
            // the button already works before the first tick
            startUpdate()
            compare(updater.updatePodCalls, [""])
        }

        function test_noSensor() {
            makeScreen(false)
            mouseClick(screen.buttonUpdate)
            var info = dialog("infoDialog")
            verify(info.visible)
            compare(info.title, "No sensor connected")
            compare(info.text, "Please connect a Sensor.")
            compare(info.detailedText, "")
            compare(updater.updatePodCalls, [])
            verify(isIdle())
        }

        function test_updatePodArgument_data() {
            return [
                { tag: "online", advanced: false, path: "", called: [""] },
                { tag: "online ignores a chosen path", advanced: false, path: "/pkg/app.zip", called: [""] },
                { tag: "advanced with a path", advanced: true, path: "/pkg/app.zip", called: ["/pkg/app.zip"] },
                { tag: "advanced without a path", advanced: true, path: "", called: [] },
            ]
        }

        function test_updatePodArgument(data) {
            makeScreen(true)
            host.advancedMode = data.advanced
            host.firmwarePath = data.path
            mouseClick(screen.buttonUpdate)
            compare(updater.updatePodCalls, data.called)
            if (data.called.length === 0) {
                verify(isIdle())
                verify(shown("infoDialog"))
                compare(dialog("infoDialog").title, "No firmware chosen")
                compare(dialog("infoDialog").text, longNoFirmwareText)
            } else {
                verify(isBusy())
                verify(!shown("infoDialog"))
            }
        }

        // As the window manager does when a dialog closes: the main window gets the keys
        // again. (A window counts as active while its closed dialog still has the focus, so
        // the activation request is handled before going on.)
        function activateWindow() {
            var window = host.Window.window
            window.requestActivate()
            wait(0)
            tryCompare(window, "active", true)
        }

        // Return, Enter and Space press the button while it has the keyboard focus, as it has
        // when the window opens; a busy screen starts nothing more.
        function test_keysOnFocusedButton_data() {
            return [
                { tag: "Return", key: Qt.Key_Return },
                { tag: "Enter", key: Qt.Key_Enter },
                { tag: "Space", key: Qt.Key_Space },
            ]
        }

        function test_keysOnFocusedButton(data) {
            makeScreen(true)
            activateWindow()
            verify(screen.buttonUpdate.activeFocus, "the button has the keys at start")
            keyClick(data.key)
            compare(updater.updatePodCalls, [""])
            verify(isBusy())
            keyClick(data.key)
            compare(updater.updatePodCalls, [""])
        }

        // The key that answers a dialog goes to the dialog, and once the window has the keys
        // again neither that key nor the next one lands on the button; Tab takes it there.
        function test_keysAfterDialog_data() {
            return [
                { tag: "Return, no sensor", key: Qt.Key_Return, run: false },
                { tag: "Enter, no sensor", key: Qt.Key_Enter, run: false },
                { tag: "Return, update done", key: Qt.Key_Return, run: true },
                { tag: "Enter, update done", key: Qt.Key_Enter, run: true },
            ]
        }

        function test_keysAfterDialog(data) {
            makeScreen(data.run)
            activateWindow()
            keyClick(data.key)
            var name = data.run ? "updateDoneDialog" : "infoDialog"
            if (data.run) {
                compare(updater.updatePodCalls, [""])
                finishRun(ErrorCodes.UPDATE_SUCCESS)
            }
            waitShown(name)
            var calls = updater.updatePodCalls.length
            // the dialog has the keyboard: the key answers it
            var title = dialog(name).title
            verify(testWindows.activate(title))
            tryVerify(function () { return testWindows.active() === title }, 5000, title)
            updater.connected = true
            poll()
            keyClick(data.key)
            tryVerify(function () { return !shown(name) }, 5000, name + " closed by the key")
            compare(updater.updatePodCalls.length, calls)
            activateWindow()
            verify(!screen.buttonUpdate.activeFocus)
            keyClick(data.key)
            keyClick(data.key)
            compare(updater.updatePodCalls.length, calls)
            verify(isIdle())
            keyClick(Qt.Key_Tab)
            verify(screen.buttonUpdate.activeFocus)
            keyClick(data.key)
            compare(updater.updatePodCalls.length, calls + 1)
        }

        // The info dialog serves both messages: each use sets both texts.
        function test_infoDialogTextsFollowTheCase() {
            makeScreen(false)
            host.advancedMode = true
            mouseClick(screen.buttonUpdate)
            compare(dialog("infoDialog").title, "No sensor connected")
            updater.connected = true
            poll()
            mouseClick(screen.buttonUpdate)
            compare(dialog("infoDialog").title, "No firmware chosen")
            compare(dialog("infoDialog").text, longNoFirmwareText)
            updater.connected = false
            poll()
            mouseClick(screen.buttonUpdate)
            compare(dialog("infoDialog").title, "No sensor connected")
            compare(dialog("infoDialog").text, "Please connect a Sensor.")
            compare(updater.updatePodCalls, [])
        }

        // Each result as the core reports it: the cause (updateDetail) just before the code.
        function test_result_data() {
            return [
                { tag: "UPDATE_SUCCESS", code: ErrorCodes.UPDATE_SUCCESS, busy: false,
                  dialog: "updateDoneDialog", title: "Update done",
                  text: "The update has been completed successfully" },
                { tag: "UPDATE_SUCCESS with the version read", code: ErrorCodes.UPDATE_SUCCESS,
                  busy: false, version: "2.1.0", dialog: "updateDoneDialog", title: "Update done",
                  text: "The sensor now runs 2.1.0." },
                { tag: "SENSOR_LEFT", code: ErrorCodes.SENSOR_LEFT, busy: false,
                  dialog: "errorDialog", title: "Error",
                  text: "The sensor was unplugged before its update started. Plug it in and try again." },
                { tag: "FIRMWARE_REJECTED", code: ErrorCodes.FIRMWARE_REJECTED, busy: false,
                  dialog: "errorDialog", title: "Error", text: "The sensor refused this update.",
                  reason: "Init packet refused: signature missing" },
                { tag: "NRFUTIL_CRASH", code: ErrorCodes.NRFUTIL_CRASH, busy: false,
                  dialog: "errorDialog", title: "Error",
                  text: "Please don't disconnect the sensor during an update\n"
                        + "The update was interrupted; the sensor waits in its update mode. "
                        + "Keep the sensor plugged in and press Update Sensor again.",
                  reason: "Error: device disconnected\nExit code 1" },
                { tag: "BOOTLOADER_UNEXPECTED", code: ErrorCodes.BOOTLOADER_UNEXPECTED, busy: false,
                  dialog: "errorDialog", title: "Error",
                  text: "The sensor's update mode did not answer as expected.",
                  reason: "checking the CRC of the application at offset 4096: no answer within 3000 ms" },
                { tag: "TIMEDOUT", code: ErrorCodes.TIMEDOUT, busy: false,
                  dialog: "errorDialog", title: "Error",
                  text: "The update timed out, try to restart the updater and unplug/plug sensor." },
                { tag: "NO_SENSOR", code: ErrorCodes.NO_SENSOR, busy: false,
                  dialog: "infoDialog", title: "No sensor connected",
                  text: "Please connect a Sensor." },
                { tag: "INVALID_BUILD_NAME", code: ErrorCodes.INVALID_BUILD_NAME, busy: false,
                  dialog: "errorDialog", title: "Error",
                  text: "No update is available for this sensor.",
                  reason: "No catalogue entry for \"pod-v9\"" },
                { tag: "DOWNLOAD_FAILED", code: ErrorCodes.DOWNLOAD_FAILED, busy: false,
                  dialog: "errorDialog", title: "Error",
                  text: "The update could not be downloaded. Check the internet connection and try again.",
                  reason: "https://fw.example/app.zip: Connection refused" },
                // nothing was downloaded: the chosen file was refused
                { tag: "DOWNLOAD_FAILED advanced", code: ErrorCodes.DOWNLOAD_FAILED, busy: false,
                  advanced: true, dialog: "errorDialog", title: "Error",
                  text: "The chosen file is not a sensor update package.",
                  reason: "The package \"/tmp/x.zip\" cannot be used: the file is empty" },
                { tag: "BOOTLOADER_NOT_FOUND", code: ErrorCodes.BOOTLOADER_NOT_FOUND, busy: false,
                  dialog: "errorDialog", title: "Error",
                  text: "The sensor did not start its update mode. Unplug it, plug it in again and retry.",
                  reason: "No bootloader port within 15000 ms" },
                { tag: "SENSOR_NOT_BACK", code: ErrorCodes.SENSOR_NOT_BACK, busy: false,
                  dialog: "errorDialog", title: "Error",
                  text: "The update was written, but the sensor did not restart. Unplug it and plug it in again." },
                { tag: "SEVERAL_SENSORS", code: ErrorCodes.SEVERAL_SENSORS, busy: false,
                  dialog: "errorDialog", title: "Error",
                  text: "More than one sensor is connected. Unplug all but the one to update." },
                { tag: "FILE_NOT_SAVED", code: ErrorCodes.FILE_NOT_SAVED, busy: false,
                  dialog: "errorDialog", title: "Error",
                  text: "The update could not be saved on this computer.",
                  reason: "Cannot create file \"dl/app.zip\": Permission denied" },
                { tag: "SENSOR_NOT_ANSWERING", code: ErrorCodes.SENSOR_NOT_ANSWERING, busy: false,
                  dialog: "errorDialog", title: "Error",
                  text: "The sensor did not answer. Unplug it, plug it in again and retry.",
                  reason: "LIBUSB_ERROR_TIMEOUT" },
                { tag: "TOOL_NOT_STARTED", code: ErrorCodes.TOOL_NOT_STARTED, busy: false,
                  dialog: "errorDialog", title: "Error",
                  text: "The update tool could not be started.",
                  reason: "nrfutil: No such file or directory" },
                // the run was refused: the screen leaves its busy state
                { tag: "USB_ERROR_ACCESS", code: ErrorCodes.USB_ERROR_ACCESS, busy: false,
                  dialog: "errorDialog", title: "Access denied", text: accessDeniedText,
                  reason: "LIBUSB_ERROR_ACCESS" },
                { tag: "USB_ERROR_ACCESS busy", code: ErrorCodes.USB_ERROR_ACCESS, busy: false,
                  dialog: "errorDialog", title: "Access denied", text: busyText,
                  reason: "LIBUSB_ERROR_BUSY" },
                { tag: "USB_ERROR_ACCESS without a cause", code: ErrorCodes.USB_ERROR_ACCESS,
                  busy: false, dialog: "errorDialog", title: "Access denied",
                  text: accessDeniedText },
                { tag: "BOOTLOADER_UPDATE_SUCCESS", code: ErrorCodes.BOOTLOADER_UPDATE_SUCCESS,
                  busy: true, dialog: "", extraLog: "Test bl ok" },
                { tag: "SUCCESS", code: ErrorCodes.SUCCESS, busy: true, dialog: "" },
                { tag: "FIRMWARE_UPDATE_SUCCESS", code: ErrorCodes.FIRMWARE_UPDATE_SUCCESS,
                  busy: true, dialog: "" },
                { tag: "BL_FIRM_UPDATE_SUCCESS", code: ErrorCodes.BL_FIRM_UPDATE_SUCCESS,
                  busy: true, dialog: "" },
                { tag: "USB_GENERAL_ERROR", code: ErrorCodes.USB_GENERAL_ERROR, busy: true, dialog: "" },
                { tag: "unknown code", code: 42, busy: true, dialog: "" },
            ]
        }

        function test_result(data) {
            if (data.advanced) {
                host.advancedMode = true
                host.firmwarePath = "/tmp/x.zip"
            }
            makeScreen(true)
            startUpdate()
            consoleLog.clear()
            if (data.version !== undefined)
                updater.sensorVersion = data.version
            if (data.busy) {
                if (data.reason !== undefined)
                    updater.updateDetail(data.code, data.reason)
                updater.updateInfo(data.code)
            } else {
                finishRun(data.code, data.reason)
            }

            var expectedLog = ["update info Error code : " + data.code]
            if (data.extraLog)
                expectedLog.push(data.extraLog)
            compare(consoleLog.lines, expectedLog)
            verify(data.busy ? isBusy() : isIdle())

            if (data.dialog !== "")
                waitShown(data.dialog)
            for (var i = 0; i < dialogNames.length; ++i)
                compare(shown(dialogNames[i]), dialogNames[i] === data.dialog, dialogNames[i])
            if (data.dialog !== "") {
                var shownDialog = dialog(data.dialog)
                compare(shownDialog.title, data.title)
                compare(shownDialog.text, data.text)
                compare(shownDialog.detailedText, data.reason !== undefined ? data.reason : "")
            }
        }

        // A cause belongs to the one report that follows it, for that code only.
        function test_detailBelongsToItsReport_data() {
            return [
                { tag: "next report without a cause", sequence: [
                      { detail: [ErrorCodes.DOWNLOAD_FAILED, "Host not found"],
                        info: ErrorCodes.DOWNLOAD_FAILED, expected: "Host not found" },
                      { info: ErrorCodes.TIMEDOUT, expected: "" } ] },
                { tag: "cause of another code", sequence: [
                      { detail: [ErrorCodes.DOWNLOAD_FAILED, "Host not found"],
                        info: ErrorCodes.NRFUTIL_CRASH, expected: "" } ] },
                { tag: "a newer cause wins", sequence: [
                      { detail: [ErrorCodes.NRFUTIL_CRASH, "old"] },
                      { detail: [ErrorCodes.NRFUTIL_CRASH, "new"],
                        info: ErrorCodes.NRFUTIL_CRASH, expected: "new" } ] },
            ]
        }

        function test_detailBelongsToItsReport(data) {
            makeScreen(true)
            for (var i = 0; i < data.sequence.length; ++i) {
                var step = data.sequence[i]
                if (step.detail)
                    updater.updateDetail(step.detail[0], step.detail[1])
                if (step.info === undefined)
                    continue
                startUpdate()
                updater.busy = false
                updater.updateInfo(step.info)
                waitShown("errorDialog")
                compare(dialog("errorDialog").detailedText, step.expected, "step " + i)
                dialog("errorDialog").close()
            }
        }

        // Reports are handled whatever the state: a success after a time-out still counts.
        function test_resultWhileIdle() {
            makeScreen(true)
            updater.updateInfo(ErrorCodes.UPDATE_SUCCESS)
            verify(isIdle())
            verify(shown("updateDoneDialog"))
        }

        function test_usbError_data() {
            return [
                { tag: "access", code: ErrorCodes.USB_ERROR_ACCESS, name: "LIBUSB_ERROR_ACCESS",
                  text: accessDeniedText },
                { tag: "busy", code: ErrorCodes.USB_ERROR_ACCESS, name: "LIBUSB_ERROR_BUSY",
                  text: busyText },
                { tag: "general", code: ErrorCodes.USB_GENERAL_ERROR, name: "LIBUSB_ERROR_TIMEOUT",
                  text: "" },
            ]
        }

        function test_usbError(data) {
            makeScreen(true)
            startUpdate()
            consoleLog.clear()
            for (var round = 0; round < 2; ++round) {
                // a dialog already showing gets its texts again and stays open
                if (dialog("errorDialog"))
                    dialog("errorDialog").title = "stale"
                updater.sendUsbError(data.code, data.name)
                compare(consoleLog.lines[round], data.code + " " + data.name)
                if (data.text !== "")
                    waitShown("errorDialog")
                compare(shown("errorDialog"), data.text !== "")
                if (data.text !== "") {
                    compare(dialog("errorDialog").title, "Access denied")
                    compare(dialog("errorDialog").text, data.text)
                    compare(dialog("errorDialog").detailedText, data.name)
                }
            }
            compare(consoleLog.lines.length, 2)
            verify(isBusy())
            // the poll goes on
            updater.connected = false
            poll()
            compare(screen.podState.color, "#f20000")
        }

        // While busy, the notice names the run's phase.
        function test_phaseLine_data() {
            return [
                { tag: "idle", phase: ErrorCodes.PHASE_IDLE, text: "Update in progress..." },
                { tag: "downloading", phase: ErrorCodes.PHASE_DOWNLOADING,
                  text: "Downloading the update..." },
                { tag: "restarting", phase: ErrorCodes.PHASE_RESTARTING,
                  text: "Restarting the sensor..." },
                { tag: "bootloader", phase: ErrorCodes.PHASE_UPDATING_BOOTLOADER,
                  text: "Updating the bootloader..." },
                { tag: "firmware", phase: ErrorCodes.PHASE_UPDATING_FIRMWARE,
                  text: "Updating the firmware..." },
                { tag: "checking", phase: ErrorCodes.PHASE_CHECKING_SENSOR,
                  text: "Checking the sensor..." },
            ]
        }

        function test_phaseLine(data) {
            makeScreen(true)
            startUpdate()
            updater.phase = ErrorCodes.PHASE_DOWNLOADING
            updater.phase = data.phase
            verify(screen.updateText.visible)
            compare(screen.updateText.text, data.text)
            // it stays inside the window, in one font size, on a second line if need be
            verify(screen.updateText.contentWidth <= screen.updateText.width + 0.5,
                   screen.updateText.contentWidth)
            compare(screen.updateText.font.pixelSize, 16)
            verify(screen.updateText.y + screen.updateText.contentHeight <= screen.height,
                   screen.updateText.contentHeight)
            finishRun(ErrorCodes.UPDATE_SUCCESS)
            verify(!screen.updateText.visible)
        }

        function test_usbNotAvailable() {
            updater.usbAvailable = false
            updater.usbInitError = "LIBUSB_ERROR_NOT_SUPPORTED"
            makeScreen(false)
            verify(shown("errorDialog"))
            compare(dialog("errorDialog").title, "Error")
            compare(dialog("errorDialog").text, "USB is not available on this computer")
            compare(dialog("errorDialog").detailedText, "LIBUSB_ERROR_NOT_SUPPORTED")
            // once, not at every poll
            dialog("errorDialog").close()
            poll()
            poll()
            verify(!shown("errorDialog"))
        }

        function test_usbAvailable() {
            makeScreen(true)
            poll()
            compare(dialog("errorDialog"), null)
        }

        // What a screen reader says about the controls.
        function test_accessibleNames() {
            makeScreen(false)
            compare(screen.buttonUpdate.Accessible.role, Accessible.Button)
            compare(screen.buttonUpdate.Accessible.name, "Update Sensor")
            compare(screen.podState.Accessible.role, Accessible.Indicator)
            compare(screen.podState.Accessible.name, "No sensor connected")
            compare(screen.imgMouse.Accessible.role, Accessible.Link)
            compare(screen.imgMouse.Accessible.name, "Orvik web site")
            compare(screen.image.Accessible.name, "Orvik logo")
            compare(screen.busyInd.Accessible.name, "Update in progress")
            var states = [true, false]
            for (var i = 0; i < states.length; ++i) {
                updater.connected = states[i]
                poll()
                compare(screen.podState.Accessible.name,
                        states[i] ? "Sensor connected" : "No sensor connected")
            }
        }

        // The raw version bytes only go to the log; the line follows the core's reading.
        function test_fwVersionLog_data() {
            return [
                { tag: "1.2.3", bytes: [1, 2, 3], log: "Fw: 1.2.3" },
                { tag: "no leading zeros", bytes: [2, 0, 15], log: "Fw: 2.0.15" },
                { tag: "unsigned", bytes: [255, 128, 7], log: "Fw: 255.128.7" },
                { tag: "8 bytes", bytes: [1, 2, 3, 4, 5, 6, 7, 8], log: "Invalid fw version" },
                { tag: "2 bytes", bytes: [1, 2], log: "Invalid fw version" },
                { tag: "empty", bytes: [], log: "Invalid fw version" },
            ]
        }

        function test_fwVersionLog(data) {
            makeScreen(true)
            updater.sensorVersion = "9.9.9"
            consoleLog.clear()
            updater.sendFwVersion(data.bytes)
            compare(consoleLog.lines, [data.log])
            compare(screen.idCurrVer.text, "Current version: 9.9.9")
        }

        // Nothing before a version was read, "unknown" when the read failed, else the version;
        // the line follows every change, also back to nothing when the sensor leaves.
        function test_versionLine_data() {
            return [
                { tag: "none read", version: "", failed: false, visible: false },
                { tag: "read failed", version: "", failed: true, visible: true,
                  text: "Current version: unknown" },
                { tag: "read", version: "2.1.0", failed: false, visible: true,
                  text: "Current version: 2.1.0" },
                // a sensor whose update was cut waits in its bootloader
                { tag: "update unfinished", version: "", failed: false, unfinished: true,
                  visible: true, text: "Update unfinished: press Update Sensor" },
            ]
        }

        function test_versionLine(data) {
            makeScreen(true)
            var before = [["1.0.0", false], ["", true], ["", false]]
            for (var i = 0; i < before.length; ++i) {
                updater.sensorVersion = before[i][0]
                updater.sensorVersionFailed = before[i][1]
                updater.updateUnfinished = false
                updater.sensorVersion = data.version
                updater.sensorVersionFailed = data.failed
                updater.updateUnfinished = data.unfinished === true
                compare(screen.idCurrVer.visible, data.visible, "after " + before[i])
                if (data.visible)
                    compare(screen.idCurrVer.text, data.text)
                // never the old placeholder
                verify(screen.idCurrVer.text.indexOf("0.0.0") < 0)
            }
        }

        // The screen is busy exactly while the core runs: a run started elsewhere shows, and an
        // outcome reported while the core still runs leaves the screen busy.
        function test_busyFollowsCore() {
            makeScreen(true)
            updater.busy = true
            verify(isBusy())
            compare(updater.updatePodCalls, [])
            updater.updateInfo(ErrorCodes.TIMEDOUT)
            waitShown("errorDialog")
            verify(isBusy())
            // a press while busy starts nothing
            mouseClick(screen.buttonUpdate)
            compare(updater.updatePodCalls, [])
            updater.busy = false
            verify(isIdle())
            // a refused press (no run started) leaves it idle
            updater.connected = false
            poll()
            mouseClick(screen.buttonUpdate)
            verify(isIdle())
        }

        // With a measure, a determinate bar and the image's line; without, the indicator.
        function test_progress_data() {
            return [
                { tag: "no measure", progress: -1, image: "", phase: ErrorCodes.PHASE_DOWNLOADING,
                  bar: false, text: "Downloading the update..." },
                { tag: "application", progress: 45, image: "application",
                  phase: ErrorCodes.PHASE_UPDATING_FIRMWARE, bar: true,
                  text: "Updating the firmware...", percent: "45 %" },
                { tag: "application at 0", progress: 0, image: "application",
                  phase: ErrorCodes.PHASE_UPDATING_FIRMWARE, bar: true,
                  text: "Updating the firmware...", percent: "0 %" },
                { tag: "bootloader done", progress: 100, image: "bootloader",
                  phase: ErrorCodes.PHASE_UPDATING_BOOTLOADER, bar: true,
                  text: "Updating the bootloader...", percent: "100 %" },
                { tag: "softdevice", progress: 12, image: "softdevice",
                  phase: ErrorCodes.PHASE_UPDATING_BOOTLOADER, bar: true,
                  text: "Updating the radio firmware...", percent: "12 %" },
                { tag: "softdevice and bootloader", progress: 7, image: "softdevice_bootloader",
                  phase: ErrorCodes.PHASE_UPDATING_BOOTLOADER, bar: true,
                  text: "Updating the bootloader...", percent: "7 %" },
                { tag: "image unnamed", progress: 30, image: "",
                  phase: ErrorCodes.PHASE_UPDATING_FIRMWARE, bar: true,
                  text: "Updating the firmware...", percent: "30 %" },
            ]
        }

        function test_progress(data) {
            makeScreen(true)
            startUpdate()
            updater.phase = data.phase
            updater.progressImage = data.image
            updater.progress = data.progress
            compare(screen.progressBar.visible, data.bar)
            compare(screen.busyInd.running, !data.bar)
            verify(!screen.buttonUpdate.enabled)
            verify(screen.updateText.visible)
            compare(screen.updateText.text, data.text)
            verify(screen.updateText.contentWidth <= screen.updateText.width + 0.5,
                   screen.updateText.contentWidth)
            // the percentage stands beside the bar; the line keeps its size
            compare(screen.updateText.font.pixelSize, 16)
            compare(screen.progressValue.visible, data.bar)
            if (data.bar) {
                compare(screen.progressBar.from, 0)
                compare(screen.progressBar.to, 100)
                compare(screen.progressBar.value, data.progress)
                compare(screen.progressValue.text, data.percent)
                compare(screen.progressBar.Accessible.description, data.percent)
            }
            // the measure ends, the phase goes on: the indicator is back, and the bar keeps
            // how far it got for a screen reader that reads it late
            updater.progress = -1
            verify(!screen.progressBar.visible)
            verify(screen.busyInd.running)
            compare(screen.progressBar.value, Math.max(0, data.progress))
            updater.progress = 50
            finishRun(ErrorCodes.UPDATE_SUCCESS)
            verify(!screen.progressBar.visible)
            verify(isIdle())
            // the next run starts from nothing
            updater.progress = -1
            startUpdate()
            updater.busy = true
            compare(screen.progressBar.value, 0)
        }

        // The outcome's dialogs are made once a run goes, before its outcome is known; an
        // outcome that comes while they are still being made shows its own texts.
        function test_dialogsMadeWhileBusy_data() {
            return [
                { tag: "made before the outcome", waitForDialogs: true },
                { tag: "outcome during the making", waitForDialogs: false },
            ]
        }

        function test_dialogsMadeWhileBusy(data) {
            makeScreen(true)
            dialogNames.forEach(function (name) { compare(dialog(name), null, name) })
            updater.sensorVersion = "2.1.0"
            startUpdate()
            if (data.waitForDialogs) {
                dialogNames.forEach(function (name) {
                    tryVerify(function () { return dialog(name) !== null }, 5000, name)
                    verify(!dialog(name).visible, name)
                    // its own window, with its title as it is first shown
                    compare(dialog(name).title, name === "updateDoneDialog" ? "Update done" : "",
                            name)
                })
            }
            finishRun(ErrorCodes.UPDATE_SUCCESS)
            waitShown("updateDoneDialog")
            compare(dialog("updateDoneDialog").title, "Update done")
            compare(dialog("updateDoneDialog").text, "The sensor now runs 2.1.0.")
            dialog("updateDoneDialog").close()
            // the next run's failure uses the same, already made, error dialog
            var error = dialog("errorDialog")
            startUpdate()
            finishRun(ErrorCodes.TIMEDOUT)
            waitShown("errorDialog")
            verify(dialog("errorDialog") === error || error === null)
            compare(dialog("errorDialog").title, "Error")
        }

        function test_lampFollowsPoll() {
            makeScreen(false)
            var timer = findChild(screen, "pollTimer")
            compare(timer.interval, 1500)
            verify(!timer.repeat)
            var states = [true, true, false, true]
            for (var i = 0; i < states.length; ++i) {
                updater.connected = states[i]
                timer.stop()
                timer.triggered()
                // restarted by the tick itself
                verify(timer.running)
                compare(screen.podConnected, states[i])
                compare(screen.podState.color, states[i] ? "#28f64b" : "#f20000")
                compare(screen.podState.border.color, states[i] ? "#029402" : "#ac0505")
            }
        }

        // One real tick: the timer runs by itself and the button follows the poll.
        function test_pollTicks() {
            makeScreen(false)
            updater.connected = true
            tryCompare(screen.podState, "color", "#28f64b", 10000)
            verify(findChild(screen, "pollTimer").running)
            startUpdate()
            compare(updater.updatePodCalls, [""])
        }

        function test_logoClick() {
            makeScreen(true)
            var band = screen.imgMouse
            // above the band, inside the image box: not a link
            mouseClick(screen.image, screen.image.width / 2, band.y / 2)
            compare(updater.openedUrls, [])
            mouseClick(band)
            compare(updater.openedUrls, [updater.websiteUrl])
        }
    }
}
