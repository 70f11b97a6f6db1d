#include "common/Paths.h"

#include "common/Language.h"
#include "common/OrphanedTemporaries.h"
#include "common/RegularFile.h"

#include <QString>
#include <atomic>
#include <mutex>
#include <system_error>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex g_exeDirLock;
fs::path g_exeDir;

fs::path ReadExeDir()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::current_path(ec);
    return exe.parent_path();
}

bool IEquals(const std::string& a, const std::string& b)
{
    // Case-folding of ASCII and Cyrillic through QString keeps the rule simple and complete.
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// Returns the existing entry of `dir` whose name equals `name` ignoring case, or `name` itself.
std::string MatchComponent(const fs::path& dir, const std::string& name)
{
    std::error_code ec;
    if (fs::exists(dir / name, ec)) return name;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return name;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string entry = it->path().filename().string();
        if (IEquals(entry, name)) return entry;
    }
    return name;
}

}  // namespace

fs::path ExeDir()
{
    std::lock_guard<std::mutex> lock(g_exeDirLock);
    if (g_exeDir.empty()) g_exeDir = ReadExeDir();
    return g_exeDir;
}

void SetExeDir(const fs::path& dir)
{
    std::lock_guard<std::mutex> lock(g_exeDirLock);
    g_exeDir = dir;
}

fs::path ResolvePathFrom(const fs::path& base, std::string_view programPath)
{
    std::string text(programPath);
    for (char& c : text)
        if (c == '\\') c = '/';
    fs::path result;
    size_t pos = 0;
    if (!text.empty() && text[0] == '/') {
        result = "/";
        pos = 1;
    } else {
        result = base;
    }
    bool existing = true;  // once a component is missing, the rest cannot exist either
    while (pos <= text.size()) {
        size_t next = text.find('/', pos);
        if (next == std::string::npos) next = text.size();
        const std::string comp = text.substr(pos, next - pos);
        pos = next + 1;
        if (comp.empty() || comp == ".") continue;
        if (comp == "..") {
            result = result.parent_path();
            continue;
        }
        const std::string matched = existing ? MatchComponent(result, comp) : comp;
        result /= matched;
        std::error_code ec;
        if (existing && !fs::exists(result, ec)) existing = false;
    }
    return result;
}

fs::path AppPath(std::string_view programPath)
{
    return ResolvePathFrom(ExeDir(), programPath);
}

std::string PathText(const fs::path& p) { return p.string(); }
fs::path PathFromText(std::string_view utf8) { return fs::path(std::string(utf8)); }

bool EnsureDirectory(const fs::path& dir, std::string* error)
{
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return true;
    fs::create_directories(dir, ec);
    if (fs::is_directory(dir)) return true;
    if (error) *error = "cannot create folder " + dir.string() + ": " + ec.message();
    return false;
}

bool IsRegularFileOrMissing(const fs::path& file)
{
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    return status.type() == fs::file_type::not_found || status.type() == fs::file_type::regular;
}

bool ReadFileBytes(const fs::path& file, std::string& out, std::string* error, size_t maxBytes)
{
    struct stat st {};
    const int fd = OpenRegularFile(file, st, error);
    if (fd < 0) return false;
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size > maxBytes) {
        ::close(fd);
        if (error) *error = "file too large: " + file.string();
        return false;
    }
    const bool read = ReadUpTo(fd, static_cast<size_t>(size), out);
    ::close(fd);
    if (!read || out.size() != size) {
        if (error) *error = "read error on " + file.string();
        return false;
    }
    return true;
}

bool ReadFileHead(const fs::path& file, size_t count, std::string& out, std::string* error)
{
    struct stat st {};
    const int fd = OpenRegularFile(file, st, error);
    if (fd < 0) return false;
    const bool read = ReadUpTo(fd, count, out);
    ::close(fd);
    if (!read && error) *error = "read error on " + file.string();
    return read;
}

namespace {

std::string ErrnoText(int code) { return std::error_code(code, std::generic_category()).message(); }

// Writes every byte, going on after a short write; false with errno set when the file takes no more
// (a full disk, a size limit) or the write fails.
bool WriteAll(int fd, std::string_view bytes)
{
    const char* at = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t done = ::write(fd, at, left);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (done == 0) {
            errno = ENOSPC;
            return false;
        }
        at += done;
        left -= static_cast<size_t>(done);
    }
    return true;
}

// The temporaries of the target that writers whose process has ended left behind (a run killed
// mid-write): ".<name>.<pid>.<n>.tmp".
void RemoveOrphansOf(const fs::path& file, const fs::path& folder)
{
    const std::string prefix = "." + file.filename().string() + ".";
    RemoveOrphanedTemporaries(folder, [&](const std::string& name) -> long long {
        if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 || !name.ends_with(".tmp"))
            return -1;
        const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - 4);
        const size_t dot = middle.find('.');
        if (dot == std::string::npos || DecimalId(middle.substr(dot + 1)) < 0) return -1;
        return DecimalId(middle.substr(0, dot));
    });
}

// A temporary name beside the target that nothing else uses: "<name>.<pid>.<n>.tmp", hidden.
int OpenTemporaryBeside(const fs::path& file, fs::path& temp, int access = O_WRONLY)
{
    static std::atomic<unsigned> counter{0};
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    RemoveOrphansOf(file, folder);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = folder / ("." + file.filename().string() + "." + std::to_string(::getpid()) + "." +
                         std::to_string(counter++) + ".tmp");
        const int fd = ::open(temp.c_str(), access | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

bool WriteFileAtomic(const fs::path& file, std::string_view bytes, std::string* error, bool createFolder)
{
    if (createFolder && file.has_parent_path() && !EnsureDirectory(file.parent_path(), error)) return false;
    const auto fail = [&](const std::string& what, int code) {
        if (error) *error = "cannot write " + file.string() + ": " + what + (code ? ErrnoText(code) : std::string());
        return false;
    };
    // A name that is a folder or a special file is never replaced by a regular one.
    struct stat old {};
    const bool existed = ::stat(file.c_str(), &old) == 0;
    if (existed && !S_ISREG(old.st_mode)) return fail("not a regular file", 0);

    fs::path temp;
    const int fd = OpenTemporaryBeside(file, temp);
    if (fd < 0) return fail("", errno);
    // Every byte must be on the disk before the name moves: a full disk or a size limit found only
    // when the data is flushed would otherwise leave an empty or cut file in place of the old one.
    int code = 0;
    if (!WriteAll(fd, bytes)) code = errno ? errno : EIO;
    if (!code && existed) (void)::fchmod(fd, old.st_mode & 07777);  // the old file's permissions stay
    if (!code && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) code = errno;
    if (::close(fd) != 0 && !code && errno != EINTR) code = errno;
    if (!code) {
        struct stat written {};
        if (::stat(temp.c_str(), &written) != 0) code = errno;
        else if (static_cast<uint64_t>(written.st_size) != bytes.size()) code = EIO;
    }
    if (!code && ::rename(temp.c_str(), file.c_str()) != 0) code = errno;
    if (code) {
        ::unlink(temp.c_str());
        return fail("", code);
    }
    // The new name itself is made durable with the folder.
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        (void)::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

namespace {

// The exclusive lock of the descriptor, taken at once or not at all; false with errno (EWOULDBLOCK
// when another open handle of the file holds it).
bool LockAtOnce(int fd)
{
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        if (errno != EINTR) return false;
    return true;
}

}  // namespace

int OpenLocked(const fs::path& file, int flags, unsigned mode)
{
    // A writer that held the file may move it aside or replace it before it lets go: the lock of
    // the file that no longer has the name is worth nothing, and the name is looked up again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = ::open(file.c_str(), flags | O_CLOEXEC, mode);
        if (fd < 0) return -1;
        if (!LockAtOnce(fd)) {
            const int why = errno;
            ::close(fd);
            errno = why;
            return -1;
        }
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && ::stat(file.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return fd;
        ::close(fd);
    }
    errno = EWOULDBLOCK;
    return -1;
}

int CreateLocked(const fs::path& file, std::string_view head)
{
    fs::path temp;
    const int fd = OpenTemporaryBeside(file, temp, O_RDWR);
    if (fd < 0) return -1;
    int code = 0;
    if (!LockAtOnce(fd)) code = errno;
    if (!code && !WriteAll(fd, head)) code = errno ? errno : EIO;
    std::error_code ec;
    if (!code && !RenameNoReplace(temp, file, ec)) code = ec.value() ? ec.value() : EEXIST;
    if (code) {
        ::unlink(temp.c_str());
        ::close(fd);
        errno = code;
        return -1;
    }
    return fd;
}

std::string WriteFailureCause(const std::string& error)
{
    // A failed write ends with the system's reason: "cannot write <file>: <reason>".
    const size_t lineStart = error.find_last_of('\n');
    std::string line = lineStart == std::string::npos ? error : error.substr(lineStart + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    for (const int code : {ENOSPC, EDQUOT, EFBIG}) {
        const std::string full = ErrnoText(code);
        if (line.ends_with(full)) return TranslateText("нет места на диске").toStdString();
    }
    const size_t colon = line.rfind(": ");
    return colon == std::string::npos ? line : line.substr(colon + 2);
}

std::string UnreadableFileReason(const fs::path& file)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return ErrnoText(errno);
    if (S_ISDIR(st.st_mode)) return ErrnoText(EISDIR);
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return ErrnoText(errno);
    ::close(fd);
    return {};
}

std::string ReadFailureCause(const fs::path& file)
{
    const std::string why = UnreadableFileReason(file);
    if (why == ErrnoText(EACCES) || why == ErrnoText(EPERM)) return TranslateText("нет доступа").toStdString();
    return why;
}

bool FolderTakesFiles(const fs::path& dir, std::string* error)
{
    fs::path probe;
    const int fd = OpenTemporaryBeside(dir / "write-probe", probe);
    int code = fd < 0 ? errno : 0;
    if (fd >= 0) {
        if (!WriteAll(fd, "x")) code = errno ? errno : EIO;
        else if (::fsync(fd) != 0 && errno != EINVAL) code = errno;
        ::close(fd);
        ::unlink(probe.c_str());
    }
    if (code && error) *error = "cannot write in " + dir.string() + ": " + ErrnoText(code);
    return code == 0;
}

bool RenameNoReplace(const fs::path& from, const fs::path& to, std::error_code& ec)
{
    ec.clear();
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) {
        ec.assign(errno, std::generic_category());
        return false;
    }
    // A file system without the flag: a hard link fails when the name exists, then the old name goes.
    if (link(from.c_str(), to.c_str()) != 0) {
        ec.assign(errno, std::generic_category());
        return false;
    }
    if (unlink(from.c_str()) != 0) {
        ec.assign(errno, std::generic_category());
        unlink(to.c_str());
        return false;
    }
    return true;
}

fs::path MoveAside(const fs::path& file, const std::function<fs::path(int attempt)>& nameFor)
{
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const fs::path target = nameFor(attempt);
        std::error_code ec;
        if (RenameNoReplace(file, target, ec)) return target;
        if (ec != std::errc::file_exists) return fs::path();
    }
    return fs::path();
}

fs::path KeepDamagedFile(const fs::path& file)
{
    return MoveAside(file, [&](int attempt) {
        fs::path kept = file;
        kept += attempt == 0 ? ".bad" : ".bad" + std::to_string(attempt);
        return kept;
    });
}
