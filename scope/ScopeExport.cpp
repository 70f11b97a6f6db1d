/*
 * Turns scope points into a CSV table and the channel settings into lines of description, and
 * writes both as text files. The points travel through the engine's own slots: Collect fills their
 * export lists, by sampling the record or through a redraw, and BuildScopeCsv reads the lists and
 * then empties those of its rows. Building a table therefore changes the engine, while the
 * description only reads it. Text stays UTF-8 until just before writing.
 */
#include "scope/ScopeExport.h"

#include "canopen/ValueTexts.h"
#include "common/Cp1251.h"
#include "common/Dialogs.h"
#include "common/Language.h"
#include "common/Numbers.h"
#include "common/Paths.h"
#include "scope/Oscilloscope.h"

#include <algorithm>

namespace {

std::string Quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';  // a quote inside a cell is doubled
        out += c;
    }
    return out + "\"";
}


// Every slot's collected points, oldest first.
void Collect(Toscilloscope& scope, const std::vector<int>& rows, const CsvRequest& request)
{
    // Clears the slots outside the rows too, since both ways of collecting append and an earlier
    // table empties only its own rows.
    for (int slot = 0; slot < kScopeSlots; ++slot) {
        scope.MutableSlot(slot).exportValues.clear();
        scope.MutableSlot(slot).exportTimes.clear();
    }
    // All data is sampled for kind A only; for another kind the same request falls through to what
    // the screen shows.
    if (request.range == CsvRange::AllData && scope.Kind() == 'A') {
        int64_t newest = 0, oldest = 0;
        // Without a time range the lists stay empty, and the table consists of its heading line
        // alone.
        if (!scope.GetTimeRange(newest, oldest)) return;
        // A step of zero or less would keep the loop below from ending, so one second is the
        // least.
        const int64_t step = int64_t(std::max(1, request.stepSeconds)) * 1000;
        std::array<bool, kScopeSlots> has{};
        std::array<double, kScopeSlots> values{};
        // Both ends are left out: with oldest 10000, newest 14000 and a step of 1000 the points
        // are 11000, 12000 and 13000.
        for (int64_t t = oldest + 1000; t < newest; t += step) {
            has.fill(false);
            scope.ValuesAtTime(t, has, values);
            for (int slot : rows) {
                SosSlot& s = scope.MutableSlot(slot);
                if (!s.inUse) continue;
                // Leaving points out makes the channels' lists differ in length, which the table
                // allows for by giving each channel its own time column.
                if (!has[size_t(slot)] && request.skipMissing) continue;
                s.exportValues.push_back(has[size_t(slot)] ? values[size_t(slot)] : 0.0);
                s.exportTimes.push_back(t);
            }
        }
        return;
    }
    // What the screen shows: the drawing collects its points from the newest backwards.
    scope.collectForExport = true;
    scope.RedrawNow();
    scope.collectForExport = false;
    for (int slot : rows) {
        SosSlot& s = scope.MutableSlot(slot);
        std::reverse(s.exportValues.begin(), s.exportValues.end());
        std::reverse(s.exportTimes.begin(), s.exportTimes.end());
    }
}

}  // namespace

std::string BuildScopeCsv(Toscilloscope& scope, const std::vector<int>& rows, const CsvRequest& request)
{
    Collect(scope, rows, request);
    const std::string& sep = request.separator;
    const bool kindA = scope.Kind() == 'A';
    auto inUse = [&](int slot) { return slot >= 0 && slot < kScopeSlots && scope.Slot(slot).inUse; };

    // The longest list sets the number of lines; shorter channels are padded with empty cells.
    size_t count = 0;
    for (int slot : rows)
        if (inUse(slot)) count = std::max(count, scope.Slot(slot).exportValues.size());

    std::string out;
    for (size_t r = 0; r < rows.size(); ++r) {
        const int slot = rows[r];
        if (!inUse(slot)) {
            // Time, value and the gap column take three separators, so a free slot keeps the
            // channels after it in their columns.
            out += sep + sep + sep;
            continue;
        }
        const SosSlot& s = scope.Slot(slot);
        out += (kindA ? std::string("t,мсек") : "t, " + scope.TimeUnitText()) + sep;
        out += Quoted(s.id.name + ", " + s.id.units);
        if (r + 1 < rows.size()) out += sep + sep;
    }
    out += "\n";
    // Channels are joined by position in their lists, not by time, so the times on one line may
    // differ.
    for (size_t d = 0; d < count; ++d) {
        for (size_t r = 0; r < rows.size(); ++r) {
            const int slot = rows[r];
            if (!inUse(slot)) {
                out += sep + sep + sep;
                continue;
            }
            const SosSlot& s = scope.Slot(slot);
            if (d < s.exportValues.size()) {
                const int64_t t = s.exportTimes[d];
                // Quoting keeps a cell whole when the decimal mark is the same character as the
                // separator.
                out += Quoted(kindA ? std::to_string(t) : scope.FormatTimeValue(double(t), request.decimal)) + sep;
                out += Quoted(NumberToText(s.exportValues[d], s.id.units.c_str(), false, request.decimal));
            } else {
                // This one separator stands between an empty time and an empty value; with the two
                // added below, the column count matches that of a filled cell pair.
                out += sep;
            }
            if (r + 1 < rows.size()) out += sep + sep;
        }
        out += "\n";
    }
    for (int slot : rows) {
        if (slot < 0 || slot >= kScopeSlots) continue;
        scope.MutableSlot(slot).exportValues.clear();
        scope.MutableSlot(slot).exportTimes.clear();
    }
    return out;
}

bool CsvSeparatorFits(const std::string& separator)
{
    const QString text = QString::fromStdString(separator);
    const QList<uint> codes = text.toUcs4();
    // Bytes that are not valid UTF-8 do not survive the trip through QString, so the comparison
    // refuses them. The size test comes first because front() needs an element; an empty separator
    // fails here.
    if (codes.size() != 1 || separator != text.toStdString()) return false;
    const char32_t c = codes.front();
    return c != 0 && c != '\n' && c != '\r' && c != '"' && CodePointToCp1251Byte(c) >= 0;
}

bool ExportScopeCsv(Toscilloscope& scope, const std::vector<int>& rows, const CsvRequest& request,
                    const std::filesystem::path& file)
{
    const std::string text = Utf8ToCp1251(BuildScopeCsv(scope, rows, request));
    // The table is already built at this point, so a failed write still leaves the rows' export
    // lists emptied.
    if (WriteFileAtomic(file, text)) return true;
    scope.lastError = "File CSV creation error";
    ShowMessage(TranslateText("Не могу открыть файл"));
    return false;
}

std::vector<std::string> ScopeDescription(const Toscilloscope& scope, const std::vector<int>& rows,
                                          const std::string& deviceName, int node,
                                          const PanelValueTexts& panelValues, TDateTime now)
{
    auto number = [](double v, int digits) { return FloatToStrF(v, FloatFormat::General, digits, 0); };
    std::vector<std::string> lines;
    for (int slot : rows) {
        // Slots count from 0 but are shown from 1: slot 0 is channel 1. A slot number out of range
        // is described as free.
        std::string line = TranslateText("Канал").toStdString() + " " + std::to_string(slot + 1) + ":    ";
        if (slot >= 0 && slot < kScopeSlots && scope.Slot(slot).inUse) {
            const SosSlot& s = scope.Slot(slot);
            line += TranslateText("Maсштаб: ").toStdString() + number(s.scale, 4) + " " + s.id.units + TranslateText(" /кл    ").toStdString() + TranslateText("Смещение: ").toStdString() +
                    number(s.offset, 4) + " " + s.id.units;
        } else {
            line += TranslateText("Свободен").toStdString();
        }
        lines.push_back(line);
    }
    const bool kindA = scope.Kind() == 'A';
    lines.push_back(TranslateText("Режим осциллографирования: ").toStdString() + (kindA ? TranslateText("непрерывный").toStdString() : TranslateText("выборка").toStdString()));
    // Milliseconds per division are shown in seconds, so 500 reads 0.5; a recording of another
    // kind gives its divider instead.
    if (kindA) lines.push_back(TranslateText("Масштаб по оси времени: ").toStdString() + number(double(scope.msPerDiv) * 0.001, 5) + TranslateText(" c/кл").toStdString());
    else lines.push_back(TranslateText("Делитель: ").toStdString() + std::to_string(int(scope.divider)));
    lines.push_back(TranslateText("Устройство: ").toStdString() + deviceName);
    lines.push_back(TranslateText("Номер узла: ").toStdString() + std::to_string(node));
    // Before the first capture there is no download time to give.
    if (!kindA && scope.HasCapture())
        lines.push_back(TranslateText("Время загрузки осциллограммы: ").toStdString() + FormatDateTime("yyyy-mm-dd hh:nn:ss", scope.captureTime));
    lines.push_back(TranslateText("Время сохранения осциллограммы: ").toStdString() + FormatDateTime("yyyy-mm-dd hh:nn:ss", now));
    for (const auto& [caption, value] : panelValues) lines.push_back(caption + " = " + value);
    return lines;
}

bool WriteScopeDescription(const std::vector<std::string>& lines, const std::filesystem::path& file)
{
    std::string text;
    // The last line gets its line end too, and an empty list of lines gives an empty text.
    for (const std::string& line : lines) text += line + "\r\n";
    return WriteFileAtomic(file, Utf8ToCp1251(text));
}
