// Oscillograms kept as tables and texts: the CSV of what the screen shows or of the whole recorded
// day, and the description written beside every saved file. Both are windows-1251 files written
// atomically; the pictures are put together by the page, which has the channel grid.
#pragma once

#include "common/DateTime.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

class Toscilloscope;

enum class CsvRange { Screen, AllData };

struct CsvRequest {
    CsvRange range = CsvRange::Screen;
    std::string separator = "\t";  // one character (UTF-8) that windows-1251 holds
    int stepSeconds = 1;     // all data: seconds between points
    bool skipMissing = false;  // all data: a channel without a value at a point is left out (else 0)
    char decimal = '.';
};

// The table of the channels on the grid's rows (slots, a free one included), oldest point first:
// quoted cells, a separator and one more between channels, three separators for a free slot, "\n"
// line ends. Kind A times are milliseconds since midnight; kind B times are in the chosen units.
std::string BuildScopeCsv(Toscilloscope& scope, const std::vector<int>& rows, const CsvRequest& request);

// The separator is one character that the table's windows-1251 can carry (and no line end, quote
// or NUL, which would break the table's rows and cells).
bool CsvSeparatorFits(const std::string& separator);

// Writes the table in windows-1251. A file that cannot be written: "File CSV creation error" in the
// engine's lastError, the message "Не могу открыть файл" and false.
bool ExportScopeCsv(Toscilloscope& scope, const std::vector<int>& rows, const CsvRequest& request,
                    const std::filesystem::path& file);

// The value fields of the device's control panels: caption and value text.
using PanelValueTexts = std::vector<std::pair<std::string, std::string>>;

// The lines describing the channels and the recording.
std::vector<std::string> ScopeDescription(const Toscilloscope& scope, const std::vector<int>& rows,
                                          const std::string& deviceName, int node,
                                          const PanelValueTexts& panelValues, TDateTime now);

// Writes the description lines in windows-1251 (CR LF line ends); false when it cannot.
bool WriteScopeDescription(const std::vector<std::string>& lines, const std::filesystem::path& file);
