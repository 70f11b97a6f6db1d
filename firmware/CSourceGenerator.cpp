/*
 * Writes an image out as C text: the part count, then start addresses, lengths and data words as
 * three arrays in the same section order, so that the lengths tell where each part begins in the
 * flat data array. GenerateCSource builds the text in UTF-8 and SaveCSource converts and stores
 * it.
 */
#include "firmware/CSourceGenerator.h"

#include "common/Cp1251.h"
#include "common/Paths.h"

#include <cstdio>

namespace {

constexpr int64_t kProgressEvery = 4096;

void AddLine(std::string& out, const std::string& line)
{
    out += line;
    out += "\r\n";
}

std::string Hex(uint32_t value, int digits)
{
    char buf[16];
    // The digit count is a minimum width, so larger values are not cut.
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, value);
    return buf;
}

}  // namespace

std::string GeneratedCFileName(int typeIndex)
{
    switch (typeIndex) {
    case 1:
    case 3: return "X_CANFlashProgData28xxx.c";
    case 2: return "X_CANFlashProgDataM4F.c";
    case 4: return "X_CANFlashProgDataR4F.c";
    default: return "";
    }
}

std::string GenerateCSource(const SectionList& image, int typeIndex, const std::string& timeText,
                            const std::function<void(int64_t, int64_t)>& progress)
{
    const int64_t total = image.TotalWords();
    const size_t count = image.Sections.size();
    std::string out;
    // A data line such as 0x12AB, with its CR LF takes 9 bytes; an address line of 13 and a
    // four-digit length line of 9 fit the 24 allowed per section.
    out.reserve(static_cast<size_t>(total) * 9 + count * 24 + 512);
    AddLine(out, "//Файл: " + GeneratedCFileName(typeIndex));
    AddLine(out, "//Дата созданиЯ: " + timeText);
    AddLine(out, "#include \"DSP.h\"");
    AddLine(out, "#include \"X_CANFlashProgData.h\"");
    AddLine(out, "//количество адресов в массиве FPAddrs");
    AddLine(out, "Uint16 const FPNumOfAddrs = " + std::to_string(count) + ";");
    AddLine(out, "//адреса начала частей прошивальщика");
    AddLine(out, "Uint32 const FPAddrs[] = {");
    for (size_t i = 0; i < count; ++i)
        AddLine(out, Hex(image.Sections[i].start, 8) + (i + 1 < count ? "," : ""));
    AddLine(out, "};");
    AddLine(out, "//длина частей прошивальщика");
    AddLine(out, "Uint16 const FPPartsLength[] = {");
    for (size_t i = 0; i < count; ++i)
        AddLine(out, Hex(static_cast<uint32_t>(image.Sections[i].words.size()), 4) + (i + 1 < count ? "," : ""));
    AddLine(out, "};");
    AddLine(out, "//данные прошивальщика");
    AddLine(out, "Uint16 const FPData[] = {");
    int64_t done = 0;
    for (const auto& section : image.Sections) {
        for (uint16_t w : section.words) {
            // Called before the word is written, at 0, 4096, 8192 and so on, so the final total is
            // never reported.
            if (progress && done % kProgressEvery == 0) progress(done, total);
            // Counting before the comma test leaves only the image's very last word without a
            // comma, not the last of each section.
            ++done;
            AddLine(out, Hex(w, 4) + (done < total ? "," : ""));
        }
    }
    AddLine(out, "};");
    return out;
}

bool SaveCSource(const std::filesystem::path& file, const std::string& text, std::string* error)
{
    return WriteFileAtomic(file, Utf8ToCp1251(text), error);
}
