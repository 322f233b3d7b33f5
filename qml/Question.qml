import QtQuick 2.9
import QtQuick.Dialogs 1.2

// A question answered Yes or No, for callers that do not import QtQuick.Dialogs.
MessageDialog {
    // What the question is about, for the caller to act on when it is answered.
    property string subject

    icon: StandardIcon.Question
    standardButtons: StandardButton.Yes | StandardButton.No
}
