#include "scope/ChannelFile.h"

#include "common/ByteIO.h"
#include "common/Cp1251.h"
#include "common/Paths.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using namespace scopefile;

namespace {

// The map reaches this far beyond the file at least, so a day of appends rarely maps again.
constexpr size_t kMapReserve = size_t(16) << 20;
// Pages are at least this large.
constexpr size_t kPageStep = 4096;
// A file up to this size is brought in whole when mapped (a day of a channel every 100 ms is 11 MB,
// every 20 ms 56 MB).
constexpr size_t kWholeFileBringIn = size_t(256) << 20;
// Above it, pages at this many places: about the records a redraw over the widest trace area reads.
constexpr size_t kSparseBringInPages = 4096;

void PutText(ByteWriter& w, const std::string& utf8, size_t field)
{
    std::string bytes = Utf8ToCp1251(utf8);
    if (bytes.size() > field - 1) bytes.resize(field - 1);
    w.Bytes(bytes);
    w.Zeros(field - bytes.size());
}

// A text field: the bytes before the first zero, at most field - 1 of them.
std::string TakeText(const std::string& raw)
{
    std::string bytes = raw.substr(0, raw.empty() ? 0 : raw.size() - 1);
    const size_t zero = bytes.find('\0');
    if (zero != std::string::npos) bytes.resize(zero);
    return Cp1251ToUtf8(bytes);
}

// The whole buffer by positioned reads or writes; false on an error or an end of file.
template <typename Chunk, typename Data>
bool Whole(Chunk chunk, int fd, Data data, size_t size, int64_t offset)
{
    while (size > 0) {
        const ssize_t n = chunk(fd, data, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
        offset += n;
    }
    return true;
}

bool WriteAll(int fd, const char* data, size_t size, int64_t offset) { return Whole(pwrite, fd, data, size, offset); }
bool ReadAll(int fd, char* data, size_t size, int64_t offset) { return Whole(pread, fd, data, size, offset); }

}  // namespace

std::string MakeChannelFileName(std::string_view channelName)
{
    std::string out(channelName);
    for (char& c : out)
        if (c == '(' || c == ')' || c == '/' || c == '?' || c == ':' || c == '"') c = '_';
    return out;
}

std::string EncodeChannelHeader(const ChannelHeader& h)
{
    ByteWriter w;
    w.Bytes("oc6");
    w.U8(static_cast<uint8_t>(h.kind));
    PutText(w, h.comment, kCommentField);
    PutText(w, h.group, kGroupField);
    PutText(w, h.name, kNameField);
    PutText(w, h.units, kUnitsField);
    w.F32(h.scale);
    w.F32(h.offset);
    w.U8(h.penWidth);
    w.U8(h.penStyle);
    w.U32(h.color);
    w.U8(h.typeCode);
    w.U8(h.typeAux1);
    w.U8(h.typeAux2);
    return w.Take();
}

int ChannelFileVersion(std::string_view signature)
{
    if (signature == "ocf") return 1;
    if (signature.size() == 3 && signature.substr(0, 2) == "oc" && signature[2] >= '2' && signature[2] <= '6')
        return signature[2] - '0';
    return 0;
}

ChannelFile::~ChannelFile() { Close(); }

ChannelFile::ChannelFile(ChannelFile&& other) noexcept { *this = std::move(other); }

ChannelFile& ChannelFile::operator=(ChannelFile&& other) noexcept
{
    if (this == &other) return *this;
    Close();
    fd_ = std::exchange(other.fd_, -1);
    heldFd_ = std::exchange(other.heldFd_, -1);
    present_ = std::exchange(other.present_, 0);
    version_ = std::exchange(other.version_, 0);
    recordSize_ = std::exchange(other.recordSize_, kRecordSize);
    recordCount_ = std::exchange(other.recordCount_, 0);
    map_ = std::exchange(other.map_, nullptr);
    mapLength_ = std::exchange(other.mapLength_, 0);
    mapFailed_ = std::exchange(other.mapFailed_, false);
    reads_ = std::exchange(other.reads_, 0);
    return *this;
}

void ChannelFile::Unmap() const
{
    if (map_) munmap(const_cast<unsigned char*>(map_), mapLength_);
    map_ = nullptr;
    mapLength_ = 0;
}

void ChannelFile::Close()
{
    Unmap();
    mapFailed_ = false;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (heldFd_ >= 0) close(heldFd_);
    heldFd_ = -1;
    present_ = 0;
    version_ = 0;
    recordSize_ = kRecordSize;
    recordCount_ = 0;
    reads_ = 0;
}

bool ChannelFile::Create(const std::filesystem::path& path, const ChannelHeader& header, std::string& error)
{
    Close();
    // Never truncates: whatever was there has been moved aside or did not exist. Nor does it
    // replace a file another writer made meanwhile: the name is then taken, and the add fails.
    const int fd = CreateLocked(path, EncodeChannelHeader(header));
    if (fd < 0) {
        error = "File creation error";
        return false;
    }
    fd_ = fd;
    present_ = kHeaderSize;
    version_ = kCurrentVersion;
    recordSize_ = kRecordSize;
    recordCount_ = 0;
    return true;
}

ChannelFile::OpenResult ChannelFile::Open(const std::filesystem::path& path, ChannelHeader& header)
{
    Close();
    OpenResult r;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        r.error = "file not exist";
        return r;
    }
    r.existed = true;
    const int fd = OpenLocked(path, O_RDWR);
    if (fd < 0) {
        // Another writer holds it (another channel of the same element, another run of the
        // program): it stays as it is, for that writer.
        r.held = errno == EWOULDBLOCK;
        if (errno == ENOENT) r.existed = false;
        r.error = errno == ENOENT ? "file not exist" : "Can't open file in mode 2";
        return r;
    }
    auto fail = [&](const char* why) {
        if (why) r.error = why;
        // Locked still, until the caller has moved it aside.
        heldFd_ = fd;
        return r;
    };
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail("Can't open file in mode 2");
    const int64_t size = st.st_size;

    std::string head(size_t(std::min<int64_t>(size, kHeaderSize)), '\0');
    if (!ReadAll(fd, head.data(), head.size(), 0)) return fail("Can't open file in mode 2");
    ByteReader in(head);

    r.version = ChannelFileVersion(in.Bytes(3));
    if (r.version == 0) return fail("file signature is invalid");
    // The two oldest formats are never continued: the caller moves the file aside.
    if (r.version <= 2) return fail(nullptr);
    const int recordSize = r.version == 1 ? kRecordSizeV1 : kRecordSize;

    if (in.Remaining() < 1) return fail("Can't read osType from file");
    const char kind = static_cast<char>(in.U8());
    if (kind == 'B') return fail("Неверный тип осциллограммы - B");
    if (kind != 'A') return fail("osType from file is invalid");

    ChannelHeader h;
    h.kind = kind;
    auto text = [&](size_t field, std::string& out) {
        if (in.Remaining() < field) return false;
        out = TakeText(in.Bytes(field));
        return true;
    };
    if (!text(kCommentField, h.comment)) return fail("Can't read comment from file");
    if (r.version >= 5 && !text(r.version == 5 ? kOldTextField : kGroupField, h.group))
        return fail("Can't read variable group");
    if (!text(r.version == 6 ? kNameField : kOldTextField, h.name)) return fail("Can't read variable name");
    if (!text(kUnitsField, h.units)) return fail("Can't read variable dimension");
    // A header cut inside its numbers ends short of its size and fails below.
    h.scale = in.F32();
    h.offset = in.F32();
    h.penWidth = in.U8();
    if (r.version >= 5) h.penStyle = in.U8();
    h.color = in.U32();
    if (r.version == 6) {
        h.typeCode = in.U8();
        h.typeAux1 = in.U8();
        h.typeAux2 = in.U8();
    }
    if (!in.Ok() || in.Position() != size_t(kHeaderSize)) return fail("FileHeadSize error");
    if ((size - kHeaderSize) % recordSize != 0) return fail("File size error");
    const int64_t count = (size - kHeaderSize) / recordSize;
    if (count > int64_t(UINT32_MAX)) return fail("File size error");

    fd_ = fd;
    present_ = size;
    version_ = r.version;
    recordSize_ = recordSize;
    recordCount_ = static_cast<uint32_t>(count);
    header = std::move(h);
    r.ok = true;
    MapAhead();
    return r;
}

void ChannelFile::MapAhead() const { EnsureMapped(EndPos()); }

bool ChannelFile::EnsureMapped(int64_t size) const
{
    if (map_ && mapLength_ >= size_t(size)) return true;
    if (mapFailed_ || fd_ < 0) return false;
    Unmap();
    const size_t length = std::max(size_t(size) * 2, size_t(size) + kMapReserve);
    void* p = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) {
        mapFailed_ = true;  // reads fall back to positioned reads
        return false;
    }
    map_ = static_cast<const unsigned char*>(p);
    mapLength_ = length;
    BringIn();
    return true;
}

void ChannelFile::BringIn() const
{
    Recheck();
    const size_t bytes = std::min(size_t(Readable()), mapLength_);
    if (!map_ || bytes == 0) return;
    unsigned char* base = const_cast<unsigned char*>(map_);
    if (bytes <= kWholeFileBringIn) {
        // The file's pages brought in now (only its own: pages beyond its end cannot be): a redraw
        // of the whole day reads a record every few pages, and paying for each page at its first
        // touch made the first redraw after opening many frames long.
#ifdef MADV_POPULATE_READ
        if (madvise(base, bytes, MADV_POPULATE_READ) == 0) return;
        // The file was cut short meanwhile: no page of it is touched here.
        if (errno != EINVAL) return;
#endif
        madvise(base, bytes, MADV_WILLNEED);
        unsigned sum = 0;
        for (size_t k = 0; k < bytes; k += kPageStep) sum += map_[k];
        pageSum_ = sum;
        return;
    }
    // A file far larger than a day of recording normally makes: populating it all would hold the
    // window for as long as the disk takes to read it. A whole-day redraw reads a record every few
    // thousand here, spread evenly; the system is asked for pages at as many places, in the
    // background, and reads each further page where the walk touches it, without reading around it.
    madvise(base, mapLength_, MADV_RANDOM);
    const size_t page = size_t(sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : long(kPageStep));
    const size_t first = size_t(kHeaderSize) / page * page;
    const size_t span = bytes - first;
    for (size_t k = 0; k < kSparseBringInPages; ++k) {
        const size_t at = (first + span / kSparseBringInPages * k) / page * page;
        madvise(base + at, page, MADV_WILLNEED);
    }
}

void ChannelFile::Recheck() const
{
    struct stat st {};
    present_ = fd_ >= 0 && fstat(fd_, &st) == 0 ? int64_t(st.st_size) : 0;
}

bool ChannelFile::FollowCutShort()
{
    if (fd_ < 0) return false;
    Recheck();
    if (present_ >= EndPos()) return false;
    recordCount_ = present_ > kHeaderSize ? static_cast<uint32_t>((present_ - kHeaderSize) / recordSize_) : 0;
    return true;
}

std::optional<ChannelRecord> ChannelFile::ReadRecord(int64_t pos) const
{
    Recheck();
    return ReadWithin(pos);
}

std::optional<ChannelRecord> ChannelFile::ReadWithin(int64_t pos) const
{
    ++reads_;
    if (fd_ < 0 || !IsRecordPos(pos)) return std::nullopt;
    // Mapping looks at the size too: the record is checked against the size seen last.
    const bool mapped = EnsureMapped(EndPos());
    if (pos + recordSize_ > present_) return std::nullopt;
    unsigned char buffer[kRecordSize];
    const unsigned char* p = buffer;
    if (mapped) p = map_ + pos;
    else if (!ReadAll(fd_, reinterpret_cast<char*>(buffer), size_t(recordSize_), pos)) return std::nullopt;
    ByteReader in(p, size_t(recordSize_));
    ChannelRecord r;
    r.marker = in.U8();
    r.time = in.U32();
    r.value = recordSize_ == kRecordSizeV1 ? double(in.F32()) : in.F64();
    return r;
}

bool ChannelFile::Append(const ChannelRecord& record)
{
    if (fd_ < 0 || recordSize_ != kRecordSize) return false;
    ByteWriter w;
    w.U8(record.marker);
    w.U32(record.time);
    w.F64(record.value);
    const int64_t end = EndPos();
    if (!WriteAll(fd_, w.Data().data(), w.Size(), end)) {
        // A part of the record may have reached the disk: cut it off again.
        if (ftruncate(fd_, end) != 0) {
            // Nothing more to do; the count stays and later reads stay within whole records.
        }
        return false;
    }
    ++recordCount_;
    present_ = std::max(present_, EndPos());
    return true;
}

bool ChannelFile::WriteHeaderBytes(int offset, std::string_view bytes)
{
    if (fd_ < 0 || offset < 0 || offset + int64_t(bytes.size()) > kHeaderSize) return false;
    if (!WriteAll(fd_, bytes.data(), bytes.size(), offset)) return false;
    present_ = std::max(present_, int64_t(offset) + int64_t(bytes.size()));
    return true;
}

int64_t ChannelFile::NearestRecordPos(int64_t t) const
{
    // Over the records the file holds now.
    Recheck();
    const uint32_t count = static_cast<uint32_t>(std::max<int64_t>(0, Readable() - kHeaderSize) / recordSize_);
    if (count == 0) return 0;
    // The first record at or after t.
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        const auto r = ReadWithin(RecordPos(mid));
        if (!r) return 0;
        if (int64_t(r->time) < t) lo = mid + 1;
        else hi = mid;
    }
    if (lo == count) return RecordPos(lo - 1);
    if (lo == 0) return RecordPos(0);
    const auto after = ReadWithin(RecordPos(lo));
    const auto before = ReadWithin(RecordPos(lo - 1));
    if (!after || !before) return 0;
    return t - int64_t(before->time) < int64_t(after->time) - t ? RecordPos(lo - 1) : RecordPos(lo);
}
