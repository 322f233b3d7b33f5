#pragma once

#include "emulatedsensor.h"

#include <QFile>

#include <memory>

#include <sys/stat.h>

// A T made while libusb cannot start. On Linux libusb_init needs its hot-plug monitor, whose
// socket umockdev binds in the testbed's root folder: that folder loses its write bits and
// this thread its CAP_DAC_OVERRIDE for the call, so the bind and with it libusb_init fail.
// Other threads (umockdev's own) keep their rights and their file descriptors. The monitor
// only starts with the process's first live context: no other may exist. Null when the
// folder's mode or the thread's capabilities could not be changed.
template <typename T> std::unique_ptr<T> makeWithoutLibusb(const EmulatedSensor &emu)
{
    const QByteArray root = QFile::encodeName(emu.rootDir());
    struct stat saved = {};
    if (::stat(root.constData(), &saved) != 0)
        return nullptr;
    const mode_t mode = saved.st_mode & 07777;
    if (::chmod(root.constData(), mode & ~mode_t(0222)) != 0)
        return nullptr;
    std::unique_ptr<T> made;
    {
        ScopedFileModeChecks unprivileged;
        if (unprivileged.active())
            made = std::make_unique<T>();
    }
    if (::chmod(root.constData(), mode) != 0)
        return nullptr;
    return made;
}
