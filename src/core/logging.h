#pragma once

#include <QLoggingCategory>

// The product's own log lines by area, so that one area's detail can be turned on alone
// (QT_LOGGING_RULES="orvik.usb.debug=true").
Q_DECLARE_LOGGING_CATEGORY(lcUsb)  // "orvik.usb": the sensor's link and its commands
Q_DECLARE_LOGGING_CATEGORY(lcNet)  // "orvik.net": the catalogue and the downloads
Q_DECLARE_LOGGING_CATEGORY(lcRun)  // "orvik.run": update runs and their steps
Q_DECLARE_LOGGING_CATEGORY(lcTool) // "orvik.tool": the flashers
Q_DECLARE_LOGGING_CATEGORY(lcUi)   // "orvik.ui": the window's core face
