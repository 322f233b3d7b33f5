import QtQml 2.2

// One object made from its own file on first use. The dialogs go through this: QtQuick.Dialogs
// loads Controls 1 and Widgets, which would otherwise cost most of the start-up.
QtObject {
    id: onDemand

    property url source
    // The new object's objectName, so it can be found once made.
    property string name
    // Its other initial properties.
    property var initial: ({})
    // Null until get() has made it.
    property QtObject object: null

    function get() {
        if (object === null) {
            var component = Qt.createComponent(source)
            if (component.status !== Component.Ready) {
                console.warn(component.errorString())
                return null
            }
            var properties = {objectName: name}
            for (var key in initial)
                properties[key] = initial[key]
            object = component.createObject(onDemand, properties)
        }
        return object
    }
}
