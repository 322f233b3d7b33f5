import QtQuick 2.9
import QtQuick.Dialogs 1.2

// A file dialog made on first use (see OnDemand), starting in the home folder.
FileDialog {
    folder: shortcuts.home
    selectMultiple: false
}
