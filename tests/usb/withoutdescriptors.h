#pragma once

#include <memory>

#include <sys/resource.h>
#include <unistd.h>

// A T made while no file descriptor is free, so that libusb_init gets none for its event
// fds: the only way to make it fail here. Null when the limit could not be set or restored.
template <typename T> std::unique_ptr<T> makeWithoutFreeDescriptors()
{
    rlimit saved = {};
    if (getrlimit(RLIMIT_NOFILE, &saved) != 0)
        return nullptr;
    const int lowestFree = dup(0);
    if (lowestFree < 0)
        return nullptr;
    close(lowestFree);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(lowestFree);
    if (setrlimit(RLIMIT_NOFILE, &tight) != 0)
        return nullptr;
    auto made = std::make_unique<T>();
    if (setrlimit(RLIMIT_NOFILE, &saved) != 0)
        return nullptr;
    return made;
}
