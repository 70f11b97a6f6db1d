/*
 * Serves menu commands that reach beyond the main window: the About text, the user manual and the
 * helper programs. Paths are built in the program folder and tested with IsFile before anything is
 * read, opened or started. The desktop and process calls go through the replaceable functions
 * OpenDocument and StartProgram, so the logic around them runs without a real desktop.
 */
#include "shell/MenuCommands.h"

#include "canopen/ErrorReporter.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/Md5.h"
#include "shell/ProgramInfo.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QProcess>
#include <vector>

TMenuWindows MenuWindows;

std::function<bool(const QUrl&)> OpenDocument = [](const QUrl& document) { return QDesktopServices::openUrl(document); };

std::function<bool(const QString&, const QString&)> StartProgram = [](const QString& program, const QString& folder) {
    return QProcess::startDetached(program, {}, folder);
};

namespace {

// The file is read 1 MiB at a time, so memory use does not grow with its size.
constexpr qint64 kDigestChunk = 1 << 20;
constexpr const char* kExeSuffix = ".exe";

bool IsFile(const fs::path& p)
{
    // The error_code overload makes a missing or unreachable path plain false instead of an
    // exception.
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

}  // namespace

std::string ProgramFileDigestText(const fs::path& file)
{
    if (!IsFile(file)) return std::string();  // a named pipe would keep the read waiting
    QFile in(QString::fromStdString(PathText(file)));
    if (!in.open(QIODevice::ReadOnly)) return std::string();
    MD5_CTX context;
    MD5Init(&context);
    std::vector<char> chunk(static_cast<size_t>(kDigestChunk));
    for (;;) {
        const qint64 got = in.read(chunk.data(), kDigestChunk);
        // A read error discards the partial digest, since the hash of half a file would look like
        // a valid one.
        if (got < 0) return std::string();
        if (got == 0) break;
        MD5Update(&context, chunk.data(), static_cast<uint32_t>(got));
    }
    uint8_t digest[16];
    MD5Final(digest, &context);
    return MD5DigestText(digest);
}

std::string AboutHashText(const std::string& fileName, const std::string& digest, const std::string& buildDate,
                          const std::string& buildTime)
{
    return fileName + "     MD5 hash: " + digest + "\r\nCompiled: " + buildDate + ", " + buildTime;
}

std::string ProgramAboutHashText()
{
    const fs::path exe = PathFromText(QCoreApplication::applicationFilePath().toStdString());
    // The preprocessor fixes the date and time when this source file is compiled.
    return AboutHashText(exe.filename().string(), ProgramFileDigestText(exe), __DATE__, __TIME__);
}

fs::path UserManualPath()
{
    return AppPath(BrandAttributes.ProductName + TranslateText(" руководство пользователя.pdf").toStdString());
}

bool OpenUserManual()
{
    const fs::path manual = UserManualPath();
    if (!IsFile(manual)) {
        LogLine(4, "OpenUserManual: no manual " + PathText(manual));
        return false;
    }
    if (OpenDocument(QUrl::fromLocalFile(QString::fromStdString(PathText(manual))))) return true;
    LogLine(2, "OpenUserManual: the desktop did not open " + PathText(manual));
    return false;
}

bool LaunchHelperProgram(const std::string& fileName)
{
    std::vector<std::string> names;
    const size_t suffix = std::char_traits<char>::length(kExeSuffix);
    // "Tool.exe" gives the candidates "Tool" and "Tool.exe". The size test keeps a bare ".exe"
    // from yielding an empty name, and the comparison is case-sensitive, so "Tool.EXE" is tried
    // only as given.
    if (fileName.size() > suffix && fileName.compare(fileName.size() - suffix, suffix, kExeSuffix) == 0)
        names.push_back(fileName.substr(0, fileName.size() - suffix));
    names.push_back(fileName);
    for (const std::string& name : names) {
        const fs::path program = AppPath(name);
        if (!IsFile(program)) continue;
        LogLine(4, "LaunchHelperProgram: " + PathText(program));
        if (StartProgram(QString::fromStdString(PathText(program)), QString::fromStdString(PathText(ExeDir()))))
            return true;
        // The first candidate that exists decides: when it fails to start, the next name is not
        // tried, and the user gets one message for the command.
        ReportError(TranslateText("Не удалось запустить вспомогательную программу '").toStdString() + fileName + "'",
                    true);
        return false;
    }
    ReportError(TranslateText("Не найдена вспомогательная программа '").toStdString() + fileName + "'", true);
    return false;
}
