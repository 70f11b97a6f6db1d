#include "common/windows/FormStorage.h"

#include "common/Logger.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>

namespace {

fs::path g_file;
// A placement file holds a few lines a window; one larger than this is no such file, and reading
// it would only cost the start-up its time and memory.
constexpr std::uintmax_t kMaxFileBytes = 1u << 20;

// Why the file that is there cannot be a placement file: larger than one can be, or no regular file
// at all (a named pipe would keep the INI reader waiting for a writer). Empty when it may be read.
std::string Unreadable()
{
    std::error_code ec;
    if (!IsRegularFileOrMissing(g_file)) return "it is not a regular file";
    const std::uintmax_t bytes = fs::file_size(g_file, ec);
    if (!ec && bytes > kMaxFileBytes) return "it is too large to be read (" + std::to_string(bytes) + " bytes)";
    return std::string();
}

}  // namespace

void SetFormStorageFile(const fs::path& file) { g_file = file; }
fs::path FormStorageFile() { return g_file; }

void RestoreFormPlacement(QWidget* window, const QString& section)
{
    if (g_file.empty() || !window || !Unreadable().empty()) return;
    QSettings ini(QString::fromStdString(PathText(g_file)), QSettings::IniFormat);
    ini.beginGroup(section);
    const int width = ini.value("Width", 0).toInt();
    const int height = ini.value("Height", 0).toInt();
    if (width <= 0 || height <= 0) return;
    QRect rect(ini.value("Left", 0).toInt(), ini.value("Top", 0).toInt(), width, height);
    // A placement from a screen that is gone comes back on the primary screen.
    const QScreen* screen = QGuiApplication::screenAt(rect.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        rect.setSize(rect.size().boundedTo(area.size()));
        if (!area.contains(rect.center())) rect.moveCenter(area.center());
    }
    window->setGeometry(rect);
    if (ini.value("State", 0).toInt() == 2) window->setWindowState(window->windowState() | Qt::WindowMaximized);
}

bool SaveFormPlacement(const QWidget* window, const QString& section)
{
    if (!window) return false;
    const QRect rect = window->normalGeometry().isValid() ? window->normalGeometry() : window->geometry();
    return SaveFormValues(section, {{"Left", rect.left()},
                                    {"Top", rect.top()},
                                    {"Width", rect.width()},
                                    {"Height", rect.height()},
                                    {"State", window->isMaximized() ? 2 : 0}});
}

QVariant ReadFormValue(const QString& section, const QString& name, const QVariant& fallback)
{
    if (g_file.empty() || !Unreadable().empty()) return fallback;
    QSettings ini(QString::fromStdString(PathText(g_file)), QSettings::IniFormat);
    return ini.value(section + "/" + name, fallback);
}

namespace {

// A copy that did not read back with every value, for no reason the system gave.
const char* const kNotWhole = "the file was not written whole";

// Writes `old` with the values set into `copy` and reads it back from the disk: true when every
// value of the file came back. `error` tells why not, when it is known.
bool WriteAndCheck(const fs::path& copy, const std::string& old, const QString& section,
                   const std::vector<std::pair<QString, QVariant>>& values, std::string& error, bool* diskFailed = nullptr)
{
    // Whether the disk refused a write or a read (else what did not come back is the content's fault).
    bool refused = true;
    bool complete = false;
    std::error_code ec;
    static int checks = 0;
    fs::path check = copy;
    check += ".check" + std::to_string(++checks);
    if (WriteFileAtomic(copy, old, &error)) {
        error = kNotWhole;
        QSettings ini(QString::fromStdString(PathText(copy)), QSettings::IniFormat);
        if (!values.empty()) {
            ini.beginGroup(section);
            for (const auto& [name, value] : values) ini.setValue(name, value);
            ini.endGroup();
        }
        ini.sync();
        // Read back from the disk under a name of its own: the INI reader keeps what it wrote for
        // the name it wrote, and would answer from there.
        std::string written;
        if (ini.status() != QSettings::AccessError && ReadFileBytes(copy, written, &error) &&
            WriteFileAtomic(check, written, &error)) {
            refused = false;
            error = kNotWhole;
            const QSettings back(QString::fromStdString(PathText(check)), QSettings::IniFormat);
            const QStringList keys = ini.allKeys();
            complete = ini.status() == QSettings::NoError && back.status() == QSettings::NoError &&
                       back.allKeys().size() == keys.size();
            for (const QString& key : keys) complete = complete && back.value(key) == ini.value(key);
        }
    }
    fs::remove(check, ec);
    if (diskFailed) *diskFailed = refused;
    return complete;
}

// True when the bytes read as an INI file that keeps what it holds: no NUL byte, no format error
// of the INI reader, and the file written again reads back the same (a copy the disk refuses
// proves nothing against the file).
bool ReadsAsIni(const fs::path& copy, const std::string& bytes)
{
    if (bytes.find('\0') != std::string::npos) return false;
    std::string error;
    std::error_code ec;
    bool diskFailed = false;
    const bool reads = WriteAndCheck(copy, bytes, QString(), {}, error, &diskFailed);
    fs::remove(copy, ec);
    return reads || diskFailed;
}

// The INI writer says nothing of a write the disk refused. After a copy that did not come back
// whole: the error of a file of `bytes` bytes written beside `copy`, when the disk does not take
// it either (its cause is the copy's); empty when it does.
std::string RefusedRoom(const fs::path& copy, size_t bytes)
{
    fs::path probe = copy;
    probe += ".room";
    std::string error;
    if (!WriteFileAtomic(probe, std::string(bytes, ' '), &error)) return error;
    std::error_code ec;
    fs::remove(probe, ec);
    return {};
}

// Moves a damaged file aside under a name of its own ("FormStorage.ini.damaged", then
// ".damaged1", ...), never over an earlier one.
bool KeepAside(const fs::path& file, fs::path& aside)
{
    aside = MoveAside(file, [&](int n) {
        fs::path name = file;
        name += n == 0 ? std::string(".damaged") : ".damaged" + std::to_string(n);
        return name;
    });
    return !aside.empty();
}

}  // namespace

bool SaveFormValues(const QString& section, const std::vector<std::pair<QString, QVariant>>& values,
                    std::string* cause)
{
    if (g_file.empty()) return false;
    // Said as the parameter-set saves say it; the whole error goes to the log as well.
    const auto fail = [cause](const std::string& error) {
        const std::string why = WriteFailureCause(error);
        if (cause) *cause = why;
        LogLineF(2, "SaveFormValues: cannot write %s: %s", PathText(g_file).c_str(), why.c_str());
        if (why != error) LogLineF(4, "SaveFormValues: %s", error.c_str());
        return false;
    };
    // The INI writer does not report a write that the disk cuts short, so it writes a copy beside the
    // file; the copy replaces the file only when it reads back with every value.
    std::string old, error;
    std::error_code ec;
    fs::path copy = g_file;
    copy += ".new";
    // A file too large to be one, or no file at all, would refuse every later save as well: it is
    // kept aside.
    if (const std::string why = Unreadable(); !why.empty()) {
        fs::path aside;
        if (!KeepAside(g_file, aside)) return fail(why + " and cannot be moved aside");
        LogLineF(2, "SaveFormValues: %s: %s; kept as %s, a new one is started", PathText(g_file).c_str(), why.c_str(),
                 PathText(aside).c_str());
    } else if (fs::exists(g_file, ec) && !ReadFileBytes(g_file, old, &error, kMaxFileBytes)) {
        return fail(error);
    }
    // A file that does not read as an INI file (a torn write, foreign bytes) would refuse every
    // later save: it is kept aside and a fresh one started.
    if (!old.empty() && !ReadsAsIni(copy, old)) {
        fs::path aside;
        if (!KeepAside(g_file, aside)) return fail("the file does not read as an INI file and cannot be moved aside");
        LogLineF(2, "SaveFormValues: %s does not read as an INI file; kept as %s, a new one is started",
                 PathText(g_file).c_str(), PathText(aside).c_str());
        old.clear();
    }
    if (!WriteAndCheck(copy, old, section, values, error)) {
        fs::remove(copy, ec);
        if (error == kNotWhole) {
            // At least the file as it was and the lines of the values.
            size_t bytes = old.size() + static_cast<size_t>(section.toUtf8().size()) + 3;
            for (const auto& [name, value] : values)
                bytes += static_cast<size_t>(name.toUtf8().size() + value.toString().toUtf8().size()) + 2;
            if (std::string refused = RefusedRoom(copy, bytes); !refused.empty()) error = std::move(refused);
        }
        return fail(error);
    }
    fs::rename(copy, g_file, ec);
    if (ec) {
        const std::string why = "cannot replace " + PathText(g_file) + ": " + ec.message();
        fs::remove(copy, ec);
        return fail(why);
    }
    return true;
}
