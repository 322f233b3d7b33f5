import QtQuick 2.9
import QtQuick.Window 2.2
import QtQuick.Controls 2.4
import QtQuick.Dialogs 1.2
import "qml"

ApplicationWindow {
    visible: true
    width: 480
    height: 240
    maximumHeight: height
    minimumHeight: height
    maximumWidth: width
    minimumWidth: width
    // The version is the project's, handed over by the application object.
    title: qsTr("Orvik updater v%1").arg(Qt.application.version)

    property bool advancedMode: false
    property string firmwarePath: ""

    menuBar: MenuBar {
        Menu {
            title: qsTr("&File")
            enabled: advancedMode

            Action {
                id: openAction
                objectName: "openAction"
                text: qsTr("&Open")
                onTriggered: fileDialog.open()
            }
        }
        Menu {
            title: qsTr("&Settings")

            Action {
                objectName: "advancedModeAction"
                text: qsTr("&Advanced mode")
                checkable: true
                onCheckedChanged: {
                    advancedMode = checked
                    mainWindow.idAdvancedMode.visible = advancedMode
                    if (checked)
                        fileDialog.open()
                    else
                        mainWindow.idFwPath.text = ""
                }
            }
        }
    }

    FileDialog {
        id: fileDialog
        objectName: "fileDialog"
        title: qsTr("Please choose a firmware file")
        folder: shortcuts.home
        nameFilters: [qsTr("Sensor update file (*.zip)"), qsTr("All files (*)")]
        selectMultiple: false

        onAccepted: {
            console.log("You chose: " + fileDialog.fileUrls)
            firmwarePath = updater.handleFileChosen(fileDialog.fileUrl.toString())
            console.log(firmwarePath)
            if (firmwarePath !== "")
                mainWindow.idFwPath.text = qsTr("Path: ") + firmwarePath
            else
                mainWindow.idFwPath.text = qsTr("Path: No chosen file")
        }
        // A cancelled choice must not leave an earlier package to be flashed.
        onRejected: {
            console.log("Canceled")
            firmwarePath = ""
            mainWindow.idFwPath.text = qsTr("Path: No chosen file")
        }
    }

    MainWindow {
        id: mainWindow
        objectName: "mainWindow"
    }
}
