// A fault or event bank as the window shows it, saved as text: windows-1251, CR LF between rows and
// none after the last, the cells of a row joined by commas, a cell with a control character, a
// blank, a comma or a double quote in double quotes (inner double quotes doubled).
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

using BankRow = std::array<std::string, 4>;  // UTF-8 cells

std::string CommaTextCell(const std::string& cell);
// The file's bytes.
std::string BankFileText(const std::vector<BankRow>& rows);
// The file of an unattended save: the folder, then the device name with "/", "?", "\"" and ":"
// made "_", "_", the node, "_faultlog.txt". Always a file of that folder.
std::filesystem::path AutoBankFilePath(const std::filesystem::path& folder, const std::string& deviceName, int node);
// Written beside and renamed over the file; false with the reason.
bool SaveBankFile(const std::filesystem::path& file, const std::vector<BankRow>& rows, std::string* error);
