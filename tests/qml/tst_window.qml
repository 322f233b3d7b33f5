import QtQuick 2.9
import QtTest 1.2

// The application window from the resources, against a fake core: menus, advanced mode and
// the file dialog.
TestCase {
    name: "ApplicationWindow"

    property var win: null

    function child(name) {
        return findChild(win, name)
    }

    function fileLineText() {
        return child("mainWindow").idFwPath.text
    }

    function init() {
        updater.reset()
        consoleLog.clear()
        var component = Qt.createComponent("qrc:/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        win = createTemporaryObject(component, null)
        verify(win)
        tryCompare(win, "visible", true)
    }

    function cleanup() {
        if (win && child("fileDialog"))
            child("fileDialog").close()
        win = null
    }

    function test_window() {
        compare(win.title, "Orvik updater v" + projectVersion)
        compare(win.width, 480)
        compare(win.height, 240)
        compare(win.minimumWidth, 480)
        compare(win.maximumWidth, 480)
        compare(win.minimumHeight, 240)
        compare(win.maximumHeight, 240)
        // the screen fills the area below the menu bar
        var screen = child("mainWindow")
        compare(screen.width, 480)
        compare(screen.height, 240 - win.menuBar.height)
        compare(win.menuBar.count, 2)
        compare(win.menuBar.menuAt(0).title, "&File")
        compare(win.menuBar.menuAt(1).title, "&Settings")
        var dialog = child("fileDialog")
        compare(dialog.nameFilters, ["Sensor update file (*.zip)", "All files (*)"])
        compare(dialog.selectMultiple, false)
        verify(!dialog.visible)
    }

    function test_advancedMode() {
        var fileMenu = win.menuBar.menuAt(0)
        var action = child("advancedModeAction")
        var label = child("mainWindow").idAdvancedMode
        var dialog = child("fileDialog")
        verify(!win.advancedMode)
        verify(!fileMenu.enabled)
        verify(!label.visible)

        action.trigger()
        verify(action.checked)
        verify(win.advancedMode)
        verify(fileMenu.enabled)
        verify(label.visible)
        verify(dialog.visible, "the dialog opens at once")

        updater.chosenPath = "/pkg/app.zip"
        verify(dialog.addSelection(existingFile))
        dialog.accept()
        compare(win.firmwarePath, "/pkg/app.zip")

        action.trigger()
        verify(!win.advancedMode)
        verify(!fileMenu.enabled)
        verify(!label.visible)
        compare(child("mainWindow").idFwPath.contentWidth, 0)
        compare(fileLineText(), "")
        // the last choice is kept, and switching on again asks again
        compare(win.firmwarePath, "/pkg/app.zip")
        action.trigger()
        verify(dialog.visible)
    }

    function test_openAction() {
        child("advancedModeAction").trigger()
        var dialog = child("fileDialog")
        dialog.close()
        child("openAction").trigger()
        verify(dialog.visible)
    }

    // The dialog only takes files that exist; any will do, the fake decides the answer.
    readonly property string existingFile: String(Qt.resolvedUrl("tst_window.qml"))

    function test_accept_data() {
        return [
            { tag: "local file", result: "/pkg/app.zip", line: "Path: /pkg/app.zip" },
            { tag: "no usable file", result: "", line: "Path: No chosen file" },
        ]
    }

    function test_accept(data) {
        child("advancedModeAction").trigger()
        var dialog = child("fileDialog")
        updater.chosenPath = data.result
        consoleLog.clear()
        verify(dialog.addSelection(existingFile))
        dialog.accept()
        compare(updater.fileChosenCalls, [existingFile])
        compare(win.firmwarePath, data.result)
        compare(fileLineText(), data.line)
        compare(consoleLog.lines, ["You chose: " + existingFile, data.result])
    }

    // A cancelled dialog leaves no earlier package behind to be flashed.
    function test_cancel() {
        var action = child("advancedModeAction")
        action.trigger()
        var dialog = child("fileDialog")
        updater.chosenPath = "/pkg/old.zip"
        verify(dialog.addSelection(existingFile))
        dialog.accept()
        compare(win.firmwarePath, "/pkg/old.zip")

        child("openAction").trigger()
        consoleLog.clear()
        dialog.reject()
        compare(consoleLog.lines, ["Canceled"])
        compare(win.firmwarePath, "")
        compare(fileLineText(), "Path: No chosen file")

        // so the update button asks for a package instead of flashing the old one
        updater.connected = true
        findChild(child("mainWindow"), "pollTimer").triggered()
        mouseClick(child("mainWindow").buttonUpdate)
        compare(updater.updatePodCalls, [])
        var info = findChild(child("mainWindow"), "infoDialog")
        verify(info.visible)
        compare(info.title, "No firmware chosen")
        info.close()
    }
}
