import QtQuick 2.4
import QtQuick.Controls 2.3

Rectangle {
    id: rectangle
    width: 480
    height: 240
    anchors.fill: parent

    property alias idCurrVer: idCurrVer
    property alias idFwPath: idFwPath
    property alias idAdvancedMode: idAdvancedMode
    property alias buttonUpdate: buttonUpdate
    property alias image: image
    property alias imgMouse: imgMouse
    property alias busyInd: busyIndicator
    property alias progressBar: progressBar
    property alias progressValue: progressValue
    property alias updateText: text1
    property alias podState: podState
    property alias lampSign: lampSign
    // Whether the lamp shows a connected sensor, and what a screen reader says of it.
    property bool lampOn: false
    property string lampName: qsTr("No sensor connected")

    RoundButton {
        id: buttonUpdate
        width: 96
        height: 58
        radius: 3
        text: qsTr("Update Sensor")
        enabled: true
        checkable: false
        checked: false
        Accessible.role: Accessible.Button
        Accessible.name: text
        anchors.centerIn: parent
        anchors.horizontalCenterOffset: -137
        anchors.verticalCenterOffset: 0
        anchors.top: parent.top
        anchors.topMargin: 121
        anchors.left: parent.left
        anchors.leftMargin: 55

        // The label wraps rather than being elided where the font is wider than the button.
        contentItem: Text {
            text: buttonUpdate.text
            font: buttonUpdate.font
            color: buttonUpdate.palette.buttonText
            opacity: buttonUpdate.enabled ? 1.0 : 0.3
            wrapMode: Text.WordWrap
            // A translation's longer word shrinks the label rather than run past the edges.
            fontSizeMode: Text.Fit
            minimumPixelSize: 9
            minimumPointSize: 7
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    Image {
        id: image
        x: 274
        width: 198
        anchors.top: parent.top
        anchors.topMargin: 8
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
        fillMode: Image.PreserveAspectFit
        source: "../img/Orvik_logo.png"
        Accessible.role: Accessible.Graphic
        Accessible.name: qsTr("Orvik logo")

        MouseArea {
            id: imgMouse
            anchors.fill: parent
            anchors.topMargin: 66
            anchors.bottomMargin: 62
            anchors.leftMargin: 0
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            Accessible.role: Accessible.Link
            Accessible.name: qsTr("Orvik web site")
        }
    }

    BusyIndicator {
        id: busyIndicator
        width: 78
        height: 80
        anchors.top: buttonUpdate.top
        anchors.topMargin: -11
        anchors.left: buttonUpdate.right
        anchors.leftMargin: 16
        running: false
        Accessible.name: qsTr("Update in progress")
    }

    // In the busy indicator's place while a package's bytes are being written, its
    // percentage beside it.
    ProgressBar {
        id: progressBar
        width: 64
        from: 0
        to: 100
        value: 0
        anchors.verticalCenter: buttonUpdate.verticalCenter
        anchors.left: buttonUpdate.right
        anchors.leftMargin: 16
        visible: false
        Accessible.role: Accessible.ProgressBar
        Accessible.name: qsTr("Update progress")
        // Qt 5's accessibility gives a progress bar no value of its own: the percentage is
        // read out from here, at each change.
        Accessible.description: qsTr("%1 %").arg(Math.round(value))
    }

    Text {
        id: progressValue
        width: 36
        anchors.verticalCenter: progressBar.verticalCenter
        anchors.left: progressBar.right
        anchors.leftMargin: 4
        visible: progressBar.visible
        font.pixelSize: 12
        horizontalAlignment: Text.AlignRight
        text: qsTr("%1 %").arg(Math.round(progressBar.value))
        Accessible.ignored: true
    }

    Text {
        id: text1
        x: 282
        width: 190
        text: qsTr("Update in progress...")
        // One size for every phase: a longer text or translation takes a second line.
        font.pixelSize: 16
        wrapMode: Text.WordWrap
        anchors.top: buttonUpdate.bottom
        anchors.topMargin: 20
        visible: false
        // Read out on every change of the phase.
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Rectangle {
        id: podState
        x: 13
        width: 30
        height: 30
        radius: 15
        color: rectangle.lampOn ? "#28f64b" : "#f20000"
        border.color: rectangle.lampOn ? "#029402" : "#ac0505"
        border.width: 3
        Accessible.role: Accessible.Indicator
        Accessible.name: rectangle.lampName

        // Not by colour alone: a tick for a sensor, a cross for none.
        Text {
            id: lampSign
            anchors.centerIn: parent
            text: rectangle.lampOn ? "\u2713" : "\u2715"
            color: rectangle.lampOn ? "#013d01" : "#ffffff"
            font.pixelSize: 14
            font.bold: true
            Accessible.ignored: true
        }
        anchors.right: buttonUpdate.left
        anchors.rightMargin: 12
        anchors.top: buttonUpdate.top
        anchors.topMargin: 14
    }

    Text {
        id: idCurrVer
        x: 55
        visible: false
        font.pointSize: 10
        textFormat: Text.PlainText
        anchors.top: buttonUpdate.bottom
        anchors.topMargin: 6
        text: ""
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    // Up to the logo box; a longer path loses its middle, and shows whole in a tooltip.
    Text {
        id: idFwPath
        x: 55
        y: 213
        width: 211
        height: 14
        visible: true
        font.pixelSize: 12
        // A folder name may hold "<" or "&": shown as it is, never read as markup.
        textFormat: Text.PlainText
        elide: Text.ElideMiddle
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 13
        text: ""
        ToolTip.text: text
        ToolTip.visible: fwPathHover.containsMouse && truncated
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        Accessible.description: text

        MouseArea {
            id: fwPathHover
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.NoButton
        }
    }

    Text {
        id: idAdvancedMode
        x: 55
        y: 196
        visible: false
        font.pointSize: 10
        font.italic: true
        // 5.8:1 on the white screen (WCAG AA asks 4.5:1 for text this size).
        color: "#1565c0"
        textFormat: Text.PlainText
        anchors.bottom: idFwPath.top
        anchors.bottomMargin: 4
        text: qsTr("Advanced mode")
    }
}
