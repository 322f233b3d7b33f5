import QtQuick 2.9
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
        ["fileDialog", "diagnosticsDialog", "replaceDialog", "aboutDialog", "errorDialog",
         "infoDialog"].forEach(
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

    function test_saveDiagnostics_data() {
        return [
            { tag: "saved", saved: true, chosen: reportUrl, saveTo: reportUrl },
            { tag: "not saved", saved: false, chosen: reportUrl, saveTo: reportUrl },
            { tag: "bare name", saved: true, chosen: "file:///tmp/orvik-report",
              saveTo: "file:///tmp/orvik-report.txt" },
            { tag: "dotted folder, bare name", saved: true, chosen: "file:///tmp/v2.0/report",
              saveTo: "file:///tmp/v2.0/report.txt" },
        ]
    }

    function test_saveDiagnostics(data) {
        compare(child("diagnosticsDialog"), null)
        child("saveDiagnosticsAction").trigger()
        var dialog = child("diagnosticsDialog")
        verify(dialog.visible)
        compare(dialog.title, "Save diagnostics")
        verify(!dialog.selectExisting)
        compare(dialog.defaultSuffix, "txt")
        updater.diagnosticsSaved = data.saved
        verify(dialog.addSelection(data.chosen))
        dialog.accept()
        compare(updater.saveDiagnosticsCalls, [data.saveTo])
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
        child("saveDiagnosticsAction").trigger()
        var dialog = child("diagnosticsDialog")
        verify(dialog.addSelection(reportUrl))
        dialog.accept()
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

    // Cancelled: nothing written, nothing said.
    function test_saveDiagnosticsCancelled() {
        child("saveDiagnosticsAction").trigger()
        child("diagnosticsDialog").reject()
        compare(updater.saveDiagnosticsCalls, [])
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
