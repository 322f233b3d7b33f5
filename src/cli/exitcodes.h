#pragma once

#include <QString>

// The command line's exit codes, and the result code of a run (UpdaterNs::ErrorCodes) each
// one stands for. Part of the program's interface: scripts test them, the README lists them.
namespace CliExit {

enum Code {
    DONE = 0,
    FAILED = 1, // nothing of the below: the program itself could not work
    USAGE = 2,  // an unknown command or option
    NO_SENSOR = 3,
    SEVERAL_SENSORS = 4,
    REFUSED_BY_USER = 5,
    DOWNLOAD_FAILED = 6,
    REFUSED_BY_SENSOR = 7,
    BROKEN_TRANSFER = 8,
    SENSOR_NOT_BACK = 9,
    TIMED_OUT = 10,
    INTERRUPTED = 130, // Ctrl-C, as a shell counts SIGINT
};

// The exit code for a run's result code; unknown codes are FAILED.
int forResult(int resultCode);
// The result code's enumerator name ("UPDATE_SUCCESS"), or its number when it has none.
QString resultName(int resultCode);

} // namespace CliExit
