/*
 * Reads the product strings from numbered text files in the Qt resources and clears out old debug
 * logs. LoadBrandAttributes fills the shared BrandAttributes, which MakeProgramTitle then reads,
 * so it has to run first or the title lacks the product name. The log clean-up judges age by the
 * date in the file name, not by the file's own time stamp.
 */
#include "shell/ProgramInfo.h"

#include "common/Cp1251.h"
#include "common/Helpers.h"
#include "common/Numbers.h"

#include <QFile>

// Outside any namespace, as the resource system wants it.
void InitProgramResources() { Q_INIT_RESOURCE(movara); }

TBrandAttributes BrandAttributes;

namespace {

constexpr double kDebugLogDays = 5.0;
constexpr size_t kResourceStringMax = 1023;

bool IsDigits(const std::string& s, size_t from, size_t count)
{
    for (size_t i = from; i < from + count; ++i)
        if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    return true;
}

}  // namespace

bool IsDebugLogName(const std::string& name)
{
    // The shortest match is 15 characters, as in "2024-01-02_.log"; checking the size first keeps
    // the fixed positions in range.
    if (name.size() < 15 || name[4] != '-' || name[7] != '-' || name[10] != '_') return false;
    return name.compare(name.size() - 4, 4, ".log") == 0;
}

std::string LoadResourceString(int id)
{
    InitProgramResources();
    QFile file(QString(":/strings/%1.txt").arg(id));
    if (!file.open(QIODevice::ReadOnly)) return std::string();
    // A UTF-8 character takes up to four bytes, so 4 * 1023 = 4092 bytes are enough for the
    // longest string returned.
    std::string text = file.read(4 * kResourceStringMax).toStdString();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return Utf8Left(text, kResourceStringMax);
}

void LoadBrandAttributes()
{
    BrandAttributes.ProductName = LoadResourceString(100);
    BrandAttributes.ProductDescription = LoadResourceString(101);
    BrandAttributes.Requisites = LoadResourceString(102);
    BrandAttributes.UsageNotice = LoadResourceString(103);
}

std::string MakeProgramTitle() { return BrandAttributes.ProductName + " " + FileVersionText(""); }

void DeleteOldDebugLogs(const fs::path& folder, TDateTime now)
{
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!IsDebugLogName(name) || !it->is_regular_file(ec)) continue;
        int32_t year, month, day;
        TDateTime date;
        // Only decimal digits count as a date: "+202" or " 202" would convert, but name no day.
        if (!IsDigits(name, 0, 4) || !IsDigits(name, 5, 2) || !IsDigits(name, 8, 2)) continue;
        if (!TryStrToInt(name.substr(0, 4), year) || !TryStrToInt(name.substr(5, 2), month) ||
            !TryStrToInt(name.substr(8, 2), day) || !TryEncodeDate(year, month, day, date))
            continue;
        // The name's date counts from midnight: a log of 1 March stays until 6 March 00:00 and
        // goes at any later moment.
        if (now - date > kDebugLogDays) {
            std::error_code removeError;
            fs::remove(it->path(), removeError);
        }
    }
}

std::string DebugLogFileName(TDateTime start)
{
    // Semicolons part the time because Windows allows no colon in a file name.
    return "debug_logs\\" + FormatDateTime("yyyy-mm-dd_hh;nn;ss", start) + ".log";
}
