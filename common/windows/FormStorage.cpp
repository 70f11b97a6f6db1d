#include "common/windows/FormStorage.h"

#include "common/Logger.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>

namespace {
fs::path g_file;
}

void SetFormStorageFile(const fs::path& file) { g_file = file; }
fs::path FormStorageFile() { return g_file; }

void RestoreFormPlacement(QWidget* window, const QString& section)
{
    if (g_file.empty() || !window) return;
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
    if (g_file.empty()) return fallback;
    QSettings ini(QString::fromStdString(PathText(g_file)), QSettings::IniFormat);
    return ini.value(section + "/" + name, fallback);
}

bool SaveFormValues(const QString& section, const std::vector<std::pair<QString, QVariant>>& values)
{
    if (g_file.empty()) return false;
    const auto fail = [](const std::string& why) {
        LogLineF(2, "SaveFormValues: cannot write %s: %s", PathText(g_file).c_str(), why.c_str());
        return false;
    };
    // The INI writer does not report a write that the disk cuts short, so it writes a copy beside the
    // file; the copy replaces the file only when it reads back with every value.
    std::string old, error;
    std::error_code ec;
    if (fs::exists(g_file, ec) && !ReadFileBytes(g_file, old, &error)) return fail(error);
    fs::path copy = g_file;
    copy += ".new";
    if (!WriteFileAtomic(copy, old, &error)) return fail(error);
    bool complete = false;
    {
        QSettings ini(QString::fromStdString(PathText(copy)), QSettings::IniFormat);
        ini.beginGroup(section);
        for (const auto& [name, value] : values) ini.setValue(name, value);
        ini.endGroup();
        ini.sync();
        // Read back from the disk under a name of its own: the INI reader keeps what it wrote for
        // the name it wrote, and would answer from there.
        std::string written;
        static int checks = 0;
        fs::path check = copy;
        check += ".check" + std::to_string(++checks);
        if (ini.status() == QSettings::NoError && ReadFileBytes(copy, written, &error) &&
            WriteFileAtomic(check, written, &error)) {
            const QSettings back(QString::fromStdString(PathText(check)), QSettings::IniFormat);
            const QStringList keys = ini.allKeys();
            complete = back.status() == QSettings::NoError && back.allKeys().size() == keys.size();
            for (const QString& key : keys) complete = complete && back.value(key) == ini.value(key);
        }
        fs::remove(check, ec);
    }
    if (!complete) {
        fs::remove(copy, ec);
        return fail("the file was not written whole");
    }
    fs::rename(copy, g_file, ec);
    if (ec) {
        fs::remove(copy, ec);
        return fail(ec.message());
    }
    return true;
}
