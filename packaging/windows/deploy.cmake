# Windows: everything the program needs beside it after `cmake --install`: the Qt runtime
# with the QML modules the window imports (windeployqt), libusb's DLL, OpenSSL's DLLs for
# HTTPS, and the DFU tool under the name the updater runs by default ("util.exe").
get_target_property(_qmake Qt5::qmake IMPORTED_LOCATION)
get_filename_component(_qt_bin "${_qmake}" DIRECTORY)
find_program(WINDEPLOYQT windeployqt HINTS "${_qt_bin}" REQUIRED)

set(ORVIK_WINDOWS_DFU_TOOL "" CACHE FILEPATH
    "nrfutil.exe to bundle beside the program as util.exe")
set(ORVIK_WINDOWS_OPENSSL_DIR "" CACHE PATH
    "Folder with the OpenSSL 1.1 DLLs Qt 5.15 loads for HTTPS (libssl-1_1-x64.dll, libcrypto-1_1-x64.dll)")
find_file(ORVIK_LIBUSB_DLL NAMES libusb-1.0.dll
    HINTS "${LIBUSB_PREFIX}/bin" "${LIBUSB_LIBDIR}/../bin" ${LIBUSB_LIBRARY_DIRS})

# windeployqt scans QML files for imports: the window's own, plus those that Dialogs 1.2
# loads from inside its file and message dialogs.
set(_scan ${CMAKE_CURRENT_BINARY_DIR}/qml-imports)
file(COPY ${PROJECT_SOURCE_DIR}/main.qml ${PROJECT_SOURCE_DIR}/qml DESTINATION ${_scan})
file(WRITE ${_scan}/dialog-imports.qml
    "import QtQuick 2.9\nimport QtQuick.Controls 1.4\nimport QtQuick.Layouts 1.1\n"
    "import QtQuick.PrivateWidgets 1.1\nimport Qt.labs.folderlistmodel 2.1\n"
    "import Qt.labs.settings 1.0\nItem {}\n")

install(CODE "
    set(_exe \"\${CMAKE_INSTALL_PREFIX}/bin/orvik-updater.exe\")
    execute_process(COMMAND \"${WINDEPLOYQT}\" --release --no-translations
                            --qmldir \"${_scan}\" \"\${_exe}\"
                    RESULT_VARIABLE _rc)
    if(_rc)
        message(FATAL_ERROR \"windeployqt failed: \${_rc}\")
    endif()
")

if(ORVIK_LIBUSB_DLL)
    install(FILES ${ORVIK_LIBUSB_DLL} DESTINATION bin)
else()
    message(WARNING "libusb-1.0.dll not found: the installed program will not start")
endif()
if(ORVIK_WINDOWS_OPENSSL_DIR)
    install(DIRECTORY ${ORVIK_WINDOWS_OPENSSL_DIR}/ DESTINATION bin
        FILES_MATCHING PATTERN "libssl-1_1*.dll" PATTERN "libcrypto-1_1*.dll")
else()
    message(WARNING "ORVIK_WINDOWS_OPENSSL_DIR not set: downloads over HTTPS will fail")
endif()
if(ORVIK_WINDOWS_DFU_TOOL)
    install(PROGRAMS ${ORVIK_WINDOWS_DFU_TOOL} DESTINATION bin RENAME util.exe)
else()
    message(WARNING "ORVIK_WINDOWS_DFU_TOOL not set: the package will have no util.exe")
endif()
