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
    // Null until it has been made.
    readonly property QtObject object: item
    // Uses waiting for an object that is still being made.
    property var waiting: []

    function properties() {
        var properties = {objectName: name}
        for (var key in initial)
            properties[key] = initial[key]
        return properties
    }

    // Starts making the object in the background (compiled off the GUI thread, made in steps
    // between frames), so that a later use finds it made without the window stopping for it.
    function prepare() {
        if (item !== null || status === Loader.Loading)
            return
        asynchronous = true
        setSource(file, properties())
    }

    // Calls use(object): at once when the object is made or not yet started (it is then made
    // here), else as soon as the background load has made it. A load is never finished early:
    // a dialog made that way was mapped but never painted.
    function whenMade(use) {
        if (item === null && status === Loader.Loading)
            waiting.push(use)
        else
            use(get())
    }

    // The object, made here first if need be; not while a background load is under way.
    function get() {
        if (item === null && status !== Loader.Loading) {
            asynchronous = false
            setSource(file, properties())
            if (status !== Loader.Ready)
                console.warn("Cannot make " + name + " from " + file)
        }
        return item
    }

    onStatusChanged: {
        if (status === Loader.Loading || waiting.length === 0)
            return
        var uses = waiting
        waiting = []
        // A failed background load is tried once more here, and warns if that fails too.
        var made = status === Loader.Ready ? item : get()
        for (var i = 0; i < uses.length; ++i)
            uses[i](made)
    }
}
