import QtQuick 2.9
import QtQuick.Window 2.13
import QtQuick.Controls 2.4

// A message in a window of its own, titled as the message: its texts are read out by screen
// readers, and every part of it, the details included, is reached with Tab and worked with
// Space, Return or Enter. The calls and signals are those of QtQuick.Dialogs' MessageDialog
// that the window uses.
Window {
    id: box

    property bool critical: true
    // Yes and No instead of OK; the answer goes out as yes() or no().
    property bool question: false
    // What a question is about, for the caller to act on when it is answered.
    property string subject
    property string text
    property string informativeText
    // The cause, behind "Show Details…"; no button when there is none.
    property string detailedText
    // Addresses in the informative text become links that open in the browser.
    property bool links: false
    readonly property bool expanded: detailsButton.checked

    // The buttons' values, as QtQuick.Dialogs' StandardButton has them.
    readonly property int buttonOk: 0x400
    readonly property int buttonYes: 0x4000
    readonly property int buttonNo: 0x10000

    signal accepted
    signal rejected
    signal yes
    signal no

    flags: Qt.Dialog
    modality: Qt.NonModal
    width: 400
    height: content.implicitHeight
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height

    // Centred on the window it belongs to (there may be no window manager to place it).
    function open() {
        detailsButton.checked = false
        var owner = transientParent
        if (owner) {
            x = owner.x + Math.round((owner.width - width) / 2)
            y = owner.y + Math.round((owner.height - height) / 2)
        }
        show()
        requestActivate()
        var first = question ? noButton : okButton
        first.forceActiveFocus(Qt.ActiveWindowFocusReason)
    }

    function click(button) {
        hide()
        if (button === buttonYes)
            yes()
        else if (button === buttonNo)
            no()
        else
            accepted()
    }

    function accept() {
        click(question ? buttonYes : buttonOk)
    }

    function reject() {
        hide()
        rejected()
    }

    onClosing: rejected()

    // Plain text with its addresses as links; everything else is shown as it is.
    function linked(plain) {
        var escaped = plain.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
        return escaped.replace(/https?:\/\/[^\s]*[^\s.,;:)]/g, function (address) {
            // A line may break after "/" or "-": joined there, an address moves to the next
            // line whole.
            var shown = address.replace(/([\/\-.:?=&])/g, "$1\u2060")
            return "<a href=\"" + address + "\">" + shown + "</a>"
        }).replace(/\n/g, "<br>")
    }

    Pane {
        id: content
        anchors.fill: parent
        padding: 12
        focus: true
        Accessible.role: Accessible.Dialog
        Accessible.name: box.title
        Accessible.description: [box.text, box.informativeText].filter(function (part) {
            return part !== ""
        }).join("\n")

        // Return and Enter press the button that has the focus, else answer the message;
        // Escape closes it.
        Keys.onPressed: {
            if (event.key === Qt.Key_Escape) {
                event.accepted = true
                box.reject()
            } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                event.accepted = true
                if (detailsButton.activeFocus)
                    detailsButton.toggle()
                else if (noButton.activeFocus)
                    box.click(box.buttonNo)
                else
                    box.accept()
            }
        }

        Column {
            width: parent.width
            spacing: 8

            Row {
                width: parent.width
                spacing: 12

                // The kind of message by a sign as well as by colour.
                Rectangle {
                    id: sign
                    width: 32
                    height: 32
                    radius: 16
                    color: box.critical ? "#b71c1c" : "#0d47a1"
                    Accessible.ignored: true

                    Text {
                        anchors.centerIn: parent
                        text: box.question ? "?" : box.critical ? "!" : "i"
                        color: "white"
                        font.bold: true
                        font.pixelSize: 20
                    }
                }

                Column {
                    width: parent.width - sign.width - parent.spacing
                    spacing: 6

                    Label {
                        id: mainText
                        objectName: "messageText"
                        width: parent.width
                        text: box.text
                        visible: text !== ""
                        font.bold: true
                        // Lines break between words only: an address stays whole.
                        wrapMode: Text.WordWrap
                        textFormat: Text.PlainText
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }

                    Label {
                        id: informative
                        objectName: "informativeText"
                        width: parent.width
                        text: box.links ? box.linked(box.informativeText) : box.informativeText
                        visible: box.informativeText !== ""
                        wrapMode: Text.WordWrap
                        textFormat: box.links ? Text.StyledText : Text.PlainText
                        onLinkActivated: Qt.openUrlExternally(link)
                        Accessible.role: Accessible.StaticText
                        Accessible.name: box.informativeText

                        MouseArea {
                            anchors.fill: parent
                            acceptedButtons: Qt.NoButton
                            cursorShape: parent.hoveredLink !== "" ? Qt.PointingHandCursor
                                                                   : Qt.ArrowCursor
                        }
                    }
                }
            }

            // The cause, selectable and copied with Ctrl+C; Tab reaches it too.
            ScrollView {
                id: details
                width: parent.width
                height: Math.min(detailsText.implicitHeight, 160)
                visible: box.expanded && box.detailedText !== ""
                clip: true

                TextArea {
                    id: detailsText
                    objectName: "detailsText"
                    text: box.detailedText
                    readOnly: true
                    selectByMouse: true
                    selectByKeyboard: true
                    activeFocusOnTab: true
                    wrapMode: TextEdit.Wrap
                    Accessible.name: qsTr("Details")
                    Accessible.description: box.detailedText
                }
            }

            Item {
                width: parent.width
                height: buttons.height

                Button {
                    id: detailsButton
                    objectName: "detailsButton"
                    anchors.left: parent.left
                    checkable: true
                    visible: box.detailedText !== ""
                    text: checked ? qsTr("Hide Details") : qsTr("Show Details…")
                    Accessible.name: text
                    Accessible.description: box.detailedText
                }

                Row {
                    id: buttons
                    anchors.right: parent.right
                    spacing: 6

                    Button {
                        id: yesButton
                        objectName: "yesButton"
                        visible: box.question
                        text: qsTr("Yes")
                        Accessible.name: text
                        onClicked: box.click(box.buttonYes)
                    }
                    Button {
                        id: noButton
                        objectName: "noButton"
                        visible: box.question
                        text: qsTr("No")
                        Accessible.name: text
                        onClicked: box.click(box.buttonNo)
                    }
                    Button {
                        id: okButton
                        objectName: "okButton"
                        visible: !box.question
                        text: qsTr("OK")
                        Accessible.name: text
                        onClicked: box.click(box.buttonOk)
                    }
                }
            }
        }
    }
}
