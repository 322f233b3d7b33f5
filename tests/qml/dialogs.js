.pragma library

// Unloads every dialog made on first use (OnDemand) under item. QtQuick.Dialogs' own
// implementation, torn down inside its window's destruction, has crashed the next test's event
// loop (a freed context in the window's context tree); unloaded first, it goes on its own.
function unloadAll(item) {
    if (!item)
        return
    if (item.file !== undefined && typeof item.get === "function")
        item.source = ""
    var children = item.children
    for (var i = 0; i < children.length; ++i)
        unloadAll(children[i])
}
