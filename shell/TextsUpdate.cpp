#include "shell/TextsUpdate.h"

#include "canopen/DeviceList.h"
#include "canopen/ErrorReporter.h"
#include "canopen/NetworkCore.h"
#include "canopen/TextBase.h"
#include "common/Dialogs.h"
#include "common/Helpers.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/Paths.h"
#include "common/UnitSettings.h"
#include "common/xmlParser.h"

#include <QDir>
#include <QCursor>
#include <QGuiApplication>
#include <QTemporaryFile>
#include <QUrl>

#include <cctype>
#include <charconv>
#include <cmath>

std::string TextsUpdateFileName;
std::string TextsUpdateContent;
TDateTime TextsUpdateCreationTime = 0;
std::string TextsUpdateError;
TextsUpdateLimits TextsUpdateNetLimits;

namespace {

// A body this short cannot be a text base; it is refused without being read.
constexpr size_t kMinContentBytes = 501;

// The "%s" of a translated format replaced by the arguments, in order.
std::string Fill(const QString& format, std::initializer_list<std::string_view> arguments)
{
    std::string text = format.toStdString();
    size_t from = 0;
    for (const std::string_view argument : arguments) {
        const size_t at = text.find("%s", from);
        if (at == std::string::npos) break;
        text.replace(at, 2, argument);
        from = at + argument.size();
    }
    return text;
}

std::string Fill(const QString& format, std::string_view argument)
{
    const std::initializer_list<std::string_view> one{argument};
    return Fill(format, one);
}

std::string InvalidNameText(std::string_view name)
{
    return Fill(TranslateText("Недопустимое имя файла текстов: %s"), name);
}

std::string NotTextBaseText(std::string_view reason)
{
    return Fill(TranslateText("Загруженный файл не является файлом текстов: %s"), reason);
}

// A message of the XML library without its first line, which names our scratch file.
std::string ParserReason(std::string error)
{
    if (error.starts_with("XML Parsing error inside file")) {
        const size_t eol = error.find('\n');
        error = eol == std::string::npos ? std::string() : error.substr(eol + 1);
    }
    for (char& c : error)
        if (c == '\n' || c == '\r') c = ' ';
    while (!error.empty() && error.back() == ' ') error.pop_back();
    return error;
}

// Reads the bytes the way the program reads its text bases; false with the reason when they are
// not one (not XML, another document, no texts and no enumerations).
bool ReadsAsTextBase(const std::string& content, std::string& reason)
{
    QTemporaryFile scratch(QDir::tempPath() + QStringLiteral("/movara-texts-XXXXXX.xml"));
    if (!scratch.open() || scratch.write(content.data(), static_cast<qint64>(content.size())) !=
                               static_cast<qint64>(content.size()) ||
        !scratch.flush()) {
        reason = scratch.errorString().toStdString();
        return false;
    }
    TTextSetDimContainer base;
    std::string error;
    if (!ReadTextBaseFile(PathFromText(scratch.fileName().toStdString()), base, &error)) {
        reason = ParserReason(error);
        return false;
    }
    if (base.texts.empty() && base.sets.empty()) {
        reason = TranslateText("в файле нет ни текстов, ни перечислений").toStdString();
        return false;
    }
    return true;
}

// The first CreationDateTime="..." of the raw content, 0 when absent or unreadable.
TDateTime ContentCreationTime(const std::string& content)
{
    static const std::string kTag = "CreationDateTime=\"";
    const size_t at = content.find(kTag);
    if (at == std::string::npos) return 0;
    const std::string tail = content.substr(at + kTag.size(), 30);
    const size_t quote = tail.find('"');
    return quote == std::string::npos ? 0 : ParseDateTimeText(tail.substr(0, quote), 0);
}

std::string CreationTimeText(TDateTime t)
{
    return t == 0 ? TranslateText("неизвестна").toStdString() : FormatDateTimeText(t);
}

std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The host to check and the port of the address: only for "http://" followed by a host and a "/".
bool HostToCheck(const std::string& address, QString& host, uint16_t& port)
{
    const size_t scheme = Lower(address).find("http://");
    if (scheme == std::string::npos) return false;
    const std::string rest = address.substr(scheme + 7);
    const size_t slash = rest.find('/');
    if (slash == std::string::npos || slash == 0) return false;
    // The authority may carry a port (and, oddly, a user); the echo wants the bare host.
    const QUrl authority(QStringLiteral("http://") + QString::fromStdString(rest.substr(0, slash)));
    host = authority.host();
    port = static_cast<uint16_t>(authority.port(80));
    return !host.isEmpty();
}

void ReportHttpFailure(const HttpGetResult& got)
{
    switch (got.failure) {
    case HttpGetResult::Failure::Http:
        TextsUpdateError = Fill(TranslateText("Ошибка HTTP: %s"), got.message.toStdString());
        break;
    default: TextsUpdateError = got.message.toStdString(); break;
    }
}

// Texts changed under a loaded base: read it again, then have the core rebuild the current node's
// dictionary with them, but only when a node is current and the core is idle.
void ReloadUpdatedBase(uint32_t key)
{
    if (!FindTextBase(key)) return;
    if (!ReloadTextBase(key)) return;  // reported by the loader
    if (CurrentNode.load() < 0) return;
    if (!RequestCoreState(STATE_LOAD_OD))
        LogLine(4, "TextsUpdate: the core is busy; the current node's dictionary keeps its old texts");
}

// One run at a time: the waits of a run let timers (and so another start) run meanwhile.
class RunGuard {
public:
    RunGuard() : taken_(!running_) { running_ = true; }
    ~RunGuard()
    {
        if (taken_) running_ = false;
    }
    bool Taken() const { return taken_; }

private:
    static inline bool running_ = false;
    bool taken_;
};

// The wait cursor while the menu command waits on the network.
class WaitCursor {
public:
    WaitCursor() : shown_(qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr)
    {
        if (shown_) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~WaitCursor()
    {
        if (shown_) QGuiApplication::restoreOverrideCursor();
    }

private:
    bool shown_;
};

}  // namespace

bool IsTextBaseFileName(std::string_view name)
{
    const std::string n = Lower(name);
    if (n == "cotextbase.xml") return true;
    static constexpr std::string_view kPrefix = "cotextbase_", kSuffix = ".xml";
    if (n.size() != kPrefix.size() + 8 + kSuffix.size() || !n.starts_with(kPrefix) || !n.ends_with(kSuffix))
        return false;
    for (size_t i = kPrefix.size(); i < kPrefix.size() + 8; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(n[i]))) return false;
    return true;
}

uint32_t TextBaseKeyOfFileName(const std::string& name)
{
    const size_t underscore = name.rfind('_');
    if (underscore == std::string::npos) return 0;
    const std::string_view tail = std::string_view(name).substr(underscore + 1);
    if (tail.size() != 12) return 0;
    uint32_t key = 0;
    const auto [end, ec] = std::from_chars(tail.data(), tail.data() + 8, key, 16);
    return ec == std::errc() && end == tail.data() + 8 ? key : 0;
}

void ResetTextsUpdate()
{
    TextsUpdateFileName.clear();
    TextsUpdateContent.clear();
    TextsUpdateError.clear();
    TextsUpdateCreationTime = 0;
}

bool DownloadTexts(const std::string& address)
{
    if (address.empty()) {
        TextsUpdateError = TranslateText("В настройках не задан URL для обновления текстов").toStdString();
        return false;
    }
    ResetTextsUpdate();

    // The name decides which local file is replaced; the server never gets to choose it. It is the
    // last part of the address's path (a query or fragment names nothing). An address whose path
    // ends in "/" names no file: it is fetched, and refused when saved.
    const bool hasPath = address.find('/') != std::string::npos;
    const std::string name =
        hasPath ? QUrl(QString::fromStdString(address)).fileName(QUrl::FullyDecoded).toStdString() : address;
    if (!hasPath || (!name.empty() && !IsTextBaseFileName(name))) {
        TextsUpdateError = InvalidNameText(name);
        return false;
    }

    QString host;
    uint16_t port = 80;
    if (HostToCheck(address, host, port)) {
        QString how;
        const bool reachable = HostReachable(host, port, TextsUpdateNetLimits.reach, &how);
        LogLine(5, "TextsUpdate: " + how.toStdString());
        if (!reachable) {
            TextsUpdateError = Fill(TranslateText("Хост недоступен: %s"), host.toStdString());
            return false;
        }
    }

    const HttpGetResult got = HttpGet(QUrl(QString::fromStdString(address)), TextsUpdateNetLimits.http);
    if (got.failure != HttpGetResult::Failure::None) {
        ReportHttpFailure(got);
        return false;
    }
    TextsUpdateContent.assign(got.body.constData(), static_cast<size_t>(got.body.size()));
    if (TextsUpdateContent.size() < kMinContentBytes) {
        TextsUpdateError = Fill(TranslateText("Загруженный файл слишком короткий: %s байт"),
                                std::to_string(TextsUpdateContent.size()));
        TextsUpdateContent.clear();
        return false;
    }
    std::string reason;
    if (!ReadsAsTextBase(TextsUpdateContent, reason)) {
        TextsUpdateError = NotTextBaseText(reason);
        TextsUpdateContent.clear();
        return false;
    }
    TextsUpdateCreationTime = ContentCreationTime(TextsUpdateContent);
    TextsUpdateFileName = name;
    return true;
}

bool SaveDownloadedTexts()
{
    TextsUpdateError.clear();
    if (TextsUpdateContent.empty() || TextsUpdateFileName.empty()) {
        TextsUpdateError = TranslateText("Не удалось обновить файл текстов: обновление не загружено").toStdString();
        return false;
    }
    const QString failed = TranslateText("Не удалось обновить файл текстов: %s");
    // The state is process-wide: whatever put it there, only a text base under a text-base name
    // may replace a file of the program folder.
    if (!IsTextBaseFileName(TextsUpdateFileName)) {
        TextsUpdateError = Fill(failed, InvalidNameText(TextsUpdateFileName));
        return false;
    }
    std::string reason;
    if (!ReadsAsTextBase(TextsUpdateContent, reason)) {
        TextsUpdateError = Fill(failed, NotTextBaseText(reason));
        return false;
    }
    std::string error;
    if (!WriteFileAtomic(AppPath(TextsUpdateFileName), TextsUpdateContent, &error))
        TextsUpdateError = Fill(failed, error);
    return TextsUpdateError.empty();
}

TDateTime ReadLocalTextsCreationTime()
{
    if (TextsUpdateFileName.empty()) return 0;
    TextsUpdateError.clear();
    const QString failed = TranslateText("Время создания текстов %s не определено: %s");
    if (!IsTextBaseFileName(TextsUpdateFileName)) {
        TextsUpdateError = Fill(failed, {TextsUpdateFileName, InvalidNameText(TextsUpdateFileName)});
        return 0;
    }
    try {
        const XMLNode root = LoadXmlFile(AppPath(TextsUpdateFileName));
        if (root.isNull()) return 0;
        const std::string created = root.attributeText("CreationDateTime");
        if (created.empty()) throw std::runtime_error(TranslateText("Отсутствует атрибут <root CreationDateTime>").toStdString());
        const TDateTime time = ParseDateTimeText(created, 0);
        // A file dated after today (a wrong clock where it was made) would turn every later update
        // away: its date is not known.
        if (time > std::trunc(Now()) + 2) {
            LogLine(3, "ReadLocalTextsCreationTime: " + TextsUpdateFileName + " is dated in the future (" + created +
                           "); its date is taken as unknown");
            return 0;
        }
        return time;
    } catch (const std::exception& e) {
        TextsUpdateError = Fill(failed, {TextsUpdateFileName, ParserReason(e.what())});
        return 0;
    }
}

void UpdateTextsClick(QWidget* parent)
{
    const RunGuard guard;
    if (!guard.Taken()) return;
    ProgramSettings.TimeOfLastCheckForTextsUpdate = Now();
    bool downloaded;
    {
        const WaitCursor cursor;
        downloaded = DownloadTexts(ProgramSettings.TextsUpdateURL);
    }
    if (!downloaded) {
        MessageBox(QS(TextsUpdateError), TranslateText("Обновление текстов загрузить не удалось"), MsgButtons::Ok,
                   MsgIcon::Error, parent);
        ResetTextsUpdate();
        return;
    }

    // Compared with the file that is about to be replaced.
    const TDateTime local = ReadLocalTextsCreationTime();
    TextsUpdateError.clear();
    if (local != 0 && TextsUpdateCreationTime < local) {
        const std::string question =
            Fill(TranslateText("Тексты на сервере более старые (%s),\r\nчем в локальном файле (%s)\r\n\r\n"
                               "                      Всё равно обновить?"),
                 {FormatDateTimeText(TextsUpdateCreationTime), FormatDateTimeText(local)});
        if (MessageBox(QS(question), TranslateText("Внимание!"), MsgButtons::YesNo, MsgIcon::Warning, parent) !=
            MsgResult::Yes) {
            ResetTextsUpdate();
            return;
        }
    }

    if (!SaveDownloadedTexts()) {
        MessageBox(QS(TextsUpdateError), TranslateText("Файл текстов обновить не удалось"), MsgButtons::Ok,
                   MsgIcon::Error, parent);
        ResetTextsUpdate();
        return;
    }
    ReloadUpdatedBase(TextBaseKeyOfFileName(TextsUpdateFileName));
    MessageBox(TranslateText("Дата создания текстов: ") + QS(CreationTimeText(TextsUpdateCreationTime)),
               TranslateText("Файл текстов успешно обновлён"), MsgButtons::Ok, MsgIcon::None, parent);
    ResetTextsUpdate();
}

bool TextsUpdateDue(int period, TDateTime lastCheck, TDateTime now)
{
    const double days = std::trunc(now) - std::trunc(lastCheck);
    switch (period) {
    case 1: return days >= 1;
    case 2: return days >= 7;
    case 3: return days >= 30;
    case 4: return true;
    default: return false;
    }
}

bool CheckTextsUpdateAtStartUp()
{
    const TDateTime now = Now();
    if (!TextsUpdateDue(ProgramSettings.TextsUpdatePeriod, ProgramSettings.TimeOfLastCheckForTextsUpdate, now))
        return false;
    const RunGuard guard;
    if (!guard.Taken()) return false;
    ProgramSettings.TimeOfLastCheckForTextsUpdate = now;
    LogLine(4, TranslateText("Проверяем обновление файла текстов...").toStdString());

    if (!DownloadTexts(ProgramSettings.TextsUpdateURL)) {
        ReportError(TextsUpdateError, true);
        ResetTextsUpdate();
        return true;
    }
    const TDateTime local = ReadLocalTextsCreationTime();
    if (TextsUpdateCreationTime == 0 || TextsUpdateCreationTime > local) {
        if (SaveDownloadedTexts()) {
            LogLine(4, TranslateText("Файл текстов успешно обновлён текстами от ").toStdString() +
                           CreationTimeText(TextsUpdateCreationTime));
            // A base read before the check (none, as the core starts) would keep the old texts.
            ReloadUpdatedBase(TextBaseKeyOfFileName(TextsUpdateFileName));
        } else {
            ReportError(TextsUpdateError, true);
        }
    } else {
        LogLine(4, TranslateText("Обновление файла текстов не требуется").toStdString());
    }
    ResetTextsUpdate();
    return true;
}
