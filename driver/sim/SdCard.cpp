/*
 * Simulates a drive's memory card that a host works through dictionary words. The host writes
 * parameters (name, position, element count), then a command word; RunCommand acts on the entry
 * tree under root_ and answers through the same parameters, the status bits and a packet fetched
 * with TakePacket. path_ and openFile_ point into that tree, so code that empties it resets both.
 * Every access through Read or Write restarts the session timeout, and Tick closes an idle session
 * and finishes a format. Command takes text commands that fill the card and arm faults for later
 * commands.
 */
#include "SdCard.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>

namespace codrv::sim {

namespace {

// Bounds of a card filled from a host folder.
constexpr size_t kMaxEntries = 1000;
// The root is depth 0. At depth 8 files are still loaded, but folders are skipped.
constexpr size_t kMaxDepth = 8;
constexpr uint64_t kMaxFileBytes = 16u << 20;
constexpr uint64_t kMaxCardBytes = 64u << 20;
// Counted in sectors of 512 bytes: 4194304 * 512 is 2 GB.
constexpr uint32_t kCardSectors = 4u << 20;  // 2 GB
// Tells a new command from a repeated one: 0x003 and 0x203 are the same command, yet they differ
// as words, so the second counts as new.
constexpr uint16_t kToggleBit = 0x200;
constexpr uint16_t kDefaultDate = (44 << 9) | (3 << 5) | 15;  // 2024-03-15
constexpr uint16_t kDefaultTime = (10 << 11) | (20 << 5) | 15;  // 10:20:30

enum : uint32_t {
    kSessionOpen = 0x8000,
    kReady = 0x4000,
    kEndOfFile = 0x1000,
    kOpenSucceeded = 0x0800,
    kNoBlockInterface = 0x0400,
};

// Only a-z are folded; Cyrillic bytes pass unchanged, so names in Cyrillic match only in the same
// case.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// The sizes are compared first because std::equal reads as many bytes of b as a has.
bool SameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Upper(x) == Upper(y); });
}

// An 8.3 name of windows-1251 bytes: 1-8 bytes, then optionally "." and 1-3 bytes; none of the
// characters FAT forbids.
bool ShortName(const std::string& name)
{
    if (name.empty() || name.size() > 12 || name == "." || name == "..") return false;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        // The cast to unsigned keeps the bytes from 0x80 up, the Cyrillic letters among them, out
        // of the control-character test.
        if (u < 0x20 || u == 0x7F || std::string_view("\"*/:<>?\\| ").find(c) != std::string_view::npos) return false;
    }
    const size_t dot = name.find('.');
    if (dot == std::string::npos) return name.size() <= 8;
    // README.TXT passes with the dot at 6 and 3 bytes after it; "A." fails for its empty extension
    // and "A.B.C" for its second dot.
    return dot >= 1 && dot <= 8 && name.find('.', dot + 1) == std::string::npos && name.size() - dot - 1 >= 1 &&
           name.size() - dot - 1 <= 3;
}

// UTF-8 host names to windows-1251 (Latin and Cyrillic letters); false for anything else.
bool HostNameToCard(const std::string& utf8, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // Only two-byte sequences can hold the letters accepted here; longer ones, a stray
        // continuation byte or a cut-off end refuse the whole name.
        if ((c & 0xE0) != 0xC0 || i + 1 >= utf8.size()) return false;
        const uint32_t cp = (uint32_t(c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F);
        // These 64 letters are contiguous in both codes: the bytes D0 96 give 0x416, which becomes
        // 0xC6. The two letters below lie outside the run and are mapped one by one.
        if (cp >= 0x410 && cp <= 0x44F) out.push_back(static_cast<char>(0xC0 + (cp - 0x410)));
        else if (cp == 0x401) out.push_back(static_cast<char>(0xA8));
        else if (cp == 0x451) out.push_back(static_cast<char>(0xB8));
        else return false;
        i += 2;
    }
    return true;
}

// Packs local time into the FAT format. The year has 7 bits counted from 1980, hence the clamp to
// 2107, and seconds are stored in twos, so 31 s becomes 15 and reads back as 30 s.
void FatStamp(std::time_t t, uint16_t& date, uint16_t& time)
{
    std::tm tm{};
    localtime_r(&t, &tm);
    const int year = std::clamp(tm.tm_year + 1900, 1980, 2107);
    date = static_cast<uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

// Base 0 accepts decimal, 0x hexadecimal and octal with a leading 0, so "010" is 8. Trailing
// characters, an empty text or a leading minus fail and leave out untouched; a number too large
// saturates, so callers apply their own limits.
bool Number(const std::string& text, uint64_t& out)
{
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (text.empty() || *end || text[0] == '-') return false;
    out = v;
    return true;
}

// Empty parts are dropped, so "/A//B/" gives A and B, and "/" gives an empty list.
std::vector<std::string> SplitPath(const std::string& path)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '/') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// Counts everything below e at any depth, without e itself.
size_t CountEntries(const SdCard::Entry& e)
{
    size_t n = 0;
    for (const auto& c : e.children) n += 1 + CountEntries(c);
    return n;
}

}  // namespace

SdCard::SdCard()
{
    root_.attributes = 0x10;
    root_.date = kDefaultDate;
    root_.time = kDefaultTime;
}

// The bytes depend only on the seed and their place, so a test can compute the expected content
// again, and a shorter file is the beginning of a longer one with the same seed. Bits 16 to 23 are
// taken because the low bits of such a generator repeat after short periods.
std::string SdCard::PatternBytes(size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(x >> 16);
    }
    return bytes;
}

SdCard::Entry* SdCard::Current() { return path_.empty() ? &root_ : path_.back(); }

SdCard::Entry* SdCard::Find(Entry& in, const std::string& name)
{
    for (Entry& c : in.children)
        if (SameName(c.name, name)) return &c;
    return nullptr;
}

// The three words hold the name with its first byte lowest: A.TXT is 0x58542E41, then 0x00000054.
// A zero byte ends the name, and a name of 12 bytes needs none.
std::string SdCard::NameOfWords() const
{
    std::string name;
    for (int i = 0; i < 12; ++i) {
        const char c = static_cast<char>(nameWords_[i / 4] >> (8 * (i % 4)));
        if (c == 0) break;
        name.push_back(c);
    }
    return name;
}

void SdCard::Touch(uint64_t nowMs) { lastTouchMs_ = nowMs; }

uint32_t SdCard::Status() const
{
    uint32_t s = 0;
    if (session_) s |= kSessionOpen;
    // Ready is withheld while a format runs and for as many status reads as readyHold_ still
    // counts.
    if (ready_ && !formatting_ && readyHold_ == 0) s |= kReady;
    if (endOfFile_) s |= kEndOfFile;
    if (opened_) s |= kOpenSucceeded;
    if (noBlock_) s |= kNoBlockInterface;
    return s;
}

// Reads without side effects: it neither prolongs the session nor uses up an armed fault, unlike
// Read.
bool SdCard::Peek(uint16_t index, uint8_t sub, uint32_t& value) const
{
    if (index == kCommandIndex && sub == 0) {
        value = Status();
        return true;
    }
    if (index != kParamIndex) return false;
    switch (sub) {
    // Gives back the number as written, while the packets use the clamped packetWords_.
    case 0x01: value = packetWordsRaw_; return true;
    case 0x02: value = position_; return true;
    case 0x04:
    case 0x05:
    case 0x06: value = nameWords_[sub - 4]; return true;
    case 0x08: value = elements_; return true;
    case 0x09: value = freeSectors_; return true;
    case 0x0A: value = totalSectors_; return true;
    case 0x03:
    case 0x07: value = reserved_[sub == 3 ? 0 : 1]; return true;
    default: return false;
    }
}

bool SdCard::Read(uint16_t index, uint8_t sub, uint32_t& value, uint64_t nowMs)
{
    Touch(nowMs);
    if (!Peek(index, sub, value)) return false;
    // Lowered after the value was taken, so a hold of 2 makes two reads show not ready and the
    // third show ready.
    if (index == kCommandIndex && readyHold_ > 0) --readyHold_;
    if (index == kParamIndex && sub >= 0x04 && sub <= 0x06 && badNames_ > 0) {
        --badNames_;
        // Flips bit 5 of each byte, turning A into a and a zero byte into a space. Only the value
        // returned is spoiled, the stored word stays right; the counter runs per word, so a whole
        // name uses up three.
        value ^= 0x20202020u;
    }
    return true;
}

bool SdCard::Write(uint16_t index, uint8_t sub, uint32_t value, uint64_t nowMs)
{
    Touch(nowMs);
    if (index == kCommandIndex && sub == 0) {
        RunCommand(value, nowMs);
        return true;
    }
    if (index != kParamIndex) return false;
    switch (sub) {
    case 0x01:
        packetWordsRaw_ = value;
        // A packet is thus 2 to 512 bytes long, and a zero can't stall the file transfer.
        packetWords_ = std::clamp<uint32_t>(value, 1, 256);
        if (!session_) {
            session_ = true;
            // No 16-bit command equals -1, so the first command of a session is never taken for a
            // repetition.
            lastCommand_ = -1;
        }
        return true;
    case 0x02: position_ = value; return true;
    case 0x04:
    case 0x05:
    case 0x06: nameWords_[sub - 4] = value; return true;
    case 0x08: elements_ = value; return true;
    case 0x09: freeSectors_ = value; return true;
    case 0x0A: totalSectors_ = value; return true;
    case 0x03:
    case 0x07: reserved_[sub == 3 ? 0 : 1] = value; return true;
    default: return false;
    }
}

// The swap empties packet_, so each packet is handed out once. An empty result means none is
// waiting, since the packets built here hold at least one word.
std::string SdCard::TakePacket()
{
    std::string p;
    p.swap(packet_);
    return p;
}

void SdCard::Tick(uint64_t nowMs)
{
    // The entries vanish when the format ends, not when it starts. The path and the open file
    // point to entries being removed, so they are reset with them.
    if (formatting_ && nowMs >= formatEndMs_) {
        formatting_ = false;
        root_.children.clear();
        path_.clear();
        openFile_ = nullptr;
        ready_ = true;
    }
    // Only the session flag falls; the current catalogue and the open file stay. The next command
    // opens a new session and runs even if its word equals the last one. The subtraction is
    // unsigned, so the time must not run backwards.
    if (session_ && nowMs - lastTouchMs_ > kSessionTimeoutMs) session_ = false;
}

void SdCard::PowerUp(uint64_t nowMs)
{
    session_ = false;
    ready_ = true;
    endOfFile_ = opened_ = noBlock_ = formatting_ = false;
    path_.clear();
    openFile_ = nullptr;
    packet_.clear();
    lastCommand_ = -1;
    lastTouchMs_ = nowMs;
    // A card backed by a folder is read anew, which drops entries that were put or deleted since;
    // without a folder the tree survives the restart.
    if (!sourceFolder_.empty()) {
        root_.children.clear();
        std::string error;
        LoadFolder(sourceFolder_, error);
    }
}

void SdCard::RunCommand(uint32_t word, uint64_t nowMs)
{
    // The bound keeps a long polling run from growing the trace without end; later words still run
    // but aren't recorded.
    if (trace_.size() < 10000) trace_.push_back(word);
    // One-shot: the next word of any kind uses it up, even one that is ignored below.
    if (loseAnswer_) {
        loseAnswer_ = false;
        answerLost_ = true;
    }
    const int32_t command = static_cast<int32_t>(word & 0xFFFF);
    // The command word keeps its toggle for the comparison with the last one, while the code drops
    // it: 0x203 is command 0x203 with code 3.
    const uint32_t code = word & ~uint32_t(kToggleBit) & 0xFFFF;
    if (code == 0) {
        // The release: the session ends, whatever its toggle.
        session_ = false;
        lastCommand_ = -1;
        // The current catalogue is kept, and a running format goes on and still withholds the
        // ready bit.
        openFile_ = nullptr;
        ready_ = true;
        return;
    }
    // A word that carries no command (a parameter set writing back the status it read) does nothing.
    static const uint32_t kCodes[] = {2, 3, 5, 6, 7, 8, 9, 10};
    if (std::find(std::begin(kCodes), std::end(kCodes), code) == std::end(kCodes)) return;
    if (!session_) {
        session_ = true;
        lastCommand_ = -1;
    }
    // Running a repeated word again would advance position_ or elements_ a second time and skip
    // data. With the toggle ignored, it does run again.
    if (toggleStrict_ && command == lastCommand_) return;  // a repetition: acknowledged only
    lastCommand_ = command;
    ready_ = true;
    // The armed hold moves over to this command alone; ignored words and repetitions returned
    // earlier and leave it armed.
    readyHold_ = readyArmed_;
    readyArmed_ = 0;
    noBlock_ = false;
    switch (code) {
    case 2: OpenFile(); break;
    case 3: FilePacket(); break;
    case 5: OpenCatalogue(); break;
    case 6: CataloguePacket(); break;
    case 7: DiskInfo(); break;
    case 8: Delete(false); break;
    case 9: Delete(true); break;
    case 10:
        formatting_ = true;
        formatEndMs_ = nowMs + formatMs_;
        break;
    default: break;
    }
}

// Moves one level per command, or to the root with "/". The answer is in the name words: success
// replaces them with ".", while failure leaves the requested name and the open file as they were.
void SdCard::OpenCatalogue()
{
    const std::string name = NameOfWords();
    bool ok = true;
    if (name == "/") {
        path_.clear();
    } else if (name == "..") {
        if (path_.empty()) ok = false;
        else path_.pop_back();
    } else if (name != ".") {
        Entry* e = Find(*Current(), name);
        if (e && e->IsCatalogue()) path_.push_back(e);
        else ok = false;
    }
    if (ok) {
        openFile_ = nullptr;
        nameWords_[0] = 0x2E;
        nameWords_[1] = nameWords_[2] = 0;
    }
}

// A failed open also closes the file that was open before and rewinds the position; the host
// learns the result from the open-succeeded bit.
void SdCard::OpenFile()
{
    Entry* e = Find(*Current(), NameOfWords());
    opened_ = e && !e->IsCatalogue();
    openFile_ = opened_ ? e : nullptr;
    position_ = 0;
    endOfFile_ = false;
}

// Builds a count byte followed by records of 22 bytes: name from 0, attributes at 13, time at 14,
// date at 16 and size at 18, low bytes first. elements_ is the cursor: it tells how many entries
// the host already has and is advanced here, so repeating the command walks the catalogue.
void SdCard::CataloguePacket()
{
    // Either fault leaves the command without a packet; only a busy block interface shows in the
    // status, a dropped packet is silent. Both are cleared at once, so the next request works
    // again.
    if (blockBusy_ || dropPacket_) {
        noBlock_ = blockBusy_;
        blockBusy_ = dropPacket_ = false;
        return;
    }
    Entry* dir = Current();
    std::vector<const Entry*> list;
    Entry dot, dotdot;
    // Below the root the two dot entries come first and count as elements 0 and 1; both carry the
    // stamp of the current catalogue.
    if (!path_.empty()) {
        dot.name = ".";
        dotdot.name = "..";
        dot.attributes = dotdot.attributes = 0x10;
        dot.date = dotdot.date = dir->date;
        dot.time = dotdot.time = dir->time;
        list.push_back(&dot);
        list.push_back(&dotdot);
    }
    for (const Entry& c : dir->children) list.push_back(&c);
    // The count byte takes one byte off: 256 words leave 511 / 22 = 23 records. Below 12 words no
    // record fits and the count is 0.
    const uint32_t cap = (2 * packetWords_ - 1) / 22;
    // An endless catalogue goes on after its entries with made-up files, every packet full.
    const uint32_t total = endless_ ? UINT32_MAX : static_cast<uint32_t>(list.size());
    // The host can write any cursor; the limit keeps total - sent from wrapping. With 30 entries
    // and 23 per packet the counts are 23, 7 and then 0.
    const uint32_t sent = std::min<uint32_t>(elements_, total);
    const uint32_t n = std::min<uint32_t>(cap, total - sent);
    const bool bad = badCounts_ > 0;
    if (bad) --badCounts_;
    // The spoiled count says 255 while the records stay true, and elements_ below ends one too
    // high.
    std::string p(1, static_cast<char>(bad ? 255 : n));
    Entry made;
    made.attributes = 0x20;
    made.date = kDefaultDate;
    made.time = kDefaultTime;
    for (uint32_t k = 0; k < n; ++k) {
        if (sent + k >= list.size()) {
            char name[16];
            // E, seven digits and .DAT fill exactly 12 bytes; the remainder keeps the number to
            // seven digits when the cursor grows large.
            std::snprintf(name, sizeof name, "E%07u.DAT", static_cast<unsigned>((sent + k) % 10000000u));
            made.name = name;
        }
        const Entry& e = sent + k < list.size() ? *list[sent + k] : made;
        std::string r(22, '\0');
        // The record starts as zeros, so byte 12 ends even a name of full length.
        std::copy_n(e.name.begin(), std::min<size_t>(e.name.size(), 12), r.begin());
        r[13] = static_cast<char>(e.attributes);
        r[14] = static_cast<char>(e.time);
        r[15] = static_cast<char>(e.time >> 8);
        r[16] = static_cast<char>(e.date);
        r[17] = static_cast<char>(e.date >> 8);
        const uint32_t size = static_cast<uint32_t>(e.content.size());
        for (int b = 0; b < 4; ++b) r[18 + b] = static_cast<char>(size >> (8 * b));
        p += r;
    }
    if (p.size() % 2) p.push_back('\0');  // whole words
    elements_ = sent + n + (bad ? 1 : 0);
    packet_ = p;
}

// Sends the open file from position_, which the host may set to resume elsewhere. A file of 1000
// bytes in packets of 256 words gives 512 bytes, then 488 with end of file already set, and any
// further request gives the zero word.
void SdCard::FilePacket()
{
    if (blockBusy_ || dropPacket_) {
        noBlock_ = blockBusy_;
        blockBusy_ = dropPacket_ = false;
        return;
    }
    // Without an open file no packet appears, and the position and the end-of-file bit stay as
    // they were.
    if (!openFile_) return;
    const std::string& content = openFile_->content;
    // With the short end armed, half the file passes for the whole, and the end of file is
    // reported there.
    const size_t size = shortEof_ ? content.size() / 2 : content.size();
    const size_t from = std::min<size_t>(position_, size);
    const size_t count = std::min<size_t>(2 * packetWords_, size - from);
    if (count == 0) {
        // At the end: one zero word, the position kept.
        packet_.assign(2, '\0');
        endOfFile_ = true;
        return;
    }
    packet_ = content.substr(from, count);
    if (packet_.size() % 2) packet_.push_back('\0');
    // Counts file bytes without the padding: a file of 5 bytes sends 6 and ends at position 5.
    position_ = static_cast<uint32_t>(from + count);
    endOfFile_ = position_ >= size;
}

// Files are rounded up to whole sectors, so 513 bytes take 2 and an empty file none; each
// catalogue costs one more.
uint32_t SdCard::UsedSectors(const Entry& e) const
{
    uint32_t n = 0;
    for (const Entry& c : e.children) n += c.IsCatalogue() ? 1 + UsedSectors(c) : static_cast<uint32_t>((c.content.size() + 511) / 512);
    return n;
}

void SdCard::DiskInfo()
{
    totalSectors_ = kCardSectors;
    // The limit stops the subtraction from wrapping when the tree holds more than the card could.
    freeSectors_ = kCardSectors - std::min(kCardSectors, UsedSectors(root_));
}

// Name and kind must both match, so a file isn't removed by the catalogue command. Success shows
// in the name words, "." for a catalogue and zeros for a file; otherwise the requested name stays.
void SdCard::Delete(bool catalogue)
{
    Entry* dir = Current();
    const std::string name = NameOfWords();
    for (auto it = dir->children.begin(); it != dir->children.end(); ++it) {
        if (!SameName(it->name, name) || it->IsCatalogue() != catalogue) continue;
        if (catalogue && !it->children.empty()) return;  // only an empty catalogue goes
        // Compared before the erase, while the entry still exists.
        if (openFile_ == &*it) openFile_ = nullptr;
        dir->children.erase(it);
        nameWords_[0] = catalogue ? 0x2E : 0;
        nameWords_[1] = nameWords_[2] = 0;
        return;
    }
}

// Adds a host folder to what the card already holds. Unsuitable names, unreadable items and files
// over the limits are skipped silently; only a missing folder is an error.
bool SdCard::LoadFolder(const std::filesystem::path& folder, std::string& error)
{
    namespace fs = std::filesystem;
    uint64_t bytes = 0;
    // Entries already on the card count towards the limit, while the byte total starts at zero for
    // each load.
    size_t entries = CountEntries(root_);
    // A lambda can't name itself, so it gets itself as the first argument to descend into folders.
    const auto load = [&](auto& self, const fs::path& from, Entry& into, size_t depth) -> void {
        std::error_code ec;
        std::vector<fs::directory_entry> items;
        for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) items.push_back(*it);
        // The host lists a folder in no particular order; sorting makes the catalogue the same on
        // every run.
        std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
        for (const auto& item : items) {
            std::string name;
            if (!HostNameToCard(item.path().filename().string(), name) || !ShortName(name)) continue;
            if (entries >= kMaxEntries) return;
            struct stat st {};
            // stat follows links, so a linked folder is loaded like a real one, and the depth
            // limit ends a loop of links.
            if (::stat(item.path().c_str(), &st) != 0) continue;
            Entry e;
            e.name = name;
            FatStamp(st.st_mtime, e.date, e.time);
            if (S_ISDIR(st.st_mode)) {
                if (depth >= kMaxDepth) continue;
                e.attributes = 0x10;
                into.children.push_back(std::move(e));
                ++entries;
                // The entry is moved into the tree first and filled there, since e is empty after
                // the move.
                self(self, item.path(), into.children.back(), depth + 1);
            } else if (S_ISREG(st.st_mode)) {
                const uint64_t size = static_cast<uint64_t>(st.st_size);
                if (size > kMaxFileBytes || bytes + size > kMaxCardBytes) continue;
                FILE* in = std::fopen(item.path().c_str(), "rb");
                if (!in) continue;
                e.content.resize(size);
                const size_t got = size ? std::fread(e.content.data(), 1, size, in) : 0;
                std::fclose(in);
                // If the file gave fewer bytes than stat promised, only the bytes read are kept.
                e.content.resize(got);
                e.attributes = 0x20;
                bytes += got;
                into.children.push_back(std::move(e));
                ++entries;
            }
        }
    };
    if (!fs::is_directory(folder)) {
        error = "no folder " + folder.string();
        return false;
    }
    load(load, folder, root_, 0);
    return true;
}

// Returns true when the command was carried out. reply should come in empty: it gets the reason of
// a failure or, for "commands", the list of words.
bool SdCard::Command(const std::vector<std::string>& w, std::string& reply)
{
    const auto arg = [&](size_t i, uint64_t& v) { return w.size() > i && Number(w[i], v); };
    uint64_t v = 0;
    if (w.empty()) {
        reply = "sd: a command is missing";
        return false;
    }
    const std::string& c = w[0];
    if (c == "clear" && w.size() == 1) {
        trace_.clear();
        root_.children.clear();
        path_.clear();
        openFile_ = nullptr;
        return true;
    }
    if ((c == "mkdir" && w.size() == 2) || (c == "put" && (w.size() == 3 || w.size() == 4))) {
        // All parts are checked before the first catalogue is made, so a bad name changes nothing
        // on the card.
        std::vector<std::string> parts;
        for (const std::string& p : SplitPath(w[1])) {
            std::string name;
            if (!HostNameToCard(p, name) || !ShortName(name)) {
                reply = "sd: not an 8.3 name: " + p;
                return false;
            }
            parts.push_back(name);
        }
        if (parts.empty()) {
            reply = "sd: a path is missing";
            return false;
        }
        Entry* dir = &root_;
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            Entry* next = Find(*dir, parts[i]);
            // Missing parents are created on the way, so "put A/B/C.BIN 100" works on an empty
            // card.
            if (!next) {
                Entry e;
                e.name = parts[i];
                e.attributes = 0x10;
                e.date = kDefaultDate;
                e.time = kDefaultTime;
                dir->children.push_back(std::move(e));
                next = &dir->children.back();
            }
            if (!next->IsCatalogue()) {
                reply = "sd: not a catalogue: " + parts[i];
                return false;
            }
            dir = next;
        }
        if (Find(*dir, parts.back())) {
            reply = "sd: exists: " + w[1];
            return false;
        }
        Entry e;
        e.name = parts.back();
        e.date = kDefaultDate;
        e.time = kDefaultTime;
        if (c == "mkdir") {
            e.attributes = 0x10;
        } else {
            uint64_t size = 0, seed = 0;
            // The seed is optional and defaults to 0.
            if (!arg(2, size) || size > kMaxFileBytes || (w.size() == 4 && !arg(3, seed))) {
                reply = "sd: put <path> <size up to 16 MB> [seed]";
                return false;
            }
            e.attributes = 0x20;
            e.content = PatternBytes(size, static_cast<uint32_t>(seed));
        }
        dir->children.push_back(std::move(e));
        return true;
    }
    if (c == "load" && w.size() == 2) return LoadFolder(w[1], reply);
    // Opens a session without any command from the host, so the card looks taken.
    if (c == "busy" && w.size() == 1) {
        session_ = true;
        lastCommand_ = -1;
        return true;
    }
    if (c == "idle" && w.size() == 1) {
        session_ = false;
        return true;
    }
    // Takes effect with the next command that runs: its first n status reads show not ready.
    if (c == "ready" && arg(1, v) && w.size() == 2) {
        readyArmed_ = static_cast<uint32_t>(std::min<uint64_t>(v, 1000000));
        return true;
    }
    if (c == "format" && arg(1, v) && w.size() == 2) {
        formatMs_ = v;
        return true;
    }
    if (c == "blockbusy" && w.size() == 1) return blockBusy_ = true;
    if (c == "droppacket" && w.size() == 1) return dropPacket_ = true;
    // Stays on once set; unlike the two faults above, FilePacket doesn't clear it.
    if (c == "shorteof" && w.size() == 1) return shortEof_ = true;
    if (c == "badcount" && arg(1, v) && w.size() == 2) {
        badCounts_ = static_cast<uint32_t>(std::min<uint64_t>(v, 1000000));
        return true;
    }
    if (c == "badname" && arg(1, v) && w.size() == 2) {
        badNames_ = static_cast<uint32_t>(std::min<uint64_t>(v, 1000000));
        return true;
    }
    if (c == "lostanswer" && w.size() == 1) return loseAnswer_ = true;
    if (c == "endless" && w.size() == 2 && (w[1] == "on" || w[1] == "off")) {
        endless_ = w[1] == "on";
        return true;
    }
    if (c == "commands" && w.size() == 1) {
        // The longest item, a space and 0xFFFFFFFF, takes 11 characters and the closing zero.
        char text[16];
        for (uint32_t word : trace_) {
            std::snprintf(text, sizeof text, "%s0x%X", reply.empty() ? "" : " ", word);
            reply += text;
        }
        return true;
    }
    if (c == "toggle" && w.size() == 2 && (w[1] == "strict" || w[1] == "ignore")) {
        toggleStrict_ = w[1] == "strict";
        return true;
    }
    reply = "sd: unknown command " + c;
    return false;
}

}  // namespace codrv::sim
