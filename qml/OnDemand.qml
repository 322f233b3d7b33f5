import QtQuick 2.9

// One object made from its own file on first use. The dialogs go through this: QtQuick.Dialogs
// loads Controls 1 and Widgets, which would otherwise cost most of the start-up.
Loader {
    id: onDemand

    // The file to make the object from.
    property url file
    // The new object's objectName, so it can be found once made.
    property string name
    // Its other initial properties.
    property var initial: ({})
    // Null until get() has made it.
    readonly property QtObject object: item

    function get() {
        if (item === null) {
            var properties = {objectName: name}
            for (var key in initial)
                properties[key] = initial[key]
            setSource(file, properties)
            if (status !== Loader.Ready)
                console.warn("Cannot make " + name + " from " + file)
        }
        return item
    }
}
