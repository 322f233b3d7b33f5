import QtQuick 2.9
import QtQuick.Window 2.2
import QtTest 1.2
import QtQuick.Dialogs 1.2
import "dialogs.js" as Dialogs

// The application window from the resources, against a fake core: menus, advanced mode, the
// file dialog, diagnostics and the About box.
TestCase {
    name: "ApplicationWindow"
    when: windowShown

    property var win: null

    // Dialogs are made on first use: null until then.
    function child(name) {
        return findChild(win, name)
    }

    function shown(name) {
        var dialog = child(name)
        return dialog !== null && dialog.visible
    }

    function screen() {
        return child("mainWindow")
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
        ["fileDialog", "diagnosticsDialog", "saveDialog", "replaceDialog", "aboutDialog",
         "errorDialog", "infoDialog"].forEach(
                    function (name) {
                        if (win && child(name))
                            child(name).close()
                    })
        if (win)
            Dialogs.unloadAll(win.contentItem)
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
        compare(win.menuBar.count, 3)
        compare(win.menuBar.menuAt(0).title, "&File")
        compare(win.menuBar.menuAt(1).title, "&Settings")
        compare(win.menuBar.menuAt(2).title, "&Help")
        // no dialog is made before it is needed
        compare(child("fileDialog"), null)
        child("advancedModeAction").trigger()
        var dialog = child("fileDialog")
        verify(dialog.visible)
        compare(dialog.title, "Please choose a firmware file")
        compare(dialog.nameFilters, ["Sensor update file (*.zip)", "All files (*)"])
        compare(dialog.selectMultiple, false)
        verify(dialog.selectExisting)
    }

    // The File menu's entry in the bar looks and acts disabled outside advanced mode.
    function test_fileMenuEntry_data() {
        return [
            { tag: "advanced mode off", advanced: false },
            { tag: "advanced mode on", advanced: true },
        ]
    }

    function test_fileMenuEntry(data) {
        if (data.advanced) {
            child("advancedModeAction").trigger()
            child("fileDialog").close()
        }
        var entry = win.menuBar.itemAt(0)
        var menu = win.menuBar.menuAt(0)
        compare(entry.menu, menu)
        compare(entry.enabled, data.advanced)
        mouseClick(entry)
        compare(menu.visible, data.advanced)
        if (data.advanced) {
            verify(child("openAction").enabled)
            menu.close()
        }
        // the other entries are always there
        compare(win.menuBar.itemAt(1).enabled, true)
        compare(win.menuBar.itemAt(2).enabled, true)
    }

    function test_accessibleNames() {
        var entries = ["File", "Settings", "Help"]
        for (var i = 0; i < entries.length; ++i)
            compare(win.menuBar.itemAt(i).Accessible.name, entries[i])
        var items = [[0, ["Open"]], [1, ["Advanced mode"]], [2, ["Save diagnostics…", "About"]]]
        for (var m = 0; m < items.length; ++m) {
            var menu = win.menuBar.menuAt(items[m][0])
            for (var j = 0; j < items[m][1].length; ++j)
                compare(menu.itemAt(j).Accessible.name, items[m][1][j])
        }
    }

    function test_advancedMode() {
        var fileMenu = win.menuBar.menuAt(0)
        var action = child("advancedModeAction")
        var label = child("mainWindow").idAdvancedMode
        verify(!win.advancedMode)
        verify(!fileMenu.enabled)
        verify(!label.visible)

        action.trigger()
        verify(action.checked)
        verify(win.advancedMode)
        verify(fileMenu.enabled)
        verify(label.visible)
        var dialog = child("fileDialog")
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
            // folder names are the user's: nothing in them is markup
            { tag: "markup in the path", result: "/home/a <b>b</b> &amp; c/app.zip",
              line: "Path: /home/a <b>b</b> &amp; c/app.zip" },
        ]
    }

    // The file line as the user sees it: as wide as the same words in plain text (elided alike).
    Component {
        id: plainText
        Text { textFormat: Text.PlainText }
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
        var line = screen().idFwPath
        var reference = createTemporaryObject(plainText, line.parent,
                                              { text: data.line, font: line.font,
                                                width: line.width, elide: line.elide })
        fuzzyCompare(line.contentWidth, reference.contentWidth, 0.5)
        compare(line.lineCount, 1)
    }

    // A place for the report that the test may write to; the fake decides the outcome.
    readonly property string reportUrl: "file:///tmp/orvik-updater-diagnostics.txt"
    // The folder the save dialog is shown in: this test's own, which holds known files.
    readonly property string testFolder: String(Qt.resolvedUrl("."))

    // Help > Save diagnostics... opens our own save dialog (the offscreen platform, like a
    // desktop without a file dialog of its own, leaves only Qt's stand-in, which has no name
    // field), in the test's folder, with the keyboard.
    function openSaveDialog() {
        child("saveDiagnosticsAction").trigger()
        var dialog = child("saveDialog")
        verify(dialog, "our save dialog")
        verify(dialog.visible)
        verify(child("diagnosticsDialog").drawn)
        verify(!child("diagnosticsDialog").visible, "Qt's stand-in stays closed")
        dialog.folder = testFolder
        verify(testWindows.activate(dialog.title))
        tryVerify(function () { return testWindows.active() === dialog.title }, 5000, dialog.title)
        tryVerify(function () { return dialog.nameField.activeFocus }, 5000, "the name field's keys")
        return dialog
    }

    // Types into the focused field, key by key; with whole, the field's text is replaced.
    function typeText(text, whole) {
        if (whole)
            keyClick(Qt.Key_A, Qt.ControlModifier)
        for (var i = 0; i < text.length; ++i)
            keyClick(text.charAt(i))
    }

    // What the name field says becomes the report's place; Return in the field saves.
    function test_saveNameField_data() {
        return [
            { tag: "default name", typed: "", whole: false,
              saveTo: testFolder + "orvik-updater-diagnostics.txt" },
            { tag: "typed over the selected name", typed: "report", whole: false,
              saveTo: testFolder + "report.txt" },
            { tag: "typed name", typed: "report.log", whole: true,
              saveTo: testFolder + "report.log" },
            { tag: "bare name", typed: "report", whole: true, saveTo: testFolder + "report.txt" },
            // (as QUrl writes it: the space plain, the "#" escaped)
            { tag: "name with a space and #", typed: "a b#1.txt", whole: true,
              saveTo: testFolder + "a b%231.txt" },
            { tag: "typed full path", typed: "/tmp/orvik-report.txt", whole: true,
              saveTo: "file:///tmp/orvik-report.txt" },
            { tag: "full path, dotted folder, bare name", typed: "/tmp/v2.0/report", whole: true,
              saveTo: "file:///tmp/v2.0/report.txt" },
            { tag: "relative path", typed: "../report.txt", whole: true,
              saveTo: Qt.resolvedUrl("..") + "report.txt" },
        ]
    }

    function test_saveNameField(data) {
        compare(child("saveDialog"), null)
        var dialog = openSaveDialog()
        compare(dialog.title, "Save diagnostics")
        var field = dialog.nameField
        compare(field.text, "orvik-updater-diagnostics.txt")
        // the name is ready to be typed over, its suffix kept
        compare(field.selectedText, "orvik-updater-diagnostics")
        typeText(data.typed, data.whole)
        keyClick(Qt.Key_Return)
        compare(updater.saveDiagnosticsCalls, [data.saveTo])
        compare(updater.replaceAnswers, [false])
        verify(!dialog.visible)
        verify(!shown("errorDialog"))
        verify(!shown("replaceDialog"))
    }

    // Each way out of the dialog: Save writes, the others write nothing; the next opening
    // offers the default name again.
    function test_saveDialogAnswers_data() {
        return [
            { tag: "Save button", way: "saveButton", calls: [reportUrl] },
            { tag: "Cancel button", way: "cancelButton", calls: [] },
            { tag: "Escape", way: "escape", calls: [] },
            { tag: "window closed", way: "close", calls: [] },
        ]
    }

    function test_saveDialogAnswers(data) {
        var dialog = openSaveDialog()
        typeText("/tmp/orvik-updater-diagnostics.txt", true)
        if (data.way === "escape")
            keyClick(Qt.Key_Escape)
        else if (data.way === "close")
            dialog.close()
        else
            mouseClick(findChild(dialog.contentItem, data.way))
        tryVerify(function () { return !dialog.visible }, 5000, "the dialog closed")
        compare(updater.saveDiagnosticsCalls, data.calls)
        verify(!shown("errorDialog"))
        child("saveDiagnosticsAction").trigger()
        compare(dialog.nameField.text, "orvik-updater-diagnostics.txt")
    }

    // A folder's name (a listed one, or any path ending in "/") opens that folder; nothing
    // is written until a file's name is given.
    function test_saveDialogFolders() {
        var dialog = openSaveDialog()
        var parent = String(Qt.resolvedUrl(".."))
        typeText("../", true)
        keyClick(Qt.Key_Return)
        compare(updater.saveDiagnosticsCalls, [])
        verify(dialog.visible)
        compare(dialog.folder + "/", parent)
        compare(dialog.nameField.text, "orvik-updater-diagnostics.txt")
        // this folder lists "qml", the test's own
        var qml = parent + "qml"
        tryVerify(function () { return dialog.view.model.indexOf(qml) >= 0 }, 5000, "qml listed")
        typeText("qml", true)
        keyClick(Qt.Key_Return)
        compare(updater.saveDiagnosticsCalls, [])
        compare(String(dialog.folder), qml)
        keyClick(Qt.Key_Return)
        compare(updater.saveDiagnosticsCalls, [qml + "/orvik-updater-diagnostics.txt"])
    }

    // A listed file, clicked, gives the field its name (to save over it, after the question).
    function test_saveDialogListedFile() {
        var dialog = openSaveDialog()
        dialog.nameFilters = ["All files (*)"]
        var file = testFolder + "tst_window.qml"
        var view = dialog.view
        tryVerify(function () { return view.model.indexOf(file) >= 0 }, 5000, "the file listed")
        var index = view.model.indexOf(file)
        view.positionViewAtIndex(index, ListView.Contain)
        var row = view.itemAtIndex(index)
        verify(row)
        compare(row.text, "tst_window.qml")
        mouseClick(row)
        compare(dialog.nameField.text, "tst_window.qml")
        updater.existingFiles = [file]
        mouseClick(findChild(dialog.contentItem, "saveButton"))
        verify(shown("replaceDialog"))
        compare(child("replaceDialog").text, "Replace \"tst_window.qml\"?")
        compare(updater.saveDiagnosticsCalls, [])
    }

    // Several rows of files in view whatever the screen's scale: both file dialogs are sized
    // in logical units, not in millimetres of the screen.
    function test_fileDialogSizes() {
        var save = openSaveDialog()
        verify(save.width >= Math.min(480, Screen.desktopAvailableWidth - 40), save.width)
        verify(save.height >= Math.min(360, Screen.desktopAvailableHeight - 40), save.height)
        var rows = 0
        tryVerify(function () { return save.view.count > 0 }, 5000, "files listed")
        rows = save.view.height / save.view.itemAtIndex(0).height
        verify(rows >= 6, rows)
        save.reject()
        child("advancedModeAction").trigger()
        var open = child("fileDialog")
        verify(open.drawn)
        verify(open.width >= Math.min(480, Screen.desktopAvailableWidth - 40), open.width)
        verify(open.height >= Math.min(360, Screen.desktopAvailableHeight - 40), open.height)
    }

    function test_saveDiagnostics_data() {
        return [
            { tag: "saved", saved: true },
            { tag: "not saved", saved: false },
        ]
    }

    function test_saveDiagnostics(data) {
        var dialog = openSaveDialog()
        updater.diagnosticsSaved = data.saved
        typeText("/tmp/orvik-updater-diagnostics.txt", true)
        keyClick(Qt.Key_Return)
        compare(updater.saveDiagnosticsCalls, [reportUrl])
        compare(updater.replaceAnswers, [false])
        verify(!shown("replaceDialog"))
        compare(shown("errorDialog"), !data.saved)
        if (!data.saved) {
            compare(child("errorDialog").title, "Error")
            compare(child("errorDialog").text, "The diagnostics could not be saved.")
            // why, in the core's words
            compare(child("errorDialog").detailedText, updater.diagnosticsFailure)
        }
    }

    // A file that exists is replaced only after a yes; any other answer writes nothing.
    function test_saveDiagnosticsOverExisting_data() {
        return [
            { tag: "yes", button: StandardButton.Yes, calls: [reportUrl], replace: [true] },
            { tag: "no", button: StandardButton.No, calls: [], replace: [] },
            { tag: "closed", button: -1, calls: [], replace: [] },
        ]
    }

    function test_saveDiagnosticsOverExisting(data) {
        updater.existingFiles = [reportUrl]
        var dialog = openSaveDialog()
        typeText("/tmp/orvik-updater-diagnostics.txt", true)
        keyClick(Qt.Key_Return)
        compare(updater.saveDiagnosticsCalls, [])
        var question = child("replaceDialog")
        verify(question.visible)
        compare(question.title, "Replace file")
        compare(question.text, "Replace \"orvik-updater-diagnostics.txt\"?")
        compare(question.informativeText,
                "The file already exists. Replacing it overwrites what it holds.")
        if (data.button >= 0)
            question.click(data.button)
        else
            question.reject()
        tryCompare(question, "visible", false)
        compare(updater.saveDiagnosticsCalls, data.calls)
        compare(updater.replaceAnswers, data.replace)
        verify(!shown("errorDialog"))
    }

    // The About box names the flasher that runs now, read at each opening.
    function test_about_data() {
        return [
            { tag: "no flasher known", flasher: "", line: "" },
            { tag: "built-in", flasher: "built-in DFU engine (nrfutil not found)",
              line: "Flasher: built-in DFU engine (nrfutil not found)" },
        ]
    }

    function test_about(data) {
        compare(child("aboutDialog"), null)
        updater.flasher = "external: nrfutil"
        child("aboutAction").trigger()
        var about = child("aboutDialog")
        verify(about.visible)
        about.close()
        updater.flasher = data.flasher
        child("aboutAction").trigger()
        verify(about.visible)
        compare(about.title, "About Orvik updater")
        compare(about.text, "Orvik updater " + projectVersion)
        var fragments = [updater.websiteUrl, "Qt " + updater.qtVersion, "LGPL-3.0",
                         "source code of Qt is available at https://download.qt.io/",
                         "libusb " + updater.libusbVersion, "LGPL-2.1"]
        for (var i = 0; i < fragments.length; ++i)
            verify(about.informativeText.indexOf(fragments[i]) >= 0, fragments[i])
        verify(about.informativeText.indexOf("external: nrfutil") < 0, about.informativeText)
        compare(about.informativeText.indexOf("Flasher:") >= 0, data.line !== "")
        if (data.line !== "")
            verify(about.informativeText.indexOf("\n\n" + data.line + "\n\n") >= 0,
                   about.informativeText)
    }

    // A menu opened and walked by keys takes its Return or Enter itself: the item is picked,
    // and no update starts although the button had the keys before the menu opened.
    function test_keysInMenu_data() {
        return [
            { tag: "Return", key: Qt.Key_Return },
            { tag: "Enter", key: Qt.Key_Enter },
        ]
    }

    function test_keysInMenu(data) {
        updater.connected = true
        findChild(screen(), "pollTimer").triggered()
        win.requestActivate()
        tryCompare(win, "active", true)
        verify(screen().buttonUpdate.activeFocus)
        keyClick(Qt.Key_H, Qt.AltModifier)
        var help = win.menuBar.menuAt(2)
        tryCompare(help, "opened", true)
        // opened by its letter, the menu highlights its first item
        compare(help.currentIndex, 0)
        keyClick(Qt.Key_Down)
        compare(help.itemAt(help.currentIndex).text, "&About")
        keyClick(data.key)
        tryVerify(function () { return shown("aboutDialog") }, 5000, "the About box")
        compare(updater.updatePodCalls, [])
        verify(!help.visible)
    }

    // The About box's addresses are links that open in the browser, and lines break between
    // words only, so an address is never cut.
    function test_aboutLinks() {
        child("aboutAction").trigger()
        var about = child("aboutDialog")
        verify(about.visible)
        var label = findChild(about.contentItem, "informativeText")
        verify(label)
        compare(label.wrapMode, Text.WordWrap)
        compare(label.textFormat, Text.StyledText)
        var addresses = [updater.websiteUrl, "https://download.qt.io/", "https://libusb.info/"]
        // each address a link, joined where a line could break (after "/", ".", ":")
        for (var i = 0; i < addresses.length; ++i) {
            var at = label.text.indexOf("<a href=\"" + addresses[i] + "\">")
            verify(at >= 0, addresses[i])
            var shown = label.text.substring(label.text.indexOf(">", at) + 1,
                                             label.text.indexOf("</a>", at))
            compare(shown.replace(/\u2060/g, ""), addresses[i])
            verify(/^[^\/.:]*([\/.:]\u2060[^\/.:]*)*$/.test(shown), shown)
        }
        // the sentence's full stop stays outside the link
        verify(label.text.indexOf("https://download.qt.io/.\"") < 0, label.text)
        label.linkActivated("https://libusb.info/")
        compare(updater.openedUrls, ["https://libusb.info/"])
        // what a screen reader reads: the plain words
        compare(label.Accessible.name, about.informativeText)
        // no line wider than the box, once the box has its width
        tryVerify(function () { return label.width > 0 }, 5000, "the box laid out")
        verify(label.contentWidth <= label.width + 0.5, label.contentWidth)
        verify(label.lineCount > 4, label.lineCount)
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
