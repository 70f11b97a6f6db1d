// Reading a file without ever waiting on what is not a file: a named pipe would wait for a writer in
// open(), a terminal or a device would never end. Header only: the driver library shares it without
// linking the program's libraries.
#pragma once

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Opens the file for reading. Only a regular file (links followed) is kept open; anything else is
// refused with the reason in *error. The descriptor, or -1.
inline int OpenRegularFile(const std::filesystem::path& file, struct stat& st, std::string* error)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = "cannot read " + file.string() + ": " + std::error_code(errno, std::generic_category()).message();
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (error) *error = "cannot read " + file.string() + ": not a regular file";
        return -1;
    }
    return fd;
}

// Reads up to `count` bytes from the descriptor into `out`; false on a read error.
inline bool ReadUpTo(int fd, size_t count, std::string& out)
{
    out.resize(count);
    size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd, out.data() + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    return true;
}
