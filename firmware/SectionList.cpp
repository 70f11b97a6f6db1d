/*
 * Builds a firmware image as address-ordered sections of 16-bit words and answers questions about
 * it. SectionFor picks or opens the section for an incoming address, padding to four-word groups
 * with 0xFFFF; the totals, the word lookup and the checksum then walk the sections in order,
 * padding included.
 */
#include "firmware/SectionList.h"

#include "common/Language.h"

#include <cstdio>

namespace {

uint64_t SectionEnd(const TOutFileDataItem& s, int units)
{
    return uint64_t(s.start) + uint64_t(s.words.size()) * uint64_t(units);
}

}  // namespace

// Returns the last section's index or -1, so addresses must ascend: one below the last section's
// end is refused, as is a new section beyond kMaxSections.
int SectionList::SectionFor(uint32_t address)
{
    const int units = UnitsPerWord == 2 ? 2 : 1;
    if (!Sections.empty() && SectionEnd(Sections.back(), units) == address) return Count() - 1;
    const uint32_t group = 4u * static_cast<uint32_t>(units);
    const uint32_t r = address % group;
    const uint32_t groupStart = address - r;
    if (!Sections.empty()) {
        const uint64_t end = SectionEnd(Sections.back(), units);
        if (address < end) return -1;
        // The gap lies inside a group already begun, so it is filled: with one unit per word, end
        // 0x1002 and address 0x1003 add one 0xFFFF.
        if (r > 0 && end > groupStart) {
            Sections.back().words.insert(Sections.back().words.end(), (address - end) / units, 0xFFFF);
            return Count() - 1;
        }
    }
    if (Count() >= kMaxSections) return -1;
    TOutFileDataItem item;
    item.start = r == 0 ? address : groupStart;
    // With two units per word, address 0x2006 opens a section at 0x2000 holding three filler
    // words.
    if (r > 0) item.words.assign(r / units, 0xFFFF);
    Sections.push_back(std::move(item));
    return Count() - 1;
}

int64_t SectionList::TotalWords() const
{
    int64_t total = 0;
    for (const auto& s : Sections) total += static_cast<int64_t>(s.words.size());
    return total;
}

// On false, section and offset stay untouched; empty sections are passed over.
bool SectionList::Locate(int64_t n, size_t& section, size_t& offset) const
{
    if (n < 0) return false;
    int64_t before = 0;
    for (size_t i = 0; i < Sections.size(); ++i) {
        const int64_t size = static_cast<int64_t>(Sections[i].words.size());
        if (n < before + size) {
            section = i;
            offset = static_cast<size_t>(n - before);
            return true;
        }
        before += size;
    }
    return false;
}

uint32_t SectionList::WordAddress(int64_t n) const
{
    size_t section = 0, offset = 0;
    if (!Locate(n, section, offset)) return Sections.empty() ? 0 : Sections.front().start;
    return Sections[section].start + static_cast<uint32_t>(offset) * static_cast<uint32_t>(UnitsPerWord);
}

uint32_t SectionList::ImageChecksum() const
{
    uint32_t sum = 0;
    // The 16-bit cast wraps 0xFFFF + 1 to 0, so filler words leave the sum unchanged.
    for (const auto& s : Sections)
        for (uint16_t w : s.words) sum += static_cast<uint16_t>(w + 1);
    return sum;
}

void SectionList::ShowFileSummary(std::vector<std::string>& lines) const
{
    lines.push_back(TranslateText("Всего для загрузки ").toStdString() + std::to_string(Count()) + TranslateText(" части(-ей)").toStdString());
    lines.push_back(TranslateText("Размер бинарных данных ").toStdString() + std::to_string(TotalWords()) + TranslateText(" Слов").toStdString());
    char buf[64];
    for (int i = 0; i < Count(); ++i) {
        std::snprintf(buf, sizeof buf, "%04X", Sections[i].start);
        std::string line = TranslateText("Часть ").toStdString() + std::to_string(i + 1) + TranslateText(", адрес ").toStdString() + buf;
        std::snprintf(buf, sizeof buf, "%06zX", Sections[i].words.size());
        lines.push_back(line + TranslateText(", размер ").toStdString() + buf);
    }
}
