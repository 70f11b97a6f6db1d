/*
 * Turns the rows of a bank into the bytes of a text file and writes them. SaveBankFile has
 * BankFileText join the cells, each quoted by CommaTextCell where needed, and AutoBankFilePath
 * makes the name for a save without a dialog.
 */
#include "service/BankFile.h"

#include "common/Cp1251.h"
#include "common/Helpers.h"
#include "common/Paths.h"

// The cell a "b" becomes "a ""b""", while an empty cell stays empty without quotes.
std::string CommaTextCell(const std::string& cell)
{
    bool quote = false;
    for (char c : cell) {
        // Bytes of UTF-8 letters are 0x80 and above; as signed characters they would be negative
        // and pass for control characters.
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || c == ',' || c == '"') quote = true;
    }
    if (!quote) return cell;
    std::string out = "\"";
    for (char c : cell) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    return out + "\"";
}

std::string BankFileText(const std::vector<BankRow>& rows)
{
    std::string text;
    for (size_t r = 0; r < rows.size(); ++r) {
        if (r > 0) text += "\r\n";
        for (size_t c = 0; c < rows[r].size(); ++c) {
            if (c > 0) text.push_back(',');
            text += CommaTextCell(rows[r][c]);
        }
    }
    return Utf8ToCp1251(text);
}

std::filesystem::path AutoBankFilePath(const std::filesystem::path& folder, const std::string& deviceName, int node)
{
    std::string name = SanitizeFileName(deviceName) + "_" + std::to_string(node) + "_faultlog.txt";
    // The name is one file of the folder, whatever the device calls itself.
    for (char& c : name)
        if (c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
    return folder / PathFromText(name);
}

bool SaveBankFile(const std::filesystem::path& file, const std::vector<BankRow>& rows, std::string* error)
{
    return WriteFileAtomic(file, BankFileText(rows), error);
}
