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

    function properties() {
        var properties = {objectName: name}
        for (var key in initial)
            properties[key] = initial[key]
        return properties
    }

    // Makes the object soon, from the event loop, so that get() later finds it made. Not in
    // steps between frames: a dialog shown while such a load was still under way was mapped
    // but never painted.
    function prepare() {
        if (item !== null || status === Loader.Loading)
            return
        Qt.callLater(function () {
            if (item === null && status !== Loader.Loading) {
                asynchronous = false
                setSource(file, properties())
            }
        })
    }

    function get() {
        if (item === null && status === Loader.Loading) {
            // Finishes the load at once; a load forced while still compiling drops the
            // initial properties, so they are given again.
            asynchronous = false
            if (item !== null && item.objectName !== name) {
                var late = properties()
                for (var key in late)
                    item[key] = late[key]
            }
        }
        if (item === null) {
            asynchronous = false
            setSource(file, properties())
            if (status !== Loader.Ready)
                console.warn("Cannot make " + name + " from " + file)
        }
        return item
    }
}
