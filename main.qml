import QtQuick 2.9
import QtQuick.Window 2.2
import QtQuick.Controls 2.4

ApplicationWindow {
    visible: true
    width: 480
    height: 240
    title: qsTr("Orvik updater v2.0.1")
}
