import QtQuick 2.9
import QtQuick.Window 2.3
import QtQuick.Controls 2.4
import updater.codes 1.0
import updater.ui 1.0

MainWindowForm {
    id: screen
    anchors.fill: parent

    property bool podConnected: false

    // The cause that updateDetail sent for the updateInfo that follows it.
    property int detailError: -1
    property string detailReason: ""

    // The core says when a run is going; the screen never decides it from a result.
    buttonUpdate.enabled: !updater.busy
    busyInd.running: updater.busy && updater.progress < 0
    progressBar.visible: updater.busy && updater.progress >= 0
    // The notice under the logo names what the run is doing.
    updateText.visible: updater.busy
    updateText.text: updater.progress >= 0 ? progressText(updater.progressImage, updater.phase)
                                           : phaseText(updater.phase)

    idCurrVer.visible: updater.updateUnfinished || updater.sensorVersionFailed
                       || updater.sensorVersion !== ""
    idCurrVer.text: updater.updateUnfinished ? qsTr("Update unfinished: press Update Sensor")
                    : updater.sensorVersionFailed ? qsTr("Current version: unknown")
                    : qsTr("Current version: %1").arg(updater.sensorVersion)

    lampOn: podConnected
    lampName: podConnected ? qsTr("Sensor connected") : qsTr("No sensor connected")

    // Each dialog serves several messages, so every use sets all its texts before it opens:
    // the dialog's window takes its title when it is shown. The short text says what
    // happened; the detail, when there is one, why.
    // An outcome that comes while its dialog is still being made shows once it is made.
    function showMessage(onDemand, title, text, reason) {
        releaseButton()
        onDemand.whenMade(function (dialog) {
            dialog.title = title
            dialog.text = text
            dialog.detailedText = reason || ""
            dialog.open()
        })
    }

    function showInfo(title, text, reason) {
        showMessage(infoDialog, title, text, reason)
    }

    function showError(title, text, reason) {
        showMessage(errorDialog, title, text, reason)
    }

    function takeReason(error) {
        var reason = detailError === error ? detailReason : ""
        detailError = -1
        detailReason = ""
        return reason
    }

    function accessText(errorName) {
        if (errorName === "LIBUSB_ERROR_BUSY")
            return qsTr("The sensor is used by another program. Close it and plug the sensor in again.")
        return qsTr("We couldn't access your sensor. Please disconnect your sensor and make sure it's not open in any chrome tab")
    }

    // The short text of a failed run, or "" for codes that are no failure of a run.
    function failureText(error) {
        switch (error) {
        case ErrorCodes.NRFUTIL_CRASH:
            // The sensor waits in its update mode: the next press finishes the update.
            return qsTr("Please don't disconnect the sensor during an update") + "\n"
                    + qsTr("The update was interrupted; the sensor waits in its update mode. Keep the sensor plugged in and press Update Sensor again.")
        case ErrorCodes.TIMEDOUT:
            return qsTr("The update timed out, try to restart the updater and unplug/plug sensor.")
        case ErrorCodes.INVALID_BUILD_NAME:
            return qsTr("No update is available for this sensor.")
        case ErrorCodes.DOWNLOAD_FAILED:
            // In advanced mode nothing is downloaded: the chosen file itself was refused.
            if (advancedMode)
                return qsTr("The chosen file is not a sensor update package.")
            return qsTr("The update could not be downloaded. Check the internet connection and try again.")
        case ErrorCodes.BOOTLOADER_NOT_FOUND:
            return qsTr("The sensor did not start its update mode. Unplug it, plug it in again and retry.")
        case ErrorCodes.SENSOR_NOT_BACK:
            return qsTr("The update was written, but the sensor did not restart. Unplug it and plug it in again.")
        case ErrorCodes.SEVERAL_SENSORS:
            return qsTr("More than one sensor is connected. Unplug all but the one to update.")
        case ErrorCodes.FILE_NOT_SAVED:
            return qsTr("The update could not be saved on this computer.")
        case ErrorCodes.TOOL_NOT_STARTED:
            return qsTr("The update tool could not be started.")
        case ErrorCodes.SENSOR_NOT_ANSWERING:
            return qsTr("The sensor did not answer. Unplug it, plug it in again and retry.")
        case ErrorCodes.SENSOR_LEFT:
            return qsTr("The sensor was unplugged before its update started. Plug it in and try again.")
        case ErrorCodes.FIRMWARE_REJECTED:
            return qsTr("The sensor refused this update.")
        case ErrorCodes.BOOTLOADER_UNEXPECTED:
            return qsTr("The sensor's update mode did not answer as expected.")
        }
        return ""
    }

    function phaseText(phase) {
        switch (phase) {
        case ErrorCodes.PHASE_DOWNLOADING:
            return qsTr("Downloading the update...")
        case ErrorCodes.PHASE_RESTARTING:
            return qsTr("Restarting the sensor...")
        case ErrorCodes.PHASE_UPDATING_BOOTLOADER:
            return qsTr("Updating the bootloader...")
        case ErrorCodes.PHASE_UPDATING_FIRMWARE:
            return qsTr("Updating the firmware...")
        case ErrorCodes.PHASE_CHECKING_SENSOR:
            return qsTr("Checking the sensor...")
        }
        return qsTr("Update in progress...")
    }

    // The notice while a package's bytes are written: which image (how far shows beside the bar).
    function progressText(image, phase) {
        switch (image) {
        case "application":
            return qsTr("Updating the firmware...")
        // The radio firmware comes with the bootloader: the user sees one step.
        case "bootloader":
        case "softdevice_bootloader":
            return qsTr("Updating the bootloader...")
        case "softdevice":
            return qsTr("Updating the radio firmware...")
        }
        if (phase === ErrorCodes.PHASE_UPDATING_BOOTLOADER)
            return qsTr("Updating the bootloader...")
        if (phase === ErrorCodes.PHASE_UPDATING_FIRMWARE)
            return qsTr("Updating the firmware...")
        return qsTr("Update in progress...")
    }

    function doneText() {
        if (updater.sensorVersion !== "")
            return qsTr("The sensor now runs %1.").arg(updater.sensorVersion)
        return qsTr("The update has been completed successfully")
    }

    // What a click on the button does; Space, Return and Enter on the focused button do the same.
    function startUpdate() {
        if (!buttonUpdate.enabled)
            return
        if (!podConnected) {
            showInfo(qsTr("No sensor connected"), qsTr("Please connect a Sensor."))
            return
        }
        if (advancedMode && firmwarePath === "") {
            showInfo(qsTr("No firmware chosen"),
                     qsTr("Please chose a firmware file File->Open, or deactivate Advanced mode to get the latest update online"))
            return
        }
        if (advancedMode)
            updater.updatePod(firmwarePath)
        else
            updater.updatePod("")
    }

    // The first presence check may block on USB for seconds: the window is on the screen
    // first, and the lamp shows its answer at once rather than at the first tick.
    function startPolling() {
        podConnected = updater.checkPodConnected()
        pollTimer.start()
        if (!updater.usbAvailable)
            showError(qsTr("Error"), qsTr("USB is not available on this computer"),
                      updater.usbInitError)
    }

    buttonUpdate.onClicked: startUpdate()

    imgMouse.onClicked: Qt.openUrlExternally(updater.websiteUrl)

    // Return and Enter press the button only where the keyboard is on it: a key that picks a
    // menu item or answers a dialog must never write firmware. The button's own keys (Space)
    // do not reach this; the others come up here from the focused item.
    buttonUpdate.focus: true
    Keys.onReturnPressed: pressFocusedButton(event)
    Keys.onEnterPressed: pressFocusedButton(event)

    function pressFocusedButton(event) {
        event.accepted = buttonUpdate.activeFocus
        if (event.accepted)
            startUpdate()
    }

    // A dialog has taken the keyboard: when the window gets it back, the Return that closed
    // the dialog, or the next one, finds the button no longer focused (Tab reaches it again).
    function releaseButton() {
        buttonUpdate.focus = false
    }

    Connections {
        target: screen.Window.window
        function onActiveChanged() {
            if (!screen.Window.window.active)
                releaseButton()
        }
    }

    FirstFrame {
        id: firstFrame
        window: screen.Window.window
        onShownChanged: startPolling()
    }

    OnDemand {
        id: infoDialog
        file: "MessageBox.qml"
        name: "infoDialog"
    }

    OnDemand {
        id: errorDialog
        file: "MessageBox.qml"
        name: "errorDialog"
    }

    OnDemand {
        id: updateDoneDialog
        file: "MessageBox.qml"
        name: "updateDoneDialog"
        initial: ({
                      title: qsTr("Update done"),
                      critical: false
                  })
    }

    // Restarted at the end of each tick rather than repeating, so a slow USB check
    // delays the next poll instead of stacking calls.
    Timer {
        id: pollTimer
        objectName: "pollTimer"
        interval: 1500
        onTriggered: {
            podConnected = updater.checkPodConnected()
            pollTimer.start()
        }
    }

    // The outcome's dialogs are made while the run is going, so that the outcome shows
    // without the window first stopping to make its dialog.
    function prepareDialogs() {
        infoDialog.prepare()
        errorDialog.prepare()
        updateDoneDialog.prepare()
    }

    Connections {
        target: updater

        function onBusyChanged() {
            // A disabled button loses the keyboard but takes it back when enabled again.
            if (updater.busy) {
                releaseButton()
                prepareDialogs()
                progressBar.value = 0
            }
        }

        // The bar keeps the last measure once it ends: a screen reader that reads it after
        // the announcement hears how far it got, not 0.
        function onProgressChanged() {
            if (updater.progress >= 0)
                progressBar.value = updater.progress
        }

        function onUpdateDetail(error, reason) {
            detailError = error
            detailReason = reason
        }

        function onUpdateInfo(error) {
            console.log("update info Error code : " + error)
            var reason = takeReason(error)
            switch (error) {
            case ErrorCodes.UPDATE_SUCCESS:
                showMessage(updateDoneDialog, qsTr("Update done"), doneText())
                return
            case ErrorCodes.BOOTLOADER_UPDATE_SUCCESS:
                console.log("Test bl ok")
                return
            case ErrorCodes.NO_SENSOR:
                showInfo(qsTr("No sensor connected"), qsTr("Please connect a Sensor."), reason)
                return
            case ErrorCodes.USB_ERROR_ACCESS:
                showError(qsTr("Access denied"), accessText(reason), reason)
                return
            }
            var text = failureText(error)
            if (text !== "")
                showError(qsTr("Error"), text, reason)
        }

        function onUsbError(error, error_name) {
            console.log(error, error_name)
            if (error === ErrorCodes.USB_ERROR_ACCESS)
                showError(qsTr("Access denied"), accessText(error_name), error_name)
        }

        // The version line follows sensorVersion; the log keeps what the sensor sent.
        function onDeviceFwVersion(fwVersion) {
            var bytes = new Uint8Array(fwVersion)
            if (bytes.length !== 3) {
                console.log("Invalid fw version")
                return
            }
            console.log("Fw: " + bytes[0] + "." + bytes[1] + "." + bytes[2])
        }
    }
}
