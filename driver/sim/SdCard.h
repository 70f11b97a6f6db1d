// The SD card of a simulated drive and the interpreter that serves it: the command/status object
// 0x2710.00 and the parameter object 0x2711 (.01 packet words, .02 file position, .04-.06 name
// characters, .08 catalogue entries sent, .09/.0A free and total sectors), with packets handed to
// the transfer buffer for the program's block receiver.
//
// A command runs inside the write that carries it, so no status read ever sees the READY of the
// one before. A command with the toggle bit and code of the last one since the session opened is
// a repetition: acknowledged, not carried out again. The session opens with the first command or
// packet-length write after a release and closes with the release (code 0) or when the program
// has not touched the interpreter for a while.
//
// What the real interpreter does with repeated toggles, at the end of a file and when a session
// expires cannot be confirmed without a controller; this is one reading of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <list>
#include <string>
#include <vector>

namespace codrv::sim {

class SdCard {
public:
    static constexpr uint16_t kCommandIndex = 0x2710;
    static constexpr uint16_t kParamIndex = 0x2711;
    static constexpr uint64_t kSessionTimeoutMs = 60000;

    struct Entry {
        std::string name;  // windows-1251 bytes, 8.3
        uint8_t attributes = 0;
        uint16_t time = 0;  // FAT time and date
        uint16_t date = 0;
        std::string content;       // a file's bytes
        std::list<Entry> children;  // a catalogue's entries, in listing order
        bool IsCatalogue() const { return (attributes & 0x10) != 0; }
    };

    SdCard();

    // Object access; false for an object the interpreter does not have.
    bool Read(uint16_t index, uint8_t sub, uint32_t& value, uint64_t nowMs);
    bool Write(uint16_t index, uint8_t sub, uint32_t value, uint64_t nowMs);
    // An object's value as a read would give it, without the read's effects (a fault's count).
    bool Peek(uint16_t index, uint8_t sub, uint32_t& value) const;
    // The packet the last command produced, once (empty when it produced none).
    std::string TakePacket();
    void Tick(uint64_t nowMs);
    // Power-up: the session is closed and the card filled again from its host folder (if any).
    void PowerUp(uint64_t nowMs);

    // The host folder copied onto the card at every power-up (never written back): names that are
    // no 8.3 names are skipped, and the copy stops at the card's bounds. Empty: none.
    void SetSourceFolder(const std::filesystem::path& folder) { sourceFolder_ = folder; }
    // Test commands, the words after "sd": clear, mkdir <path>, put <path> <size> [seed],
    // load <folder>, busy (a session is open), idle (the session expired), ready <k> (the next
    // command's READY comes after k status reads), format <ms>, blockbusy (the next packet cannot
    // take the block transfer), droppacket (the next packet is lost), shorteof (files end at half
    // their size), badcount <k> (the next k catalogue packets claim 255 entries and the count of
    // entries sent disagrees), badname <k> (the next k name read-backs differ), lostanswer (the
    // next command is carried out but its write answered with an abort, as when the confirmation
    // is lost), endless on|off (every catalogue goes on after its entries with made-up files and
    // never ends), toggle strict|ignore, commands (the reply lists the command words received since
    // the last "clear", repetitions included). False with the reason.
    bool Command(const std::vector<std::string>& words, std::string& reply);

    // The bytes `put` writes: a function of the seed and the position.
    static std::string PatternBytes(size_t size, uint32_t seed);
    // True once after a command whose confirmation is to be lost (lostanswer).
    bool TakeLostAnswer()
    {
        const bool lost = answerLost_;
        answerLost_ = false;
        return lost;
    }

    Entry& Root() { return root_; }

private:
    uint32_t Status() const;
    void RunCommand(uint32_t word, uint64_t nowMs);
    void OpenCatalogue();
    void OpenFile();
    void CataloguePacket();
    void FilePacket();
    void DiskInfo();
    void Delete(bool catalogue);
    void Touch(uint64_t nowMs);
    std::string NameOfWords() const;
    Entry* Current();
    Entry* Find(Entry& in, const std::string& name);
    bool LoadFolder(const std::filesystem::path& folder, std::string& error);
    uint32_t UsedSectors(const Entry& e) const;

    Entry root_;
    std::vector<Entry*> path_;  // catalogues open below the root
    Entry* openFile_ = nullptr;
    std::filesystem::path sourceFolder_;

    bool session_ = false;
    bool ready_ = true;
    bool endOfFile_ = false;
    bool opened_ = false;
    bool noBlock_ = false;
    uint64_t lastTouchMs_ = 0;
    uint64_t formatEndMs_ = 0;
    bool formatting_ = false;

    uint32_t packetWords_ = 256;     // in use: 1..256
    uint32_t packetWordsRaw_ = 256;  // as written
    uint32_t reserved_[2] = {};
    uint32_t position_ = 0;
    uint32_t nameWords_[3] = {};
    uint32_t elements_ = 0;
    uint32_t freeSectors_ = 0;
    uint32_t totalSectors_ = 0;
    std::string packet_;

    // The last command since the session opened (toggle bit and code), -1 none.
    int32_t lastCommand_ = -1;

    // Faults.
    bool toggleStrict_ = true;
    uint32_t readyArmed_ = 0;     // status reads without READY after the next command
    uint32_t readyHold_ = 0;      // status reads without READY still to give
    uint64_t formatMs_ = 200;
    bool blockBusy_ = false;      // the next packet cannot take the block interface
    bool dropPacket_ = false;     // the next packet is lost
    bool shortEof_ = false;       // files end at half their size
    uint32_t badCounts_ = 0;      // catalogue packets still to give with a count that disagrees
    uint32_t badNames_ = 0;       // name read-backs still to give wrong
    bool loseAnswer_ = false;     // the next command's confirmation is lost
    bool endless_ = false;        // catalogues never end
    bool answerLost_ = false;     // ... and this one's was
    std::vector<uint32_t> trace_; // command words received
};

}  // namespace codrv::sim
