#include "common/Paths.h"

#include <QSaveFile>
#include <QString>
#include <mutex>
#include <system_error>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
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

bool ReadFileBytes(const fs::path& file, std::string& out, std::string* error, size_t maxBytes)
{
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) {
        if (error) *error = "cannot read " + file.string() + ": " + ec.message();
        return false;
    }
    if (size > maxBytes) {
        if (error) *error = "file too large: " + file.string();
        return false;
    }
    FILE* f = fopen(file.c_str(), "rb");
    if (!f) {
        if (error) *error = "cannot open " + file.string();
        return false;
    }
    out.resize(size);
    const size_t got = size ? fread(out.data(), 1, size, f) : 0;
    fclose(f);
    if (got != size) {
        if (error) *error = "read error on " + file.string();
        return false;
    }
    return true;
}

bool WriteFileAtomic(const fs::path& file, std::string_view bytes, std::string* error, bool createFolder)
{
    if (createFolder && file.has_parent_path() && !EnsureDirectory(file.parent_path(), error)) return false;
    QSaveFile out(QString::fromStdString(file.string()));
    if (!out.open(QIODevice::WriteOnly)) {
        if (error) *error = "cannot write " + file.string() + ": " + out.errorString().toStdString();
        return false;
    }
    if (out.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
        if (error) *error = "cannot write " + file.string() + ": " + out.errorString().toStdString();
        out.cancelWriting();
        return false;
    }
    if (!out.commit()) {
        if (error) *error = "cannot write " + file.string() + ": " + out.errorString().toStdString();
        return false;
    }
    return true;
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
