/*
 * Turns a linker output file into sections by running an outside converter on a private copy and
 * parsing the HEX it writes. LoadFirmwareImage makes one Loader per request; Run goes through
 * plan, copy, tool search, conversion, checks and parsing in that order and leaves at the first
 * failure. What the user should see gathers in result_ on the way, so a failed load still carries
 * its lines or box. PlanConversion decides tool, options, file names and addressing from the
 * processor type, and the later steps follow that plan.
 */
#include "firmware/ImageLoader.h"

#include "common/Cp1251.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/Numbers.h"
#include "common/Paths.h"
#include "firmware/FirmwareFolders.h"
#include "firmware/IntelHex.h"

#include <QDateTime>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

constexpr const char* kToolsFolder = "TI_utils";
constexpr const char* kVerifyScript = "VerifyOUT_TMS28.sh";
constexpr const char* kVerifyReport = "VerifyResult.tmp";
constexpr size_t kMaxHexBytes = 128u * 1024u * 1024u;
constexpr size_t kStderrTail = 400;

// The outcome of one tool run. exitCode and crashed mean something only when started is set and
// timedOut is not; a killed run keeps their defaults.
struct ToolRun {
    bool started = false;
    bool timedOut = false;
    bool crashed = false;
    int exitCode = 0;
    std::string stderrTail;
};

// Blocks until the tool ends or is killed. The limit applies separately to the start and to the
// finish, and a kill may add 2 seconds, so 20000 ms can take up to about 42 seconds.
ToolRun RunTool(const QString& program, const QStringList& args, const QString& workDir, int timeoutMs)
{
    ToolRun run;
    QProcess process;
    process.setWorkingDirectory(workDir);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // With the null device as input, a tool that asks a question reads end of file instead of
    // waiting out the time limit.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, args);
    if (!process.waitForStarted(timeoutMs)) return run;
    run.started = true;
    if (!process.waitForFinished(timeoutMs)) {
        run.timedOut = true;
        process.kill();
        process.waitForFinished(2000);
    } else {
        run.crashed = process.exitStatus() != QProcess::NormalExit;
        run.exitCode = process.exitCode();
    }
    const QByteArray err = process.readAllStandardError();
    run.stderrTail = err.right(static_cast<qsizetype>(kStderrTail)).toStdString();
    return run;
}

QStringList ToQt(const std::vector<std::string>& items)
{
    QStringList out;
    for (const auto& s : items) out << QString::fromStdString(s);
    return out;
}

// Carries one load from request to result. It is good for a single Run, because the result is
// moved out at the end; it holds the request by reference, so the request must outlive it.
class Loader {
public:
    explicit Loader(const ImageLoadRequest& r) : request_(r) {}

    ImageLoadResult Run();

private:
    void Line(const std::string& text) { result_.lines.push_back(text); }
    // The generator's loads write nothing to the log here; their messages travel in the result
    // alone.
    void Log(int level, const std::string& text)
    {
        if (request_.use == ImageLoadFor::Programmer) LogLine(level, text);
    }
    // result_ is moved from here on, so the caller must return this value at once and add nothing
    // afterwards; the same holds for Fail.
    ImageLoadResult Box(const std::string& text)
    {
        result_.box = text;
        return std::move(result_);
    }
    ImageLoadResult Fail() { return std::move(result_); }
    // Runs the program; false (with the lines said) when it did not end by itself in time.
    bool RunAndReport(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
                      ToolRun& run);
    bool CheckVerifyReport(const fs::path& report);

    const ImageLoadRequest& request_;
    ImageLoadResult result_;
};

// A true result says only that the tool ended by itself; Run tests the exit code later, after any
// verification report has been read.
bool Loader::RunAndReport(const std::string& program, const std::vector<std::string>& args,
                          const std::string& workDir, ToolRun& run)
{
    Line(TranslateText("Ожидаю конвертации...").toStdString());
    run = RunTool(QString::fromStdString(program), ToQt(args), QString::fromStdString(workDir), request_.timeoutMs);
    if (!run.started) {
        Line(TranslateText("Ошибка. Не могу запустить утилиту конвертации: ").toStdString() + program);
        Log(2, FormatC("Unable to start the converter '%s'", std::string(program).c_str()));
        return false;
    }
    if (run.timedOut) {
        Line(TranslateText("Ошибка. Утилита конвертации не завершила работу вовремя: ").toStdString() + program);
        Log(2, FormatC("The converter did not finish in time: %s", std::string(program).c_str()) + " " + run.stderrTail);
        return false;
    }
    if (run.crashed) {
        Line(TranslateText("Ошибка. Утилита конвертации завершилась аварийно: ").toStdString() + program);
        Log(2, FormatC("The converter crashed: %s", std::string(program).c_str()) + " " + run.stderrTail);
        return false;
    }
    return true;
}

// Judges the verification by the report file: missing or unreadable is a failure, empty is a pass,
// and text is the list of complaints shown to the user.
bool Loader::CheckVerifyReport(const fs::path& report)
{
    const std::string path = PathText(report);
    std::error_code ec;
    if (!fs::exists(report, ec)) {
        Line(TranslateText("Ошибка. Файл с отчетом о верификации прошивки не создан '").toStdString() + path + "'");
        Log(2, FormatC("Unable to create verification report file '%s'", std::string(path).c_str()));
        return false;
    }
    std::string text;
    if (!ReadFileBytes(report, text, nullptr, 1024 * 1024)) {
        Line(TranslateText("Ошибка. Не могу открыть файл '").toStdString() + path + "'");
        Log(2, FormatC("Error opening file '%s'", std::string(path).c_str()));
        return false;
    }
    if (text.empty()) return true;
    text = Utf8OrCp1251ToUtf8(text);
    Line("");
    Line(TranslateText("Ошибка! Выбранный пользователем файл прошивки не прошел верификацию:").toStdString());
    size_t pos = 0;
    // Splits the report into lines, dropping a CR before each line end. Blank lines inside are
    // kept, but the empty piece after a final line end is not: "a\n\nb\n" gives "a", "" and "b".
    while (pos <= text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!(eol == text.size() && line.empty())) Line(line);
        pos = eol + 1;
    }
    Line(request_.use == ImageLoadFor::Programmer ? TranslateText("Прошивка выбранного файла невозможна.").toStdString()
                                                  : TranslateText("Генерация С-файла невозможна.").toStdString());
    // A report naming tmp.i10 is taken to mean a second output beside tmp.i00, and Run reads only
    // one output file.
    if (text.find("tmp.i10") != std::string::npos) {
        result_.box = FormatTranslated("Утилита конвертации вернула более 1 файла (такая функциональность \nв "
                                       "данный момент не поддерживается программой %s)\nОбратитесь к разработчику "
                                       "%s за более подробной информацией",
                                       request_.productName.c_str(), request_.productName.c_str());
        result_.boxIsError = false;
    }
    Log(2, FormatC("Firmware file didn't pass verification: %s", std::string(text).c_str()));
    return false;
}

ImageLoadResult Loader::Run()
{
    // Done before the steps that can fail, so the folder is remembered even when this file does
    // not load.
    if (request_.rememberFolderKey) RememberFirmwareFolder(*request_.rememberFolderKey, request_.path);

    const ConverterPlan plan = PlanConversion(request_.typeIndex, request_.use, request_.osProductName);
    if (!plan.supported) {
        Log(2, FormatC("This type of processors is not supported: %s", std::string(request_.typeName).c_str()));
        return Box(TranslateText("Данный тип процессора не поддерживается: ").toStdString() + request_.typeName);
    }

    // QTemporaryDir removes the folder when Run returns, so the HEX has to be in memory by then.
    QTemporaryDir temp;
    if (!temp.isValid()) {
        Log(2, "Error getting path to temporary directory: " + temp.errorString().toStdString());
        return Box("Error: " + temp.errorString().toStdString());
    }
    const fs::path folder = PathFromText(temp.path().toStdString());
    const fs::path copy = folder / plan.copyName;
    fs::path output = copy;
    output.replace_extension(plan.outputExt);

    Line(TranslateText("Копирую файл в ").toStdString() + PathText(copy));
    std::error_code ec;
    fs::copy_file(PathFromText(request_.path), copy, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        Log(2, FormatC("Unable copy firmware file to temporary directory: %s", PathText(copy).c_str()));
        return Box(TranslateText("Не могу скопировать файл во временную папку: ").toStdString() + PathText(copy));
    }
    // A leftover output would pass for the new one if the converter wrote nothing.
    if (fs::exists(output, ec) && !fs::remove(output, ec)) {
        Line(TranslateText("Ошибка. Не могу удалить старый файл '").toStdString() + PathText(output) + "'");
        Log(2, FormatC("Unable to delete the old output file '%s'", PathText(output).c_str()));
        return Fail();
    }

    std::string shown;
    const std::optional<std::string> tool = FindConverterTool(plan.tool, &shown);
    if (!tool) {
        Line(TranslateText("Не найдена утилита конвертации: ").toStdString() + shown);
        Log(2, FormatC("Converter not found: %s", std::string(shown).c_str()));
        return Fail();
    }
    const std::vector<std::string> args = ConverterArguments(plan, PathText(copy), PathText(output));
    if (plan.verify) {
        std::string shownArgs;
        // args holds the copy, the options, then "-o" and the output; the loop picks out just the
        // options. Writing i + 2 avoids the unsigned wraparound that size() - 2 could have.
        for (size_t i = 1; i + 2 < args.size(); ++i) shownArgs += " " + args[i];
        Line(TranslateText("Запускаю конвертор с параметрами ").toStdString() + PathText(copy) + shownArgs + " -o " +
             PathText(output));
    }

    const fs::path tools = AppPath(kToolsFolder);
    const fs::path script = tools / kVerifyScript;
    ToolRun run;
    // Without the script file the converter is run directly and no report is looked at.
    if (plan.verify && fs::is_regular_file(script, ec)) {
        const fs::path report = tools / kVerifyReport;
        // The report has a fixed name in the tools folder and outlives a run. An old empty one
        // would read as a pass, so it has to go before the script starts.
        if (fs::exists(report, ec) && !fs::remove(report, ec)) {
            Line(TranslateText("Ошибка. Не могу удалить старый файл с отчетом о верификации '").toStdString() + PathText(report) +
                 "'");
            Log(2, FormatC("Unable to delete the old verification report '%s'", PathText(report).c_str()));
            return Fail();
        }
        // The script receives the converter's path first and then its arguments unchanged; it runs
        // in the tools folder, where the report is expected.
        std::vector<std::string> scriptArgs{PathText(script), *tool};
        scriptArgs.insert(scriptArgs.end(), args.begin(), args.end());
        if (!RunAndReport("/bin/sh", scriptArgs, PathText(tools), run)) return Fail();
        // Comes before the exit code test, so that a rejected firmware is explained by the
        // report's own lines and not just by a number.
        if (!CheckVerifyReport(report)) return Fail();
    } else {
        if (!RunAndReport(*tool, args, PathText(folder), run)) return Fail();
    }
    if (run.exitCode != 0) {
        Line(TranslateText("Ошибка. Утилита конвертации завершилась с кодом ").toStdString() + std::to_string(run.exitCode));
        Log(2, "The converter exited with code " + std::to_string(run.exitCode) + ": " + run.stderrTail);
        return Fail();
    }

    std::string hex;
    if (!fs::is_regular_file(output, ec) || !ReadFileBytes(output, hex, nullptr, kMaxHexBytes)) {
        Line(TranslateText("Ошибка. Не могу открыть файл '").toStdString() + PathText(output) + "'");
        Log(2, FormatC("Error opening file '%s'", PathText(output).c_str()));
        return Fail();
    }

    // Taken from the user's file, since the copy's time may be that of the copying. The format is
    // the one FileAgeSeconds reads.
    const QDateTime modified = QFileInfo(QString::fromStdString(request_.path)).lastModified();
    result_.fileTime = modified.toString("yyyy-MM-dd hh:mm:ss").toStdString();

    result_.imageCleared = true;
    // Must be set before the parse: ReadIntelHex takes both the addressing and the byte order from
    // it.
    result_.sections.UnitsPerWord = plan.units;
    HexReadError error;
    if (!ReadIntelHex(hex, result_.sections, error)) {
        Line(error.line);
        Log(2, error.log);
        return Fail();
    }
    result_.ok = true;
    result_.sections.ShowFileSummary(result_.summary);
    Log(4, "TFormProgrammer::OpenOutfile: success (firmware file ready to flash)");
    return std::move(result_);
}

}  // namespace

bool UsesOldHex2000(std::string_view osProductName) { return osProductName.find("Windows XP") != std::string_view::npos; }

// Maps a list position to a conversion. supported is set only past the switch, so returning plan
// from inside it means a refusal: position 3 loads for the generator but not for the programmer.
ConverterPlan PlanConversion(int typeIndex, ImageLoadFor use, std::string_view osProductName)
{
    ConverterPlan plan;
    const bool generator = use == ImageLoadFor::Generator;
    const std::string hex2000 = UsesOldHex2000(osProductName) ? "hex2000_old" : "hex2000";
    switch (typeIndex) {
    case 0:
        // The generator treats position 0 as 1, which gives it hex2000 with verification instead
        // of dsphex.
        if (generator) return PlanConversion(1, use, osProductName);
        plan.tool = "dsphex";
        plan.options = {"-i", "-romwidth", "16", "-memwidth", "16", "-datawidth", "16"};
        break;
    case 3:
        if (!generator) return plan;
        [[fallthrough]];
    case 1:
        plan.tool = hex2000;
        plan.verify = true;
        plan.options = {"-i", "-romwidth", "16", "-memwidth", "16"};
        break;
    case 2:
    case 4:
        plan.tool = "objcopy";
        // Addresses in objcopy's output count bytes, so a 16-bit word takes two of them.
        plan.units = 2;
        break;
    default:
        return plan;
    }
    plan.supported = true;
    plan.copyName = typeIndex == 2 ? "tmp.elf" : "tmp.out";
    plan.outputExt = typeIndex == 2 ? ".hex" : ".i00";
    return plan;
}

std::vector<std::string> ConverterArguments(const ConverterPlan& plan, const std::string& copy,
                                            const std::string& output)
{
    // objcopy takes input and output by position, so plan.options is not used for it. For position
    // 1 the list built below reads tmp.out -i -romwidth 16 -memwidth 16 -o tmp.i00, with full
    // paths.
    if (plan.tool == "objcopy") return {"-O", "ihex", copy, output};
    std::vector<std::string> args{copy};
    args.insert(args.end(), plan.options.begin(), plan.options.end());
    args.push_back("-o");
    args.push_back(output);
    return args;
}

// shown is filled before the search, so a message has a path to name even when nothing is found.
// The tools folder comes first, so an objcopy placed there wins over the system's.
std::optional<std::string> FindConverterTool(const std::string& tool, std::string* shown)
{
    const fs::path base = AppPath(std::string(kToolsFolder) + "/" + tool);
    if (shown) *shown = PathText(base);
    std::error_code ec;
    for (const fs::path& p : {base, fs::path(base.string() + ".exe")})
        if (fs::is_regular_file(p, ec)) return PathText(p);
    if (tool == "objcopy") {
        const QString system = QStandardPaths::findExecutable("objcopy");
        if (!system.isEmpty()) return system.toStdString();
    }
    return std::nullopt;
}

ImageLoadResult LoadFirmwareImage(const ImageLoadRequest& request) { return Loader(request).Run(); }
