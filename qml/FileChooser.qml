import QtQuick 2.9
import QtQuick.Window 2.2
import QtQuick.Dialogs 1.2

// A file dialog made on first use (see OnDemand), starting in the home folder.
FileDialog {
    id: chooser

    // Drawn by Qt Quick Dialogs themselves: the desktop has no file dialog of its own. Only
    // that stand-in has a favourites sidebar.
    readonly property bool drawn: "favoriteFolders" in chooser

    folder: shortcuts.home
    selectMultiple: false

    // The stand-in sizes itself in millimetres of the screen, which leaves a scaled screen one
    // row of files: sized in logical units instead.
    Component.onCompleted: {
        if (drawn) {
            width = Math.min(560, Screen.desktopAvailableWidth - 40)
            height = Math.min(420, Screen.desktopAvailableHeight - 40)
        }
    }
}
