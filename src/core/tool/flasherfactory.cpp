/*
 * Resolves the setting to a program path and builds the flasher from the result. choose() wraps a
 * path that findTool() returned in a ToolFlasher; an empty path, from "builtin" or a failed
 * lookup, leads to a DfuFlasher. Each branch sets the reason along with the flasher, so the text
 * matches the object the caller receives and owns.
 */
#include "flasherfactory.h"

#include "dfu/dfuflasher.h"
#include "logging.h"
#include "toolflasher.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

namespace FlasherFactory {

QString findTool(const QString &program)
{
    // A separator makes the setting a path: it is checked as given, relative to the current
    // directory, and the search path is not tried.
    if (program.contains(QLatin1Char('/')) || program.contains(QLatin1Char('\\'))) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
    }
#ifdef Q_OS_WIN
    // Shipped beside the program on Windows.
    const QString beside =
        QStandardPaths::findExecutable(program, {QCoreApplication::applicationDirPath()});
    if (!beside.isEmpty())
        return beside;
#endif
    return QStandardPaths::findExecutable(program);
}

Choice choose(const QString &setting)
{
    // The words keep the window's context, where their translations were made.
    const bool builtin = setting == QLatin1String("builtin");
    // "builtin" skips the lookup, so a program of that name on the search path is not picked up.
    const QString tool = builtin ? QString() : findTool(setting);
    Choice choice;
    if (!tool.isEmpty()) {
        choice.flasher = std::make_unique<ToolFlasher>(tool);
        choice.why =
            QCoreApplication::translate("Updater", "the DFU tool %1 (ORVIK_DFU_TOOL)").arg(tool);
    } else {
        choice.flasher = std::make_unique<DfuFlasher>();
        choice.why =
            builtin ? QCoreApplication::translate("Updater", "built-in (ORVIK_DFU_TOOL=builtin)")
                    : QCoreApplication::translate("Updater",
                                                  "built-in (the DFU tool \"%1\" was not found)")
                          .arg(setting);
    }
    qCDebug(lcTool) << "Flasher:" << choice.why;
    return choice;
}

} // namespace FlasherFactory
