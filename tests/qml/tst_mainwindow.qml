import QtQuick 2.9
import QtTest 1.2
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

    TestCase {
        name: "UpdateScreen"
        when: windowShown

        property var screen: null

        readonly property string longNoFirmwareText: "Please chose a firmware file File->Open, or deactivate Advanced mode to get the latest update online"
        readonly property string accessDeniedText: "We couldn't access your sensor. Please disconnect your sensor and make sure it's not open in any chrome tab"

        function dialog(name) {
            return findChild(screen, name)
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

        function makeScreen(connected) {
            updater.connected = connected
            screen = createTemporaryObject(screenComponent, host)
            verify(screen)
            waitForRendering(screen)
        }

        // A click with the sensor present, outside advanced mode: the screen goes busy.
        function startUpdate() {
            mouseClick(screen.buttonUpdate)
            verify(isBusy())
        }

        function init() {
            updater.reset()
            consoleLog.clear()
            host.advancedMode = false
            host.firmwarePath = ""
        }

        function cleanup() {
            ["infoDialog", "errorDialog", "updateDoneDialog"].forEach(function (name) {
                if (screen && dialog(name))
                    dialog(name).close()
            })
            screen = null
        }

        function test_startState() {
            makeScreen(true)
            // asked once at start, but the lamp waits for the first tick
            compare(updater.checkCalls, 1)
            compare(screen.podState.color, "#f20000")
            compare(screen.podState.border.color, "#ac0505")
            verify(isIdle())
            verify(screen.idCurrVer.text.indexOf(">...</span>") >= 0)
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
            var info = dialog("infoDialog")
            if (data.called.length === 0) {
                verify(isIdle())
                verify(info.visible)
                compare(info.title, "No firmware chosen")
                compare(info.text, longNoFirmwareText)
            } else {
                verify(isBusy())
                verify(!info.visible)
            }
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

        function test_result_data() {
            return [
                { tag: "UPDATE_SUCCESS", code: ErrorCodes.UPDATE_SUCCESS, busy: false,
                  dialog: "updateDoneDialog", title: "Update done",
                  text: "The update has been completed successfully" },
                { tag: "NRFUTIL_CRASH", code: ErrorCodes.NRFUTIL_CRASH, busy: false,
                  dialog: "errorDialog", title: "Error",
                  text: "Please don't disconnect the sensor during an update" },
                { tag: "TIMEDOUT", code: ErrorCodes.TIMEDOUT, busy: false,
                  dialog: "errorDialog", title: "Error",
                  text: "The update timed out, try to restart the updater and unplug/plug sensor." },
                { tag: "NO_SENSOR", code: ErrorCodes.NO_SENSOR, busy: false,
                  dialog: "infoDialog", title: "No sensor connected",
                  text: "Please connect a Sensor." },
                { tag: "INVALID_BUILD_NAME", code: ErrorCodes.INVALID_BUILD_NAME, busy: false,
                  dialog: "errorDialog", title: "Error",
                  text: "No update is available for this sensor." },
                { tag: "DOWNLOAD_FAILED", code: ErrorCodes.DOWNLOAD_FAILED, busy: false,
                  dialog: "errorDialog", title: "Error",
                  text: "The update could not be downloaded. Check the internet connection and try again." },
                { tag: "BOOTLOADER_UPDATE_SUCCESS", code: ErrorCodes.BOOTLOADER_UPDATE_SUCCESS,
                  busy: true, dialog: "", extraLog: "Test bl ok" },
                { tag: "SUCCESS", code: ErrorCodes.SUCCESS, busy: true, dialog: "" },
                { tag: "FIRMWARE_UPDATE_SUCCESS", code: ErrorCodes.FIRMWARE_UPDATE_SUCCESS,
                  busy: true, dialog: "" },
                { tag: "BL_FIRM_UPDATE_SUCCESS", code: ErrorCodes.BL_FIRM_UPDATE_SUCCESS,
                  busy: true, dialog: "" },
                { tag: "USB_ERROR_ACCESS", code: ErrorCodes.USB_ERROR_ACCESS, busy: true, dialog: "" },
                { tag: "USB_GENERAL_ERROR", code: ErrorCodes.USB_GENERAL_ERROR, busy: true, dialog: "" },
                { tag: "unknown code", code: 42, busy: true, dialog: "" },
            ]
        }

        function test_result(data) {
            makeScreen(true)
            startUpdate()
            consoleLog.clear()
            updater.updateInfo(data.code)

            var expectedLog = ["update info Error code : " + data.code]
            if (data.extraLog)
                expectedLog.push(data.extraLog)
            compare(consoleLog.lines, expectedLog)
            verify(data.busy ? isBusy() : isIdle())

            var names = ["infoDialog", "errorDialog", "updateDoneDialog"]
            for (var i = 0; i < names.length; ++i)
                compare(dialog(names[i]).visible, names[i] === data.dialog, names[i])
            if (data.dialog !== "") {
                compare(dialog(data.dialog).title, data.title)
                compare(dialog(data.dialog).text, data.text)
            }
        }

        // Reports are handled whatever the state: a success after a time-out still counts.
        function test_resultWhileIdle() {
            makeScreen(true)
            updater.updateInfo(ErrorCodes.UPDATE_SUCCESS)
            verify(isIdle())
            verify(dialog("updateDoneDialog").visible)
        }

        function test_usbError_data() {
            return [
                { tag: "access", code: ErrorCodes.USB_ERROR_ACCESS, name: "LIBUSB_ERROR_ACCESS",
                  shown: true },
                { tag: "general", code: ErrorCodes.USB_GENERAL_ERROR, name: "LIBUSB_ERROR_TIMEOUT",
                  shown: false },
            ]
        }

        function test_usbError(data) {
            makeScreen(true)
            startUpdate()
            consoleLog.clear()
            var error = dialog("errorDialog")
            for (var round = 0; round < 2; ++round) {
                // a dialog already showing gets its texts again and stays open
                error.title = "stale"
                updater.sendUsbError(data.code, data.name)
                compare(consoleLog.lines[round], data.code + " " + data.name)
                compare(error.visible, data.shown)
                if (data.shown) {
                    compare(error.title, "Access denied")
                    compare(error.text, accessDeniedText)
                }
            }
            compare(consoleLog.lines.length, 2)
            verify(isBusy())
            // the poll goes on
            updater.connected = false
            poll()
            compare(screen.podState.color, "#f20000")
        }

        function test_fwVersion_data() {
            return [
                { tag: "1.2.3", bytes: [1, 2, 3], shown: "1.2.3", log: "Fw: 1.2.3" },
                { tag: "no leading zeros", bytes: [2, 0, 15], shown: "2.0.15", log: "Fw: 2.0.15" },
                { tag: "unsigned", bytes: [255, 128, 7], shown: "255.128.7", log: "Fw: 255.128.7" },
                { tag: "8 bytes", bytes: [1, 2, 3, 4, 5, 6, 7, 8], shown: "9.9.9",
                  log: "Invalid fw version" },
                { tag: "2 bytes", bytes: [1, 2], shown: "9.9.9", log: "Invalid fw version" },
                { tag: "empty", bytes: [], shown: "9.9.9", log: "Invalid fw version" },
            ]
        }

        function test_fwVersion(data) {
            makeScreen(true)
            updater.sendFwVersion([9, 9, 9])
            consoleLog.clear()
            updater.sendFwVersion(data.bytes)
            compare(screen.idCurrVer.text, data.shown)
            compare(consoleLog.lines, [data.log])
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
