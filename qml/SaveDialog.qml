import QtQuick 2.9
import QtQuick.Window 2.2
import QtQuick.Controls 2.4
import QtQuick.Layouts 1.3
import Qt.labs.folderlistmodel 2.1

// The save dialog where the desktop offers none: Qt Quick Dialogs' own stand-in has no field
// for the file's name. It answers as that dialog does (fileUrl, accepted, rejected).
Window {
    id: dialog

    // The folder shown, and where a bare name is saved.
    property url folder
    // What the name field holds at each opening.
    property string defaultName
    property var nameFilters: []
    property string defaultSuffix
    readonly property bool selectExisting: false
    // The answer, valid once accepted.
    property url fileUrl
    readonly property var fileUrls: fileUrl.toString() === "" ? [] : [fileUrl]
    // The field, for the caller's keyboard and for tests.
    readonly property alias nameField: nameField
    readonly property alias view: view

    signal accepted
    signal rejected

    flags: Qt.Dialog
    modality: Qt.ApplicationModal
    // In logical units, so that a scaled screen still shows several rows of files.
    width: Math.min(560, Screen.desktopAvailableWidth - 40)
    height: Math.min(420, Screen.desktopAvailableHeight - 40)
    minimumWidth: Math.min(width, 320)
    minimumHeight: Math.min(height, 240)
    color: systemPalette.window

    // Set when the dialog closes by one of its answers, not by the window's close button.
    property bool answered: true

    function open() {
        answered = false
        fileUrl = ""
        nameField.text = defaultName
        show()
        requestActivate()
        nameField.forceActiveFocus()
        // The name is selected without its suffix, ready to be typed over.
        var dot = defaultName.lastIndexOf(".")
        nameField.select(0, dot > 0 ? dot : defaultName.length)
    }

    function reject() {
        answered = true
        hide()
        rejected()
    }

    // Saves to what the name field says: a name in the shown folder, or a whole path. A folder's
    // name opens that folder instead.
    function accept() {
        var text = nameField.text
        if (text.trim() === "")
            return
        var entered = folderEntered(text)
        if (entered !== "") {
            folder = entered
            nameField.text = defaultName
            nameField.selectAll()
            return
        }
        fileUrl = urlOf(pathOf(text))
        answered = true
        hide()
        accepted()
    }

    function close() {
        reject()
    }

    // The local path a text of the name field stands for, without "." and "..".
    function pathOf(text) {
        var path = text.replace(/\\/g, "/")
        if (path.charAt(0) !== "/" && !/^[A-Za-z]:\//.test(path))
            path = folderPath() + "/" + path
        var kept = []
        var parts = path.split("/")
        for (var i = 0; i < parts.length; ++i) {
            if (parts[i] === "..") {
                if (kept.length > 1)
                    kept.pop()
            } else if (parts[i] !== "." && (parts[i] !== "" || i === 0)) {
                kept.push(parts[i])
            }
        }
        return kept.length > 1 ? kept.join("/") : kept[0] + "/"
    }

    function folderPath() {
        var url = folder.toString()
        var path = decodeURIComponent(url.replace(/^file:\/\//, ""))
        // file:///C:/x has the drive behind the third slash.
        if (/^\/[A-Za-z]:/.test(path))
            path = path.substring(1)
        return path
    }

    function urlOf(path) {
        // A drive's colon stays as it is.
        var encoded = path.split("/").map(function (part) {
            return encodeURIComponent(part).replace(/%3A/g, ":")
        }).join("/")
        return "file://" + (encoded.charAt(0) === "/" ? "" : "/") + encoded
    }

    // The folder's URL if the text names one (a listed folder, or any path ending in "/").
    function folderEntered(text) {
        if (text.charAt(text.length - 1) === "/" && text.length > 1)
            return urlOf(pathOf(text.substring(0, text.length - 1)))
        for (var i = 0; i < files.count; ++i) {
            if (files.isFolder(i) && files.get(i, "fileName") === text)
                return files.get(i, "fileURL").toString()
        }
        return ""
    }

    // The patterns of "Text files (*.txt)".
    function patternsOf(filter) {
        var match = /\(([^)]*)\)/.exec(filter || "")
        return match ? match[1].trim().split(/\s+/) : ["*"]
    }

    onFolderChanged: view.currentIndex = -1

    onVisibleChanged: {
        if (!visible && !answered) {
            answered = true
            rejected()
        }
    }

    SystemPalette {
        id: systemPalette
        colorGroup: SystemPalette.Active
    }

    FolderListModel {
        id: files
        folder: dialog.folder
        showDirsFirst: true
        showDotAndDotDot: false
        nameFilters: patternsOf(dialog.nameFilters[filterBox.currentIndex])
    }

    Shortcut {
        sequence: StandardKey.Cancel
        onActivated: dialog.reject()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            Label {
                text: qsTr("File name:")
            }
            TextField {
                id: nameField
                objectName: "nameField"
                Layout.fillWidth: true
                selectByMouse: true
                Accessible.name: qsTr("File name:").replace(/:$/, "")
                onAccepted: dialog.accept()
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Button {
                objectName: "upButton"
                text: qsTr("Parent folder")
                enabled: files.parentFolder.toString() !== ""
                onClicked: dialog.folder = files.parentFolder
            }
            Label {
                Layout.fillWidth: true
                text: folderPath()
                elide: Text.ElideLeft
                textFormat: Text.PlainText
            }
        }

        Frame {
            Layout.fillWidth: true
            Layout.fillHeight: true
            padding: 1

            ListView {
                id: view
                anchors.fill: parent
                clip: true
                model: files
                boundsBehavior: Flickable.StopAtBounds
                currentIndex: -1
                ScrollBar.vertical: ScrollBar {}

                delegate: ItemDelegate {
                    width: view.width
                    // As tall as the text: more rows in view than at the style's button height.
                    height: contentItem.implicitHeight + topPadding + bottomPadding
                    padding: 4
                    leftPadding: 8
                    // Folders end in "/", as a path to type would.
                    text: fileIsDir ? fileName + "/" : fileName
                    highlighted: ListView.isCurrentItem
                    onClicked: {
                        view.currentIndex = index
                        if (!fileIsDir)
                            nameField.text = fileName
                    }
                    onDoubleClicked: {
                        if (fileIsDir) {
                            dialog.folder = fileURL
                        } else {
                            nameField.text = fileName
                            dialog.accept()
                        }
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            ComboBox {
                id: filterBox
                model: dialog.nameFilters
                Layout.fillWidth: true
            }
            Button {
                objectName: "cancelButton"
                text: qsTr("Cancel")
                onClicked: dialog.reject()
            }
            Button {
                objectName: "saveButton"
                text: qsTr("Save")
                highlighted: true
                onClicked: dialog.accept()
            }
        }
    }
}
