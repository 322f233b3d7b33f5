#pragma once

#include "flasher.h"

#include <QString>

#include <memory>

// Where the flasher is chosen, for the window and the command line alike: the DFU tool that
// ORVIK_DFU_TOOL names when it is there, otherwise the built-in engine ("builtin" asks for
// it outright), so that a machine with nothing else installed can update a sensor.
namespace FlasherFactory {

struct Choice
{
    std::unique_ptr<Flasher> flasher;
    QString why; // one line for the log, the diagnostics and About
};

// setting: the value of ORVIK_DFU_TOOL in force.
Choice choose(const QString &setting);

// The DFU tool's program as it would be started, or empty when it cannot be found.
QString findTool(const QString &program);

} // namespace FlasherFactory
