/*
 * Serialises an oscilloscope capture into one binary record and stores it as a new file in a
 * folder named by day. The record is built once in memory; the file name is then tried with rising
 * attempt numbers until one is free. Name building and size limits work on UTF-8 bytes, while
 * texts inside the record are CP1251 in fixed-width fields. Every failure to store is logged and
 * gives an empty path.
 */
#include "scope/CaptureDump.h"

#include "canopen/TypeWord.h"
#include "common/ByteIO.h"
#include "common/Cp1251.h"
#include "common/Helpers.h"
#include "common/Logger.h"
#include "common/Paths.h"
#include "scope/Oscilloscope.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kNamedChannels = 4;
constexpr int kMaxAttempts = 1000;

// A text field of `chars` characters and its terminator, zero-padded.
void Text(ByteWriter& w, const std::string& utf8, size_t chars)
{
    // Cutting by characters before the conversion keeps the one-byte-per-character CP1251 text
    // within `chars`, so the unsigned subtraction below cannot wrap. "Speed" in a 64-character
    // field gives 5 bytes and 60 zeros, 65 in all.
    const std::string bytes = Utf8ToCp1251(Utf8Left(utf8, chars));
    w.Bytes(bytes);
    w.Zeros(chars + 1 - bytes.size());
}

// The order and widths of these writes are the file format. The number of samples is not written,
// so a reader has to know it.
void Channel(ByteWriter& w, const SosSlot& s)
{
    Text(w, s.id.group, 64);
    Text(w, s.id.name, 64);
    Text(w, s.id.units, 10);
    w.F32(s.scale);
    w.F32(s.offset);
    w.U8(s.penWidth);
    w.U8(s.penStyle);
    w.U32(s.color);
    for (uint32_t raw : s.rawSamples) w.U32(raw);
    w.U8(DecodeTypeWord(s.typeWord).code);
    // The word's fields, each byte with one meaning whatever the kind (the README's layout): an IQ
    // word's fraction bits, then a bit field's position, width and base; 0 where the kind has none.
    const uint16_t word = s.typeWord;
    const int kind = TypeKind(word);
    // For a bit field word whose low bits are 0xA35, the four bytes are 0, 5, 3 and 10.
    w.U8(kind == KIND_IQ ? uint8_t(word & 0x1F) : 0);
    w.U8(kind == KIND_BITS ? uint8_t(word & 0x0F) : 0);
    w.U8(kind == KIND_BITS ? uint8_t((word >> 4) & 0x0F) : 0);
    w.U8(kind == KIND_BITS ? uint8_t((word >> 8) & 0x0F) : 0);
    w.F32(s.unitFactor);
    w.U8(s.visible ? 1 : 0);
}

// The longest start of the text of at most `bytes` bytes that ends between two characters.
std::string CutUtf8(const std::string& text, size_t bytes)
{
    if (text.size() <= bytes) return text;
    size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    // text[end] is the first byte dropped; while it is a continuation byte the cut would split a
    // character. Cutting the bytes 61 D0 B6 to 2 steps back to 1 and keeps only 61.
    return text.substr(0, end);
}

struct DumpNameParts {
    std::string names;   // the first four channels' names, each + "__"
    std::string labels;  // the labels of the channels in slots 0-3, each + "__"
    std::string tail;    // "+<further>...", the time, the attempt's number and ".ocf"
};

DumpNameParts NameParts(const Toscilloscope& scope, TDateTime captureTime, int attempt)
{
    const std::vector<int>& listed = scope.Listed();
    DumpNameParts parts;
    // Names go by position in the list, labels below by slot number, so the two can cover
    // different channels: with slots 5 and 1 listed, both names appear but only the label of slot
    // 1.
    for (size_t k = 0; k < listed.size() && k < kNamedChannels; ++k) parts.names += scope.Slot(listed[k]).id.name + "__";
    for (int slot : listed)
        if (slot < kNamedChannels) parts.labels += scope.Slot(slot).id.label + "__";
    if (listed.size() > kNamedChannels) parts.tail = "+" + std::to_string(listed.size() - kNamedChannels) + "...";
    parts.tail += FormatDateTime("hh;nn;ss", captureTime);
    // The first attempt carries no number; the next ones end in _1, _2 and so on.
    if (attempt > 0) parts.tail += "_" + std::to_string(attempt);
    parts.tail += ".ocf";
    return parts;
}

}  // namespace

// The channel count precedes the channel records, but the panel's caption and value pairs at the
// end have no count before them.
std::string CaptureDumpBytes(const Toscilloscope& scope, const CaptureDumpInfo& info)
{
    const std::vector<int>& listed = scope.Listed();
    ByteWriter w;
    w.Bytes("oc6");
    w.U8(static_cast<uint8_t>(scope.Kind()));
    w.F32(scope.divider);
    w.U32(scope.sampleRate);
    w.I32(scope.timeUnitItem);
    w.U8(static_cast<uint8_t>(listed.size()));
    for (int slot : listed) Channel(w, scope.Slot(slot));
    Text(w, info.deviceName, 128);
    w.U8(static_cast<uint8_t>(info.node));
    const DateTimeParts t = DecodeDateTime(info.captureTime);
    w.U16(static_cast<uint16_t>(t.year));
    w.U8(static_cast<uint8_t>(t.month));
    w.U8(static_cast<uint8_t>(t.day));
    w.U8(static_cast<uint8_t>(t.hour));
    w.U8(static_cast<uint8_t>(t.minute));
    w.U8(static_cast<uint8_t>(t.second));
    for (const PanelValueText& v : info.panel) {
        Text(w, v.caption, 64);
        Text(w, v.value, 64);
    }
    return w.Take();
}

// Prefers the full names, then the labels, then labels cut by the excess: 30 bytes of labels with
// 10 too many keep at most 20. The tail is never cut, as it holds the time and attempt number that
// tell dumps apart. Gives nothing when no channel is listed or no label byte would remain.
std::optional<std::string> CaptureDumpName(const Toscilloscope& scope, TDateTime captureTime, const fs::path& folder,
                                           int attempt)
{
    const DumpNameParts parts = NameParts(scope, captureTime, attempt);
    if (scope.Listed().empty()) return std::nullopt;
    // Joining an empty name adds the trailing separator, so it counts towards the path length.
    const size_t folderBytes = PathText(folder / "").size();
    // Bytes the name is over what one name and the whole path may have.
    auto excess = [&](size_t nameBytes) {
        size_t over = 0;
        if (nameBytes > kDumpNameMaxBytes) over = nameBytes - kDumpNameMaxBytes;
        if (folderBytes + nameBytes > kDumpPathMaxBytes) over = std::max(over, folderBytes + nameBytes - kDumpPathMaxBytes);
        return over;
    };
    const std::string& labels = parts.labels;
    if (excess(parts.names.size() + parts.tail.size()) == 0) return SanitizeFileName(parts.names + parts.tail);
    const size_t over = excess(labels.size() + parts.tail.size());
    if (over == 0) return SanitizeFileName(labels + parts.tail);
    if (over >= labels.size()) return std::nullopt;
    return SanitizeFileName(CutUtf8(labels, labels.size() - over) + parts.tail);
}

// The folder takes its date from `today`, the file name its time from the capture. Returns the
// path only after a complete write and close.
fs::path WriteCaptureDump(const Toscilloscope& scope, const CaptureDumpInfo& info, TDateTime today)
{
    if (scope.Listed().empty()) return {};
    const fs::path folder = scope.folder / FormatDateTime("yyyy-mm-dd", today) / "DataLogDump";
    std::string error;
    if (!EnsureDirectory(folder, &error)) {
        LogLine(2, "SaveOscBDump: cannot make the folder " + PathText(folder) + ": " + error);
        return {};
    }
    const std::string bytes = CaptureDumpBytes(scope, info);
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const std::optional<std::string> name = CaptureDumpName(scope, info.captureTime, folder, attempt);
        if (!name) {
            const DumpNameParts parts = NameParts(scope, info.captureTime, attempt);
            LogLineF(2, "SaveOscBDump: file path too long: %s",
                     PathText(folder / PathFromText(SanitizeFileName(parts.names + parts.tail))).c_str());
            return {};
        }
        const fs::path file = folder / PathFromText(*name);
        // A new file only: a dump never lands in another one.
        std::FILE* f = std::fopen(file.c_str(), "wbx");
        // The "x" mode makes an existing file fail with EEXIST, the one error another attempt
        // number can cure; others end the search.
        if (!f && errno == EEXIST) continue;
        if (!f) {
            LogLine(2, "SaveOscBDump: cannot create " + PathText(file) + ": " + std::strerror(errno));
            return {};
        }
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        // Closed whether or not the write succeeded, and checked because buffered bytes may only
        // fail to reach the disk here.
        const bool closed = std::fclose(f) == 0;
        if (written && closed) return file;
        LogLine(2, "SaveOscBDump: cannot write " + PathText(file));
        std::error_code ec;
        // Exclusive creation means this file is our own, so removing the partial dump cannot
        // delete an earlier one.
        fs::remove(file, ec);
        return {};
    }
    LogLine(2, "SaveOscBDump: no free name for the dump in " + PathText(folder));
    return {};
}
