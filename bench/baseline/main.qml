import QtQuick 2.9
import QtQuick.Window 2.2
import QtQuick.Controls 2.4

ApplicationWindow {
    visible: true
    width: 480
    height: 240
    title: "Baseline window"

    menuBar: MenuBar {
        Menu {
            title: "&File"
            Action { text: "&Open" }
        }
        Menu {
            title: "&Settings"
            Action { text: "&Advanced mode"; checkable: true }
        }
    }

    Image {
        x: 260
        y: 50
        width: 200
        height: 80
        fillMode: Image.PreserveAspectFit
        source: "qrc:/img/Orvik_logo.png"
    }

    RoundButton {
        x: 55
        y: 71
        width: 96
        height: 57
        text: "Update Sensor"
    }
}
