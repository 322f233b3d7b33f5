import QtQuick 2.9
import QtQuick.Controls 2.4
import QtTest 1.2
import "qrc:/qml"

// The update screen's layout at its design size and in a less high area, as in the
// application window below its menu bar.
Item {
    id: host
    width: 480
    height: 240

    Component {
        id: formComponent
        MainWindowForm {}
    }

    TestCase {
        name: "UpdateScreenLayout"
        when: windowShown

        function init() {
            host.height = 240
        }

        function sceneRect(item) {
            var p = item.mapToItem(host, 0, 0)
            return Qt.rect(p.x, p.y, item.width, item.height)
        }

        function checkRect(item, x, y, w, h, what) {
            var r = sceneRect(item)
            fuzzyCompare(r.x, x, 0.5, what + " x")
            fuzzyCompare(r.y, y, 0.5, what + " y")
            if (w !== undefined)
                fuzzyCompare(r.width, w, 0.5, what + " width")
            if (h !== undefined)
                fuzzyCompare(r.height, h, 0.5, what + " height")
        }

        function test_geometry_data() {
            return [
                { tag: "design size", height: 240 },
                { tag: "below a menu bar", height: 200 },
                { tag: "much less high", height: 170 },
            ]
        }

        function test_geometry(data) {
            host.height = data.height
            var form = createTemporaryObject(formComponent, host)
            verify(form)
            compare(form.width, 480)
            compare(form.height, data.height)
            var h = data.height
            // the row of lamp, button and indicator stays on the vertical centre
            var buttonY = (h - 58) / 2
            checkRect(form.buttonUpdate, 55, buttonY, 96, 58, "button")
            checkRect(form.podState, 13, buttonY + 14, 30, 30, "lamp")
            checkRect(form.busyInd, 167, buttonY - 11, 78, 80, "busy indicator")
            // the logo box keeps its 8-pixel margins, the band its 66/62 margins inside it
            checkRect(form.image, 274, 8, 198, h - 16, "logo box")
            checkRect(form.imgMouse, 274, 8 + 66, 198, h - 16 - 66 - 62, "logo band")
            checkRect(form.updateText, 282, buttonY + 58 + 20, 190, undefined, "notice")

            // one line, label and version together, shown once a version is known
            checkRect(form.idCurrVer, 55, buttonY + 58 + 6, undefined, undefined, "version line")
            // the progress bar takes the busy indicator's place, left of the logo box
            var bar = sceneRect(form.progressBar)
            fuzzyCompare(bar.x, 167, 0.5, "progress bar x")
            fuzzyCompare(bar.width, 64, 0.5, "progress bar width")
            fuzzyCompare(bar.y + bar.height / 2, buttonY + 29, 0.5, "progress bar centre")
            // its percentage beside it, both left of the logo box
            var percent = sceneRect(form.progressValue)
            verify(percent.x >= bar.x + bar.width, "percentage right of the bar")
            verify(percent.x + percent.width <= 274, "percentage left of the logo box")
            // the bottom lines keep their margins
            checkRect(form.idFwPath, 55, h - 13 - 14, 211, 14, "file line")
            verify(55 + 211 <= 274, "file line left of the logo box")
            var label = form.idAdvancedMode
            checkRect(label, 55, h - 13 - 14 - 4 - label.height, undefined, undefined,
                      "advanced mode label")
            verify(label.height > 0)
        }

        // Stacking and the logo's proportions, which the clickable band is laid out for.
        function test_logo() {
            var form = createTemporaryObject(formComponent, host)
            var image = form.image
            compare(image.status, Image.Ready)
            compare(image.sourceSize.width, 473)
            compare(image.sourceSize.height, 216)
            compare(image.fillMode, Image.PreserveAspectFit)
            // the scaled picture lies inside the band
            var paintedTop = (image.height - image.paintedHeight) / 2
            verify(paintedTop >= form.imgMouse.y, "picture top inside the band")
            verify(paintedTop + image.paintedHeight <= form.imgMouse.y + form.imgMouse.height,
                   "picture bottom inside the band")
        }

        function test_initialLook() {
            var form = createTemporaryObject(formComponent, host)
            compare(form.podState.color, "#f20000")
            compare(form.podState.border.color, "#ac0505")
            verify(form.buttonUpdate.enabled)
            verify(!form.busyInd.running)
            // a stopped indicator shows nothing
            tryCompare(form.busyInd.contentItem, "opacity", 0)
            verify(!form.updateText.visible)
            verify(!form.idAdvancedMode.visible)
            verify(form.idFwPath.visible)
        }

        // A long path loses its middle, within the window; the whole path is in its tooltip
        // and what a screen reader reads.
        function test_longFileLine() {
            var form = createTemporaryObject(formComponent, host)
            var line = form.idFwPath
            var path = "Path: C:\\Users\\someone\\Downloads\\firmware\\sensor_app_2_0_15.zip"
            line.text = path
            verify(line.truncated)
            compare(line.elide, Text.ElideMiddle)
            verify(line.contentWidth <= line.width + 0.5, line.contentWidth)
            compare(line.lineCount, 1)
            compare(line.ToolTip.text, path)
            compare(line.Accessible.name, path)
            compare(line.Accessible.description, path)
            line.text = "Path: /pkg/app.zip"
            verify(!line.truncated)
        }

        // WCAG 2 contrast of two colours.
        function luminance(c) {
            var channel = function (v) {
                return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4)
            }
            return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b)
        }

        function contrast(a, b) {
            var la = luminance(a), lb = luminance(b)
            return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
        }

        function test_advancedModeContrast() {
            var form = createTemporaryObject(formComponent, host)
            var ratio = contrast(form.idAdvancedMode.color, form.color)
            verify(ratio >= 4.5, "contrast " + ratio.toFixed(2) + ":1")
        }

        // The lamp says more than its colour: another sign for each state, inside the lamp.
        function test_lampSign() {
            var form = createTemporaryObject(formComponent, host)
            var signs = []
            var states = [false, true]
            for (var i = 0; i < states.length; ++i) {
                form.lampOn = states[i]
                var sign = form.lampSign
                verify(sign.text !== "", "a sign when " + states[i])
                signs.push(sign.text)
                verify(sign.contentWidth <= form.podState.width - 2 * form.podState.border.width)
                verify(sign.contentHeight <= form.podState.height)
                // readable on the lamp's own colour
                verify(contrast(sign.color, form.podState.color) >= 3,
                       contrast(sign.color, form.podState.color))
            }
            verify(signs[0] !== signs[1], signs)
        }
    }
}
