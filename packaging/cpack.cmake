# The Debian package (cpack -G DEB in a build configured by scripts/package).
set(CPACK_PACKAGE_NAME orvik-updater)
set(CPACK_PACKAGE_VENDOR Orvik)
set(CPACK_PACKAGE_CONTACT "Orvik <support@orvik.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for the Orvik pod sensor")
# Extended description: lines of at most 80 characters.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Plug an Orvik pod, a small USB sensor, into the computer and press Update\n"
    "Sensor: the updater reads the sensor's build over USB, downloads the matching\n"
    "firmware from Orvik's firmware server and writes it to the sensor, the\n"
    "bootloader first where the build has one. In advanced mode it writes a\n"
    "firmware package saved on the computer instead.\n"
    "\n"
    "The updater writes the firmware itself, through the serial port of the\n"
    "sensor's bootloader; where Nordic's nrfutil command-line tool is installed,\n"
    "it is used instead. A udev rule gives users at the seat (and the group\n"
    "plugdev) access to the sensor and keeps ModemManager away from its update port.\n"
    "\n"
    "orvik-updater-cli does the same from a terminal or a script, one sensor after\n"
    "another, with output for people or as JSON lines.")
set(CPACK_PACKAGE_HOMEPAGE_URL "${ORVIK_WEBSITE_URL}")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
# The program compares its own folder with the compiled install folder: pack it where it
# was configured to live.
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Loaded at run time, so the library scan cannot see them: the QML modules the window
# imports (Dialogs 1.2 brings Controls 1, its private widgets, layouts and the two labs
# modules of its file dialog) and the CA store the downloads are checked against.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "\
qml-module-qtquick2, qml-module-qtquick-window2, \
qml-module-qtquick-controls2, qml-module-qtquick-templates2, \
qml-module-qtquick-dialogs, qml-module-qtquick-controls, qml-module-qtquick-privatewidgets, \
qml-module-qtquick-layouts, qml-module-qt-labs-settings, qml-module-qt-labs-folderlistmodel, \
ca-certificates")

# Native file dialogs where the desktop offers them: GTK's on GNOME and its relatives, the
# desktop portal's elsewhere (Qt picks the theme by the desktop it runs on).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "qt5-gtk-platformtheme | qt5-xdgdesktopportal-platformtheme")

include(CPack)
