#pragma once

#include "core/System.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>

// A write call, as ::write, onto a disk with room for `room` more bytes: a write takes what fits
// and the next one fails with ENOSPC, as on a disk that fills up.
inline auto FillingDisk(std::size_t room)
{
    return [room](int fd, const void* data, std::size_t size) mutable -> ssize_t {
        if (room == 0) {
            errno = ENOSPC;
            return -1;
        }
        const ssize_t written = Sys::Write(fd, data, std::min(size, room));
        if (written > 0)
            room -= static_cast<std::size_t>(written);
        return written;
    };
}
