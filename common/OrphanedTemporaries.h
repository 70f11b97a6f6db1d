// Temporary files that a writer of this program leaves beside their target while it writes, named
// with its process id: a run that was killed or crashed mid-write leaves them behind. They go once
// the process that wrote them has ended. Header only: the driver library shares it without linking
// the program's libraries.
#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <signal.h>
#include <string>
#include <system_error>
#include <sys/types.h>

// Whether the process of this id has ended (the system knows none of it). An id that cannot be a
// process's never counts as ended, nor does one the system will not tell about.
inline bool ProcessEnded(long long id)
{
    return id > 0 && id <= INT32_MAX && ::kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH;
}

// The number a text of 1 to 10 decimal digits gives; -1 for any other text.
inline long long DecimalId(const std::string& text)
{
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoll(text);
}

// Removes the regular files of the folder that `writerOf` names a writer of (the process id in the
// file's name; -1 for a file that is no temporary) when that process has ended. A folder that
// cannot be read is left alone.
inline void RemoveOrphanedTemporaries(const std::filesystem::path& folder,
                                      const std::function<long long(const std::string& name)>& writerOf)
{
    std::error_code ec;
    std::filesystem::directory_iterator it(folder.empty() ? std::filesystem::path(".") : folder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const long long id = writerOf(it->path().filename().string());
        if (id <= 0 || !ProcessEnded(id)) continue;
        std::error_code kind;
        if (!it->is_regular_file(kind)) continue;
        std::error_code removed;
        std::filesystem::remove(it->path(), removed);
    }
}
