#include "logging.h"

Q_LOGGING_CATEGORY(lcUsb, "orvik.usb")
Q_LOGGING_CATEGORY(lcNet, "orvik.net")
Q_LOGGING_CATEGORY(lcRun, "orvik.run")
Q_LOGGING_CATEGORY(lcTool, "orvik.tool")
Q_LOGGING_CATEGORY(lcUi, "orvik.ui")
