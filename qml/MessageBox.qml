import QtQuick 2.9
import QtQuick.Dialogs 1.2

// A message dialog whose icon callers choose without importing QtQuick.Dialogs.
MessageDialog {
    property bool critical: true

    icon: critical ? StandardIcon.Critical : StandardIcon.Information
}
