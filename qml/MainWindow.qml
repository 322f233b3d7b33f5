import QtQuick 2.4
import QtQuick.Dialogs 1.2
import QtQuick.Controls 2.4
import updater.codes 1.0

MainWindowForm {
    anchors.fill: parent

    property bool podConnected: false

    function setBusy(busy) {
        buttonUpdate.enabled = !busy
        busyInd.running = busy
        updateText.visible = busy
    }

    // infoDialog serves several messages, so every use sets both texts.
    function showInfo(title, text) {
        infoDialog.open()
        infoDialog.title = title
        infoDialog.text = text
    }

    function showError(title, text) {
        errorDialog.title = title
        errorDialog.text = text
        errorDialog.open()
    }

    Component.onCompleted: podConnected = updater.checkPodConnected()

    buttonUpdate.onClicked: {
        if (!podConnected) {
            showInfo(qsTr("No sensor connected"), qsTr("Please connect a Sensor."))
            return
        }
        if (advancedMode && firmwarePath === "") {
            showInfo(qsTr("No firmware chosen"),
                     qsTr("Please chose a firmware file File->Open, or deactivate Advanced mode to get the latest update online"))
            return
        }
        setBusy(true)
        if (advancedMode)
            updater.updatePod(firmwarePath)
        else
            updater.updatePod("")
    }

    imgMouse.onClicked: Qt.openUrlExternally(updater.websiteUrl)

    MessageDialog {
        id: infoDialog
        objectName: "infoDialog"
        title: qsTr("No sensor connected")
        text: qsTr("Please connect a Sensor.")
        icon: StandardIcon.Critical
    }

    MessageDialog {
        id: errorDialog
        objectName: "errorDialog"
        icon: StandardIcon.Critical
    }

    MessageDialog {
        id: updateDoneDialog
        objectName: "updateDoneDialog"
        title: qsTr("Update done")
        text: qsTr("The update has been completed successfully")
        icon: StandardIcon.Information
    }

    // Restarted at the end of each tick rather than repeating, so a slow USB check
    // delays the next poll instead of stacking calls.
    Timer {
        id: pollTimer
        objectName: "pollTimer"
        interval: 1500
        running: true
        onTriggered: {
            podConnected = updater.checkPodConnected()
            if (podConnected) {
                podState.color = "#28f64b"
                podState.border.color = "#029402"
            } else {
                podState.color = "#f20000"
                podState.border.color = "#ac0505"
            }
            pollTimer.start()
        }
    }

    Connections {
        target: updater

        function onUpdateInfo(error) {
            console.log("update info Error code : " + error)
            if (error === ErrorCodes.UPDATE_SUCCESS) {
                setBusy(false)
                updateDoneDialog.open()
            }
            if (error === ErrorCodes.NRFUTIL_CRASH) {
                setBusy(false)
                showError(qsTr("Error"), qsTr("Please don't disconnect the sensor during an update"))
            }
            if (error === ErrorCodes.TIMEDOUT) {
                setBusy(false)
                showError(qsTr("Error"),
                          qsTr("The update timed out, try to restart the updater and unplug/plug sensor."))
            }
            if (error === ErrorCodes.BOOTLOADER_UPDATE_SUCCESS)
                console.log("Test bl ok")
            // The core sends nothing further for these runs, so the screen must not stay busy.
            if (error === ErrorCodes.NO_SENSOR) {
                setBusy(false)
                showInfo(qsTr("No sensor connected"), qsTr("Please connect a Sensor."))
            }
            if (error === ErrorCodes.INVALID_BUILD_NAME) {
                setBusy(false)
                showError(qsTr("Error"), qsTr("No update is available for this sensor."))
            }
            if (error === ErrorCodes.DOWNLOAD_FAILED) {
                setBusy(false)
                showError(qsTr("Error"),
                          qsTr("The update could not be downloaded. Check the internet connection and try again."))
            }
        }

        function onUsbError(error, error_name) {
            console.log(error, error_name)
            if (error === ErrorCodes.USB_ERROR_ACCESS)
                showError(qsTr("Access denied"),
                          qsTr("We couldn't access your sensor. Please disconnect your sensor and make sure it's not open in any chrome tab"))
        }

        function onDeviceFwVersion(fwVersion) {
            var bytes = new Uint8Array(fwVersion)
            if (bytes.length !== 3) {
                console.log("Invalid fw version")
                return
            }
            var version = bytes[0] + "." + bytes[1] + "." + bytes[2]
            console.log("Fw: " + version)
            idCurrVer.text = version
        }
    }
}
