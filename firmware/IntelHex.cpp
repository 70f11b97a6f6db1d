/*
 * Parses Intel HEX text into sections of 16-bit words in two passes. The first checks each record
 * and collects its data as chunks with absolute addresses; the second sorts the chunks, refuses
 * overlaps, joins neighbours into runs and appends their words to the section list. Sections are
 * filled only in the second pass, and its failures clear them again, so a refused file leaves no
 * partial image. UnitsPerWord, set by the caller, selects word or byte addresses and the byte
 * order with them.
 */
#include "firmware/IntelHex.h"

#include "common/Language.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// One data record's bytes with their absolute address. The line is kept because overlaps show up
// only after sorting, when the file order is gone.
struct Chunk {
    uint64_t start = 0;  // in address units
    std::string bytes;   // as in the record
    int line = 0;
};

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// `englishFormat` is one of this file's literals, with one "%d" for the line (the log's English).
bool Fail(HexReadError& error, const char* russian, const char* englishFormat, int line)
{
    error.line = TranslateText(std::string(russian)) + " " + std::to_string(line);
    char buf[160];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(buf, sizeof buf, englishFormat, line);
#pragma GCC diagnostic pop
    error.log = buf;
    return false;
}

}  // namespace

bool ReadIntelHex(std::string_view text, SectionList& out, HexReadError& error)
{
    out.Clear();
    // A value other than 2 counts as 1. It is read after Clear, so this relies on Clear leaving it
    // as the caller set it.
    const int units = out.UnitsPerWord == 2 ? 2 : 1;
    std::vector<Chunk> chunks;
    uint64_t base = 0;
    uint64_t dataBytes = 0;
    int lineNo = 0;
    size_t pos = 0;
    bool ended = false;  // the end-of-file record was read
    std::string raw;
    while (!ended && pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos) eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        pos = eol + 1;
        // Blank lines count too, so the number in a message matches what an editor shows.
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        if (line[0] != ':')
            return Fail(error, TRANSLATABLE("Нет двоеточия где-то около строки номер"), "No colon near the line #%d", lineNo);
        const std::string_view digits = line.substr(1);
        // The shortest record has 5 bytes, or 10 digits: count, two address bytes, type and
        // checksum.
        if (digits.size() < 10 || digits.size() % 2 != 0)
            return Fail(error, TRANSLATABLE("Ошибка в записи около строки номер"), "Malformed record near the line #%d", lineNo);
        raw.clear();
        for (size_t i = 0; i < digits.size(); i += 2) {
            const int hi = HexDigit(digits[i]), lo = HexDigit(digits[i + 1]);
            if (hi < 0 || lo < 0)
                return Fail(error, TRANSLATABLE("Ошибка в записи около строки номер"), "Malformed record near the line #%d", lineNo);
            raw.push_back(static_cast<char>(hi * 16 + lo));
        }
        const auto byte = [&](size_t i) { return static_cast<unsigned char>(raw[i]); };
        const size_t count = byte(0);
        // Guarantees that the data bytes taken below lie within raw.
        if (raw.size() != count + 5)
            return Fail(error, TRANSLATABLE("Ошибка в записи около строки номер"), "Malformed record near the line #%d", lineNo);
        unsigned sum = 0;
        for (size_t i = 0; i < raw.size(); ++i) sum += byte(i);
        // The checksum byte makes the whole record sum to 0 modulo 256: in :00000001FF, 1 + 255 =
        // 256.
        if (sum % 256 != 0)
            return Fail(error, TRANSLATABLE("Неверная контрольная сумма записи около строки номер"),
                        "Record checksum mismatch near the line #%d", lineNo);
        const uint32_t offset = byte(1) * 256u + byte(2);
        const int type = byte(3);
        const std::string_view data(raw.data() + 4, count);
        if (type == 0) {
            if (units == 1 && count % 2 != 0)
                return Fail(error, TRANSLATABLE("Нечетное число байт данных около строки номер"),
                            "Odd data size for word addresses near the line #%d", lineNo);
            Chunk c;
            c.start = base + offset;
            // data points into raw, which the next record overwrites, so the chunk needs its own
            // copy.
            c.bytes.assign(data);
            c.line = lineNo;
            const uint64_t end = c.start + (units == 1 ? count / 2 : count);
            // The sum is formed in 64 bits and cannot wrap. An end of exactly 0x100000000 is
            // allowed: that record's last unit is at 0xFFFFFFFF.
            if (end > 0x100000000ull)
                return Fail(error, TRANSLATABLE("Ошибка в записи около строки номер"), "Address beyond 32 bits near the line #%d",
                            lineNo);
            dataBytes += count;
            // Checked while reading, so an oversized image is refused before more of its chunks
            // pile up in memory.
            if (dataBytes > uint64_t(SectionList::kMaxWords) * 2) {
                error.line = TranslateText("Слишком большой образ прошивки (больше 16777216 слов)").toStdString();
                error.log = "Firmware image larger than 16777216 words";
                return false;
            }
            // An empty record would otherwise form a run without words.
            if (count) chunks.push_back(std::move(c));
        } else if (type == 1) {
            ended = true;
        } else if (type == 2 || type == 4) {
            if (count != 2) {
                if (type == 4)
                    return Fail(error, TRANSLATABLE("Что-то размер данных для верхнего адреса не тот около строки номер"),
                                "Wrong data size for upper address near the line #%d", lineNo);
                return Fail(error, TRANSLATABLE("Что-то размер данных записи адреса сегмента не тот около строки номер"),
                            "Wrong data size of segment address near the line #%d", lineNo);
            }
            const uint32_t value = byte(4) * 256u + byte(5);
            // Holds for the data records that follow, until the next address record. Type 4 with
            // 0x0008 gives 0x80000, type 2 with 0x1000 gives 0x10000; each record's own offset is
            // added to that.
            base = type == 4 ? uint64_t(value) << 16 : uint64_t(value) << 4;
        } else if (type == 3 || type == 5) {
            // Start address of the program: nothing to program.
        } else {
            return Fail(error, TRANSLATABLE("Неизвестный тип записи около строки номер"), "Unknown record type near the line #%d",
                        lineNo);
        }
    }
    // Every converter ends its file with the end record: a file without it was cut short (a full
    // disk, a converter stopped), and what it holds is only a part of the image.
    if (!ended) {
        error.line = TranslateText("Файл прошивки обрезан: в нём нет записи конца файла").toStdString();
        error.log = "The HEX file is cut short: it has no end-of-file record";
        return false;
    }

    std::stable_sort(chunks.begin(), chunks.end(), [](const Chunk& a, const Chunk& b) { return a.start < b.start; });
    const auto length = [units](const Chunk& c) { return uint64_t(units == 1 ? c.bytes.size() / 2 : c.bytes.size()); };
    // Once sorted, comparing neighbours is enough: if none overlap, no two chunks do. Records for
    // the same address are refused even when their bytes agree.
    for (size_t i = 1; i < chunks.size(); ++i)
        if (chunks[i].start < chunks[i - 1].start + length(chunks[i - 1]))
            return Fail(error, TRANSLATABLE("Данные перекрываются около строки номер"), "Overlapping data near the line #%d",
                        std::max(chunks[i].line, chunks[i - 1].line));

    // Contiguous runs of data become words and go to the section list in address order.
    std::vector<uint16_t> words;
    int64_t total = 0;
    size_t i = 0;
    while (i < chunks.size()) {
        const uint64_t runStart = chunks[i].start;
        uint64_t runEnd = runStart;
        // The chunk at i starts exactly at runEnd, so j moves on at least once and the outer loop
        // advances.
        size_t j = i;
        while (j < chunks.size() && chunks[j].start == runEnd) runEnd += length(chunks[j++]);
        words.clear();
        uint64_t wordStart = runStart;
        // Word addresses come with the high byte first: the bytes 12 34 become 0x1234.
        if (units == 1) {
            for (size_t k = i; k < j; ++k)
                for (size_t b = 0; b + 1 < chunks[k].bytes.size(); b += 2)
                    words.push_back(static_cast<uint16_t>(static_cast<unsigned char>(chunks[k].bytes[b]) << 8 |
                                                          static_cast<unsigned char>(chunks[k].bytes[b + 1])));
        } else {
            // With byte addresses a run may start or end in the middle of a word, so it is widened
            // to even bounds and the gaps stay 0xFF. Bytes 11 22 33 at 0x1001 become the words
            // 0x11FF and 0x3322 at 0x1000. Runs are at least one byte apart, so two widened runs
            // never share a word.
            wordStart = runStart & ~uint64_t(1);
            const uint64_t wordEnd = (runEnd + 1) & ~uint64_t(1);
            std::string bytes(static_cast<size_t>(wordEnd - wordStart), '\xFF');
            size_t at = static_cast<size_t>(runStart - wordStart);
            for (size_t k = i; k < j; ++k) {
                bytes.replace(at, chunks[k].bytes.size(), chunks[k].bytes);
                at += chunks[k].bytes.size();
            }
            for (size_t b = 0; b < bytes.size(); b += 2)
                words.push_back(static_cast<uint16_t>(static_cast<unsigned char>(bytes[b]) |
                                                      static_cast<unsigned char>(bytes[b + 1]) << 8));
        }
        const int sectionsBefore = out.Count();
        const size_t lastBefore = out.Sections.empty() ? 0 : out.Sections.back().words.size();
        const int section = out.SectionFor(static_cast<uint32_t>(wordStart));
        if (section < 0) {
            out.Clear();
            error.line = TranslateText("Слишком много частей в файле прошивки (больше 1000)").toStdString();
            error.log = "More than 1000 sections in the firmware file";
            return false;
        }
        auto& target = out.Sections[static_cast<size_t>(section)].words;
        target.insert(target.end(), words.begin(), words.end());
        // Counts what this run added, including words SectionFor itself may have put in: growing
        // the last section from 100 to 150 words adds 50, while a new section counts in full. An
        // existing section is taken to be the last one, which is why the runs must come in address
        // order.
        total += static_cast<int64_t>(target.size()) - (section < sectionsBefore ? static_cast<int64_t>(lastBefore) : 0);
        if (total > SectionList::kMaxWords) {
            out.Clear();
            error.line = TranslateText("Слишком большой образ прошивки (больше 16777216 слов)").toStdString();
            error.log = "Firmware image larger than 16777216 words";
            return false;
        }
        i = j;
    }
    if (!out.Sections.empty() && out.Sections.back().words.empty()) out.Sections.pop_back();
    return true;
}
