// The monitor's files: monitor lists ("*.unmx", the elements the user watches, named by index,
// subindex, text number and type word so that a list fits any dictionary that holds the same
// elements) and the CSV recording of the monitored values, one line per period.
#pragma once

#include "canopen/NodeOd.h"
#include "common/DateTime.h"
#include "common/Paths.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* kMonitorFileSuffix = "unmx";
inline constexpr const char* kMonitorFileFilter = "Unified Monitor Xml files (*.unmx)";
inline constexpr const char* kCsvFileSuffix = "csv";
inline constexpr const char* kCsvFileFilter = "Comma Separated Values files (*.csv)";

// Writes the elements (absolute indices of the record, in list order) as a monitor-list file:
// `root` with one `MonitorItem` per element (co_index, co_subindex, text_num, format, text).
// Elements the record does not hold are left out. False with the reason in *error on failure.
bool WriteMonitorListFile(const fs::path& file, const TNodeRecord& record, const std::vector<int32_t>& elements,
                          std::string* error = nullptr);

struct MonitorListRead {
    bool ok = false;
    std::string error;              // why the file could not be read (damaged, no `root`, missing)
    int items = 0;                  // `MonitorItem` elements of the file
    std::vector<int32_t> elements;  // the items the dictionary holds, in file order
};

// Reads a monitor-list file and finds each item in the dictionary: the first element whose index,
// subindex, text number and type word (the last two as signed 16-bit numbers) all equal the item's
// (a missing or non-numeric attribute reads as -1). Items without such an
// element are left out. Never throws.
MonitorListRead ReadMonitorListFile(const fs::path& file, const TNodeRecord& record);

// Replaces the node's monitor list by the elements in their order (an element listed twice is
// taken once), as far as the list holds them. Returns how many distinct elements were left out.
int FillMonitorList(uint8_t node, const std::vector<int32_t>& elements);

// The CSV lines of a recording (UTF-8; the file holds them in windows-1251). Every line starts,
// not ends, with a line feed; fields end with "; ".
// Header: the translated "\nВремя;", " TDateTime; ", then each element's name and "; ".
std::string CsvHeaderLine(const std::vector<std::string>& names);
// Data: "\n", the time as "yyyy-mm-dd hh:nn:ss.zzz; ", the same time as a day number (the current
// decimal separator) and "; ", then each value text and "; ".
std::string CsvDataLine(TDateTime now, const std::vector<std::string>& values);

// The open CSV file of a recording: created when missing, appended to, locked against a second
// recorder. Every line goes to the file as it is written (nothing is held back in a buffer), so a
// failed write is seen at once and a recording cut off by the end of the process loses nothing.
class TCsvFile {
public:
    TCsvFile() = default;
    TCsvFile(const TCsvFile&) = delete;
    TCsvFile& operator=(const TCsvFile&) = delete;
    ~TCsvFile() { Close(); }

    bool Open(const fs::path& file, std::string* error = nullptr);
    // The text in windows-1251, whole; false (with the reason) when the file did not take all of it.
    bool Write(std::string_view utf8, std::string* error = nullptr);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};
