// Channel recording files (".ocf"): one binary file per oscilloscope channel and per day, a fixed
// header with the channel's description and display settings, then 13-byte records (gap marker,
// milliseconds since midnight, value). A sibling viewer program reads the same files, so the layout
// never changes: every field little-endian, texts windows-1251, zero-padded in their fields.
//
// A file stays open while its channel records, and has that one writer: it is opened and created
// under its exclusive lock, which another open handle of it (another channel of the same element,
// another run of the program) is refused. Records are appended with one positioned write; reads
// for drawing and searching go through a memory map of the file, so a redraw over a whole day
// costs no system call per record. The map is made, and its pages brought in, when the file opens:
// the first redraw of a whole day does not stop for a page fault at every record it reads. Only a
// file of normal size is brought in whole; of an abnormally large one only as many pages as a
// whole-day redraw reads are asked for, the rest is left to the system. Another program may still
// cut the file short under the map: every read stays within the size the file had when it was last
// looked at, which every read looks at again but the drawing walk's (it looks once per walk), so no
// page past the file's end is touched.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace scopefile {

inline constexpr int kHeaderSize = 1163;
inline constexpr int kRecordSize = 13;
inline constexpr int kRecordSizeV1 = 9;
inline constexpr int kCurrentVersion = 6;

// Header offsets of the fields that are rewritten in place.
inline constexpr int kOffsetScale = 1146;
inline constexpr int kOffsetOffset = 1150;
inline constexpr int kOffsetPen = 1154;  // width, then style
inline constexpr int kOffsetColor = 1156;

// Field sizes of the current version (texts include their terminator).
inline constexpr int kCommentField = 1001;
inline constexpr int kGroupField = 65;
inline constexpr int kNameField = 65;
inline constexpr int kUnitsField = 11;
inline constexpr int kOldTextField = 41;  // group and name of versions 1 to 5

}  // namespace scopefile

// What the header describes. Texts are UTF-8 here and windows-1251 in the file.
struct ChannelHeader {
    char kind = 'A';
    std::string comment;  // at most 1000 characters
    std::string group;    // at most 64
    std::string name;     // at most 64
    std::string units;    // at most 10
    float scale = 1.0f;
    float offset = 0.0f;
    uint8_t penWidth = 2;
    uint8_t penStyle = 0;
    uint32_t color = 0xFFFFFF;  // 0x00BBGGRR
    uint8_t typeCode = 0;
    uint8_t typeAux1 = 0;
    uint8_t typeAux2 = 0;
};

struct ChannelRecord {
    uint8_t marker = 0;  // 1: the trace is not joined from the record before
    uint32_t time = 0;   // milliseconds since midnight of the file's day
    double value = 0.0;
};

// The file name of a channel (without the extension): ( ) / ? : and '"' become "_".
std::string MakeChannelFileName(std::string_view channelName);

// The header as it is written: exactly 1163 bytes of the current version.
std::string EncodeChannelHeader(const ChannelHeader& header);

// The version of a signature ("ocf" 1, "oc2" .. "oc6" 2 .. 6), 0 for anything else.
int ChannelFileVersion(std::string_view signature);

// One open channel file. Move-only; closing (or destroying) releases the handle and the map, and
// every handle is zeroed when closed.
class ChannelFile {
public:
    ChannelFile() = default;
    ~ChannelFile();
    ChannelFile(const ChannelFile&) = delete;
    ChannelFile& operator=(const ChannelFile&) = delete;
    ChannelFile(ChannelFile&& other) noexcept;
    ChannelFile& operator=(ChannelFile&& other) noexcept;

    // Outcome of an open: on failure `error` holds the reason as the engine reports it, and
    // `version` the version found in the signature (0 when none was read).
    struct OpenResult {
        bool ok = false;
        bool existed = false;  // the file was there (a failure left it untouched)
        // Another open handle holds the file ("Can't open file in mode 2"): it has a writer, and is
        // neither to be moved aside nor created over.
        bool held = false;
        int version = 0;
        std::string error;
    };

    // Creates a new file with the header, locked; never replaces an existing file. False with the
    // reason ("File creation error") when the file cannot be made or its header cannot be written
    // (nothing is left then: the file takes its name only once its header is written).
    bool Create(const std::filesystem::path& path, const ChannelHeader& header, std::string& error);
    // Opens an existing file for recording under its lock: only a complete current-version file
    // whose size is the header and a whole number of records opens; its header is read into
    // `header`. A file that exists but does not open stays locked until Close or Create (so that it
    // can be moved aside with no other writer at it), unless another handle holds it.
    OpenResult Open(const std::filesystem::path& path, ChannelHeader& header);
    void Close();

    // Follows a file that another program cut short since it was last looked at: the records past
    // its end are gone, the count becomes the records it still holds whole (none when it was cut
    // into its header), and the next record is appended after them. True when the file was cut.
    bool FollowCutShort();
    // The header is no longer whole (the file was cut into it): it has to be written again.
    bool HeaderCut() const { return fd_ >= 0 && present_ < scopefile::kHeaderSize; }

    bool IsOpen() const { return fd_ >= 0; }
    int Version() const { return version_; }
    int RecordSize() const { return recordSize_; }
    uint32_t RecordCount() const { return recordCount_; }
    // One past the last record.
    int64_t EndPos() const { return scopefile::kHeaderSize + int64_t(recordCount_) * recordSize_; }

    // Record positions: valid positions run from the header size (first record) to EndPos(); each
    // helper gives 0 when the result falls outside them.
    int64_t PrevRecordPos(int64_t pos) const { return Checked(pos - recordSize_); }
    int64_t NextRecordPos(int64_t pos) const { return Checked(pos + recordSize_); }
    int64_t BackRecordPos(int64_t pos, int64_t n) const { return Checked(pos - n * recordSize_); }
    int64_t LastRecordPos() const { return recordCount_ ? EndPos() - recordSize_ : 0; }
    // The position of the record with this number (0 = first), 0 beyond the last.
    int64_t RecordPos(uint32_t number) const
    {
        return number < recordCount_ ? scopefile::kHeaderSize + int64_t(number) * recordSize_ : 0;
    }
    bool IsRecordPos(int64_t pos) const
    {
        return pos >= scopefile::kHeaderSize && pos + recordSize_ <= EndPos() &&
               (pos - scopefile::kHeaderSize) % recordSize_ == 0;
    }

    // The record at a position; nothing for a position that holds no record (0, the end, one
    // between records, or one past the end of a file cut short). The file's size is looked at anew.
    std::optional<ChannelRecord> ReadRecord(int64_t pos) const;
    // The same for the drawing walk, which reads thousands of records per redraw: straight from the
    // map where it holds the record within the size last looked at (the walk starts with a
    // ReadRecord), else through ReadRecord. False where there is no record.
    bool Fetch(int64_t pos, ChannelRecord& r) const
    {
        ++reads_;
        if constexpr (std::endian::native == std::endian::little) {
            if (map_ && recordSize_ == scopefile::kRecordSize && pos >= scopefile::kHeaderSize &&
                pos + scopefile::kRecordSize <= Readable() && (pos - scopefile::kHeaderSize) % scopefile::kRecordSize == 0 &&
                size_t(Readable()) <= mapLength_) {
                const unsigned char* p = map_ + pos;
                r.marker = p[0];
                std::memcpy(&r.time, p + 1, sizeof r.time);
                std::memcpy(&r.value, p + 5, sizeof r.value);
                return true;
            }
        }
        const std::optional<ChannelRecord> read = ReadRecord(pos);
        --reads_;  // counted once
        if (!read) return false;
        r = *read;
        return true;
    }
    // Asks the processor for the record at a position ahead of its read (a walk through a day
    // jumps pages at every step); nothing where it is not mapped.
    void Prefetch(int64_t pos) const
    {
        if (map_ && pos >= scopefile::kHeaderSize && pos < Readable()) __builtin_prefetch(map_ + pos);
    }
    // Records read since the file was opened.
    uint64_t ReadCount() const { return reads_; }

    // Appends one record at the end. A failed or short write is undone (the file keeps whole
    // records) and the count stays.
    bool Append(const ChannelRecord& record);
    // Rewrites bytes of the header in place.
    bool WriteHeaderBytes(int offset, std::string_view bytes);

    // The position of the record nearest in time to t (a binary search over the records, which
    // are written in time order), 0 when the file holds none.
    int64_t NearestRecordPos(int64_t t) const;

private:
    // The bytes that may be read: the records counted, as far as the file held them when its size
    // was last looked at.
    int64_t Readable() const { return std::min(EndPos(), present_); }
    // Looks at the file's size again.
    void Recheck() const;
    // The record at a position within Readable(), without looking at the size again.
    std::optional<ChannelRecord> ReadWithin(int64_t pos) const;
    int64_t Checked(int64_t pos) const
    {
        return pos >= scopefile::kHeaderSize && pos <= EndPos() ? pos : 0;
    }
    bool EnsureMapped(int64_t size) const;
    // Maps the records (and brings their pages in).
    void MapAhead() const;
    void BringIn() const;
    void Unmap() const;

    int fd_ = -1;
    int heldFd_ = -1;  // a file that did not open, kept locked until it has been moved aside
    int version_ = 0;
    int recordSize_ = scopefile::kRecordSize;
    uint32_t recordCount_ = 0;
    mutable int64_t present_ = 0;  // the file's size when last looked at
    // The read map: it reaches beyond the end of the file so that appended records are readable
    // without mapping again; only bytes below EndPos() are ever read.
    mutable const unsigned char* map_ = nullptr;
    mutable size_t mapLength_ = 0;
    mutable bool mapFailed_ = false;
    mutable uint64_t reads_ = 0;
    mutable unsigned pageSum_ = 0;  // what touching the pages read (kept, so the touch stays)
};
