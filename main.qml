import QtQuick 2.9
import QtQuick.Window 2.2
import QtQuick.Controls 2.4
import "qml"

ApplicationWindow {
    id: window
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
    // The file dialog was answered since advanced mode went on: the screen shows the choice.
    property bool firmwareAnswered: false

    // A menu's or item's text as a screen reader should say it: without the mnemonic mark.
    function spoken(text) {
        return text.replace(/&(.)/g, "$1")
    }

    menuBar: MenuBar {
        // Menu.enabled greys the menu's items but not its entry in the bar, which would
        // still open it.
        delegate: MenuBarItem {
            id: entry
            enabled: menu !== null && menu.enabled
            Accessible.name: spoken(text)
            // Qt 5's accessibility reports every Qt Quick item as enabled: a screen reader
            // hears it here instead.
            Accessible.description: enabled ? "" : qsTr("unavailable")

            // Opened from the keyboard (Alt and its letter, the pointer elsewhere), a menu
            // highlights its first item, as desktop menus do: Down then goes to the second.
            Connections {
                target: entry.menu
                function onOpened() {
                    if (!entry.hovered && entry.menu.currentIndex < 0)
                        entry.menu.currentIndex = 0
                }
            }
        }

        Menu {
            objectName: "fileMenu"
            title: qsTr("&File")
            enabled: advancedMode
            delegate: MenuItem {
                Accessible.name: spoken(text)
            }

            Action {
                id: openAction
                objectName: "openAction"
                text: qsTr("&Open")
                onTriggered: fileDialog.get().open()
            }
        }
        Menu {
            objectName: "settingsMenu"
            title: qsTr("&Settings")
            delegate: MenuItem {
                Accessible.name: spoken(text)
            }

            Action {
                objectName: "advancedModeAction"
                text: qsTr("&Advanced mode")
                checkable: true
                onCheckedChanged: {
                    advancedMode = checked
                    firmwareAnswered = false
                    if (checked)
                        fileDialog.get().open()
                }
            }
        }
        Menu {
            objectName: "helpMenu"
            title: qsTr("&Help")
            delegate: MenuItem {
                Accessible.name: spoken(text)
            }

            Action {
                objectName: "saveDiagnosticsAction"
                text: qsTr("Save &diagnostics…")
                onTriggered: diagnosticsDialog.get().open()
            }
            Action {
                objectName: "aboutAction"
                text: qsTr("&About")
                onTriggered: {
                    // The flasher may change while the program runs: read at each opening.
                    var about = aboutDialog.get()
                    about.informativeText = aboutText()
                    about.open()
                }
            }
        }
    }

    OnDemand {
        id: fileDialog
        file: "qml/FileChooser.qml"
        name: "fileDialog"
        initial: ({
                      title: qsTr("Please choose a firmware file"),
                      nameFilters: [qsTr("Sensor update file (*.zip)"), qsTr("All files (*)")]
                  })
    }

    Connections {
        target: fileDialog.object

        function onAccepted() {
            var dialog = fileDialog.object
            console.log("You chose: " + dialog.fileUrls)
            firmwarePath = updater.handleFileChosen(dialog.fileUrl.toString())
            console.log(firmwarePath)
            firmwareAnswered = true
        }

        // A cancelled choice must not leave an earlier package to be flashed.
        function onRejected() {
            console.log("Canceled")
            firmwarePath = ""
            firmwareAnswered = true
        }
    }

    // What a support request needs, saved where the user says.
    OnDemand {
        id: diagnosticsDialog
        file: "qml/FileChooser.qml"
        name: "diagnosticsDialog"
        initial: ({
                      title: qsTr("Save diagnostics"),
                      selectExisting: false,
                      defaultSuffix: "txt",
                      nameFilters: [qsTr("Text files (*.txt)"), qsTr("All files (*)")]
                  })
    }

    function saveReport(url, replace) {
        var failure = updater.writeDiagnostics(url, replace)
        if (failure !== "")
            mainWindow.showError(qsTr("Error"), qsTr("The diagnostics could not be saved."),
                                 failure)
    }

    Connections {
        target: diagnosticsDialog.object

        function onAccepted() {
            var url = diagnosticsDialog.object.fileUrl.toString()
            // The dialog's own implementation leaves a bare name as it is.
            if (url.substring(url.lastIndexOf("/") + 1).indexOf(".") < 0)
                url += ".txt"
            // Nor does it ask before a file it lists is written over.
            if (updater.fileExists(url)) {
                var question = replaceDialog.get()
                question.subject = url
                question.text = qsTr("Replace \"%1\"?").arg(
                            decodeURIComponent(url.substring(url.lastIndexOf("/") + 1)))
                question.open()
                return
            }
            saveReport(url, false)
        }
    }

    OnDemand {
        id: replaceDialog
        file: "qml/Question.qml"
        name: "replaceDialog"
        initial: ({
                      title: qsTr("Replace file"),
                      informativeText: qsTr("The file already exists. Replacing it overwrites what it holds.")
                  })
    }

    Connections {
        target: replaceDialog.object

        function onYes() {
            saveReport(replaceDialog.object.subject, true)
        }
    }

    function aboutText() {
        var parts = [qsTr("Made by Orvik: %1").arg(updater.websiteUrl)]
        if (updater.flasher !== "")
            parts.push(qsTr("Flasher: %1").arg(updater.flasher))
        parts.push(qsTr("This program uses Qt %1 under the GNU Lesser General Public License v3.0 (LGPL-3.0); the source code of Qt is available at https://download.qt.io/.").arg(updater.qtVersion))
        parts.push(qsTr("It uses libusb %1 under the GNU Lesser General Public License v2.1 (LGPL-2.1); its source code is available at https://libusb.info/.").arg(updater.libusbVersion))
        return parts.join("\n\n")
    }

    OnDemand {
        id: aboutDialog
        file: "qml/MessageBox.qml"
        name: "aboutDialog"
        initial: ({
                      title: qsTr("About Orvik updater"),
                      text: qsTr("Orvik updater %1").arg(Qt.application.version),
                      critical: false,
                      links: true
                  })
    }

    MainWindow {
        id: mainWindow
        objectName: "mainWindow"
        idAdvancedMode.visible: advancedMode
        idFwPath.text: !advancedMode || !firmwareAnswered ? ""
                       : firmwarePath !== "" ? qsTr("Path: ") + firmwarePath
                                             : qsTr("Path: No chosen file")
    }
}
