#include "common/ZipWriter.h"

#include "common/ByteIO.h"
#include "common/Cp1251.h"

#include <zlib.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint16_t kVersionMadeBy = 0x0B17;
constexpr uint16_t kVersionNeeded = 20;
constexpr uint16_t kFlagMaxCompression = 0x0002;
constexpr uint16_t kFlagDataDescriptor = 0x0008;
constexpr uint16_t kFlagUtf8Name = 0x0800;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
constexpr uint32_t kFolderAttributes = 0x41C00010;
constexpr size_t kMaxNameChars = 259;
constexpr size_t kBlockSize = 16384;
constexpr uint16_t kLocalExtraSize = 17;
constexpr uint16_t kCentralExtraSize = 9;
constexpr size_t kMaxEntries = 0xFFFF;  // the end record counts entries in 16 bits
constexpr uint64_t kMaxOffset = 0xFFFFFFFFu;

thread_local uint32_t g_lastResult = ZR_OK;

uint32_t Keep(uint32_t result)
{
    g_lastResult = result;
    return result;
}

struct ZipEntry {
    uint16_t flags = 0;
    uint16_t method = kMethodStored;
    uint32_t dosTimeDate = 0;
    uint32_t crc = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    uint16_t internalAttributes = 0;
    uint32_t externalAttributes = 0;
    uint32_t localHeaderOffset = 0;
    uint32_t modified = 0, accessed = 0, created = 0;  // seconds since 1970, UTC
    std::string name;                                   // as stored ("/" separators)
};

struct ZStreamDeleter {
    void operator()(z_stream* s) const
    {
        deflateEnd(s);
        delete s;
    }
};

}  // namespace

struct TZip {
    int fd = -1;
    std::filesystem::path target;    // the archive's name
    std::filesystem::path tempPath;  // written here, renamed to `target` when closed complete
    uint64_t writePos = 0;           // bytes written so far
    bool failed = false;             // the output can no longer be trusted
    std::vector<ZipEntry> entries;
    std::unique_ptr<z_stream, ZStreamDeleter> deflater;  // made on the first deflated entry
    std::vector<unsigned char> readBuffer = std::vector<unsigned char>(kBlockSize);
    std::vector<unsigned char> outBuffer = std::vector<unsigned char>(kBlockSize);
};

namespace {

bool WriteAllAt(int fd, const void* data, size_t size, off_t offset)
{
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = pwrite(fd, p, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// Appends at the write position.
bool Append(TZip& z, const void* data, size_t size)
{
    if (z.writePos + size > kMaxOffset) return false;  // beyond what the 32-bit offsets can address
    if (!WriteAllAt(z.fd, data, size, static_cast<off_t>(z.writePos))) return false;
    z.writePos += size;
    return true;
}

// Drops whatever a failed entry left after `pos`, so the archive stays a valid sequence of entries.
void Rewind(TZip& z, uint64_t pos)
{
    if (ftruncate(z.fd, static_cast<off_t>(pos)) != 0) z.failed = true;
    z.writePos = pos;
}

ssize_t ReadSome(int fd, void* buf, size_t size)
{
    for (;;) {
        const ssize_t n = read(fd, buf, size);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

uint32_t ClampSeconds(int64_t t)
{
    if (t < 0) return 0;
    if (t > 0xFFFFFFFFll) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(t);
}

// DOS date in the high half, time in the low half, from the local time of `t` (ZIP readers take
// these fields as local time). Times outside the DOS range 1980-2107 are pinned to its ends.
uint32_t DosTimeDate(time_t t)
{
    std::tm lt{};
    if (!localtime_r(&t, &lt)) return (1u << 5 | 1u) << 16;
    int year = lt.tm_year + 1900;
    int month = lt.tm_mon + 1, day = lt.tm_mday, hour = lt.tm_hour, minute = lt.tm_min;
    int second = lt.tm_sec > 59 ? 59 : lt.tm_sec;
    if (year < 1980) year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    if (year > 2107) year = 2107, month = 12, day = 31, hour = 23, minute = 59, second = 58;
    const uint32_t date = static_cast<uint32_t>((year - 1980) * 512 + month * 32 + day);
    const uint32_t time = static_cast<uint32_t>(hour * 2048 + minute * 32 + second / 2);
    return date << 16 | time;
}

// Archives and compressed files gain nothing from deflate: they are stored.
bool IsStoredExtension(const std::string& name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = name.substr(dot);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* e : {".z", ".zip", ".zoo", ".arc", ".lzh", ".arj", ".gz", ".tgz"})
        if (ext == e) return true;
    return false;
}

// A DOS/Windows executable: "MZ", and the header offset at 60 pointing to a PE/NE/LE/MZ signature
// with at least 52 bytes after it.
bool LooksExecutable(int fd, uint64_t size)
{
    if (size < 64) return false;  // too short to hold the header offset at 60
    unsigned char head[64];
    if (pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return false;
    if (head[0] != 'M' || head[1] != 'Z') return false;
    const uint64_t at = LoadU32(head + 60);
    if (at + 52 > size) return false;
    unsigned char sig[4];
    if (pread(fd, sig, 4, static_cast<off_t>(at)) != 4) return false;
    if (sig[2] != 0 || sig[3] != 0) return false;
    return (sig[0] == 'P' && sig[1] == 'E') || (sig[0] == 'N' && sig[1] == 'E') || (sig[0] == 'L' && sig[1] == 'E') ||
           (sig[0] == 'M' && sig[1] == 'Z');
}

// The fields local and central headers share, from "version needed" to the extra-field length.
void PutSharedFields(ByteWriter& w, const ZipEntry& e, uint16_t flags, uint16_t extraLength)
{
    w.U16(kVersionNeeded);
    w.U16(flags);
    w.U16(e.method);
    w.U32(e.dosTimeDate);
    w.U32(e.crc);
    w.U32(e.compressedSize);
    w.U32(e.uncompressedSize);
    w.U16(static_cast<uint16_t>(e.name.size()));
    w.U16(extraLength);
}

std::string LocalHeader(const ZipEntry& e, uint16_t flags)
{
    ByteWriter w;
    w.U32(0x04034B50);
    PutSharedFields(w, e, flags, kLocalExtraSize);
    w.Bytes(e.name);
    // Extended timestamp: modification, access and creation time.
    w.U16(0x5455);
    w.U16(13);
    w.U8(7);
    w.U32(e.modified);
    w.U32(e.accessed);
    w.U32(e.created);
    return w.Take();
}

std::string CentralHeader(const ZipEntry& e)
{
    ByteWriter w;
    w.U32(0x02014B50);
    w.U16(kVersionMadeBy);
    PutSharedFields(w, e, e.flags, kCentralExtraSize);
    w.U16(0);  // comment length
    w.U16(0);  // disk number start
    w.U16(e.internalAttributes);
    w.U32(e.externalAttributes);
    w.U32(e.localHeaderOffset);
    w.Bytes(e.name);
    w.U16(0x5455);
    w.U16(5);
    w.U8(7);
    w.U32(e.modified);
    return w.Take();
}

// Judges the data to be text when bytes 0-6 and 128-255 are at most a quarter as many as 7-127.
bool LooksLikeText(const unsigned char* data, size_t size)
{
    size_t binary = 0, text = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] <= 6 || data[i] >= 128) ++binary;
        else ++text;
    }
    return binary <= text / 4;
}

// The entry's data: stored blocks or one raw deflate stream, with the CRC-32 and the sizes. False
// on a read or write failure.
bool WriteData(TZip& z, int src, ZipEntry& e)
{
    uint64_t total = 0, compressed = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    z_stream* s = nullptr;
    if (e.method == kMethodDeflated) {
        if (!z.deflater) {
            auto fresh = std::unique_ptr<z_stream, ZStreamDeleter>(new z_stream{});
            // Level 8 of zlib is the classic level-8 tuning (good 32, lazy 128, nice 258, chain
            // 1024); -15 asks for a raw stream with a 32 KB window, memory level 8 for 15 hash bits.
            if (deflateInit2(fresh.get(), 8, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
                fresh.release();  // never initialised: nothing for deflateEnd
                return false;
            }
            z.deflater = std::move(fresh);
        } else if (deflateReset(z.deflater.get()) != Z_OK) {
            return false;
        }
        s = z.deflater.get();
    }

    auto drain = [&](int flush) {
        // Runs the encoder until it wants more input (or, finishing, until the stream ends),
        // writing its output in blocks.
        for (;;) {
            s->next_out = z.outBuffer.data();
            s->avail_out = static_cast<uInt>(z.outBuffer.size());
            const int rc = deflate(s, flush);
            if (rc == Z_STREAM_ERROR) return false;
            const size_t produced = z.outBuffer.size() - s->avail_out;
            if (produced > 0 && !Append(z, z.outBuffer.data(), produced)) return false;
            compressed += produced;
            if (flush == Z_FINISH ? rc == Z_STREAM_END : s->avail_out != 0) return true;
        }
    };

    bool first = true;
    for (;;) {
        const ssize_t n = ReadSome(src, z.readBuffer.data(), z.readBuffer.size());
        if (n < 0) return false;
        const size_t got = static_cast<size_t>(n);
        if (first && s) e.internalAttributes = LooksLikeText(z.readBuffer.data(), got) ? 1 : 0;
        first = false;
        if (got == 0) break;
        total += got;
        if (total > kMaxOffset) return false;
        crc = crc32(crc, z.readBuffer.data(), static_cast<uInt>(got));
        if (s) {
            s->next_in = z.readBuffer.data();
            s->avail_in = static_cast<uInt>(got);
            if (!drain(Z_NO_FLUSH)) return false;
        } else {
            if (!Append(z, z.readBuffer.data(), got)) return false;
            compressed += got;
        }
    }
    if (s) {
        s->next_in = nullptr;
        s->avail_in = 0;
        if (!drain(Z_FINISH)) return false;
    }
    e.crc = static_cast<uint32_t>(crc);
    e.uncompressedSize = static_cast<uint32_t>(total);
    e.compressedSize = static_cast<uint32_t>(compressed);
    return true;
}

struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0) ::close(fd);
    }
};

// Opens the source and fills the entry's times and attributes; -1 when it cannot be read as a
// regular file.
int OpenSource(const std::string& path, ZipEntry& e, uint64_t& size)
{
    // Non-blocking, so a FIFO put in the way cannot hang the writer; it is refused below anyway.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    size = static_cast<uint64_t>(st.st_size);
    e.modified = ClampSeconds(st.st_mtim.tv_sec);
    e.accessed = ClampSeconds(st.st_atim.tv_sec);
    e.created = e.modified;
    struct statx sx{};
    if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
        e.created = ClampSeconds(sx.stx_btime.tv_sec);
    e.dosTimeDate = DosTimeDate(st.st_mtim.tv_sec);

    const bool readOnly = (st.st_mode & S_IWUSR) == 0;
    const std::string base = std::filesystem::path(path).filename().string();
    uint32_t windows = 0x20;  // archive: a file not yet backed up, as every fresh log is
    if (readOnly) windows |= 0x01;
    if (!base.empty() && base[0] == '.') windows |= 0x02;
    uint32_t unixMode = 0x8000 | 0x0100;
    if (!readOnly) unixMode |= 0x0080;
    if (LooksExecutable(fd, size)) unixMode |= 0x0040;
    e.externalAttributes = unixMode << 16 | windows;
    return fd;
}

}  // namespace

ZipHandle* ZipArchiveCreate(const std::filesystem::path& fileName, const char* password)
{
    if (password && *password) {
        Keep(ZR_ARGS);
        return nullptr;
    }
    if (fileName.empty()) {
        Keep(ZR_ARGS);
        return nullptr;
    }
    static std::atomic<unsigned> counter{0};
    auto zip = std::make_unique<TZip>();
    zip->target = fileName;
    for (int attempt = 0; attempt < 100 && zip->fd < 0; ++attempt) {
        zip->tempPath = fileName;
        zip->tempPath += ".tmp" + std::to_string(getpid()) + "_" + std::to_string(counter++);
        zip->fd = ::open(zip->tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (zip->fd < 0 && errno != EEXIST) break;
    }
    if (zip->fd < 0) {
        Keep(ZR_NOFILE);
        return nullptr;
    }
    Keep(ZR_OK);
    return new ZipHandle{ZIP_HANDLE_WRITING, zip.release()};
}

uint32_t ZipArchiveAdd(ZipHandle* handle, std::string_view name, const void* source, uint32_t length, uint32_t kind)
{
    if (!handle) return Keep(ZR_ARGS);
    if (handle->kind != ZIP_HANDLE_WRITING || !handle->zip) return Keep(ZR_ZMODE);
    TZip& z = *handle->zip;
    if (name.empty()) return Keep(ZR_ARGS);
    if (kind != ZIP_SOURCE_FILE && kind != ZIP_SOURCE_FOLDER) return Keep(ZR_ARGS);
    const bool folder = kind == ZIP_SOURCE_FOLDER;
    std::string sourcePath;
    if (!folder) {
        if (!source) return Keep(ZR_ARGS);
        const char* text = static_cast<const char*>(source);
        sourcePath = length ? std::string(text, length) : std::string(text);
        if (sourcePath.empty()) return Keep(ZR_ARGS);
    }

    ZipEntry e;
    e.name.assign(name);
    for (char& c : e.name)
        if (c == '\\') c = '/';
    if (folder && e.name.back() != '/') e.name.push_back('/');
    if (Utf8Length(e.name) > kMaxNameChars) return Keep(ZR_ARGS);
    if (z.failed || z.entries.size() >= kMaxEntries) return Keep(ZR_WRITE);

    e.method = folder || IsStoredExtension(e.name) ? kMethodStored : kMethodDeflated;
    e.flags = e.method == kMethodDeflated ? kFlagMaxCompression : 0;
    // Names are UTF-8 inside the program; readers are told so whenever it matters.
    for (unsigned char c : e.name)
        if (c >= 0x80) {
            e.flags |= kFlagUtf8Name;
            break;
        }

    FdCloser src{-1};
    uint64_t sourceSize = 0;
    if (folder) {
        const time_t now = time(nullptr);
        e.modified = e.accessed = e.created = ClampSeconds(now);
        e.dosTimeDate = DosTimeDate(now);
        e.externalAttributes = kFolderAttributes;
    } else {
        src.fd = OpenSource(sourcePath, e, sourceSize);
        if (src.fd < 0) return Keep(ZR_NOFILE);
        if (sourceSize > kMaxOffset) return Keep(ZR_NOFILE);
    }

    // Provisional local header: sizes and CRC follow once the data is written.
    const uint64_t start = z.writePos;
    e.localHeaderOffset = static_cast<uint32_t>(start);
    e.uncompressedSize = static_cast<uint32_t>(sourceSize);
    e.compressedSize = e.method == kMethodStored ? e.uncompressedSize : 0;
    const std::string provisional = LocalHeader(e, e.flags | kFlagDataDescriptor);
    if (!Append(z, provisional.data(), provisional.size())) {
        Rewind(z, start);
        return Keep(ZR_WRITE);
    }
    if (!folder && !WriteData(z, src.fd, e)) {
        Rewind(z, start);
        return Keep(ZR_WRITE);
    }
    const std::string final = LocalHeader(e, e.flags);
    if (!WriteAllAt(z.fd, final.data(), final.size(), static_cast<off_t>(start))) {
        Rewind(z, start);
        return Keep(ZR_WRITE);
    }
    z.entries.push_back(std::move(e));
    return Keep(ZR_OK);
}

uint32_t ZipArchiveAddFile(ZipHandle* handle, std::string_view name, const std::filesystem::path& source)
{
    const std::string& path = source.native();
    return ZipArchiveAdd(handle, name, path.c_str(), static_cast<uint32_t>(path.size()), ZIP_SOURCE_FILE);
}

uint32_t ZipArchiveAddFolder(ZipHandle* handle, std::string_view name)
{
    return ZipArchiveAdd(handle, name, nullptr, 0, ZIP_SOURCE_FOLDER);
}

uint32_t ZipArchiveClose(ZipHandle* handle)
{
    if (!handle) return Keep(ZR_ARGS);
    if (handle->kind != ZIP_HANDLE_WRITING || !handle->zip) return Keep(ZR_ZMODE);
    std::unique_ptr<TZip> z(handle->zip);
    delete handle;

    uint32_t result = z->failed ? ZR_WRITE : ZR_OK;
    const uint64_t directoryStart = z->writePos;
    for (const ZipEntry& e : z->entries) {
        if (result != ZR_OK) break;
        const std::string header = CentralHeader(e);
        if (!Append(*z, header.data(), header.size())) result = ZR_WRITE;
    }
    if (result == ZR_OK) {
        ByteWriter w;
        w.U32(0x06054B50);
        w.U16(0);  // this disk
        w.U16(0);  // disk of the central directory
        w.U16(static_cast<uint16_t>(z->entries.size()));
        w.U16(static_cast<uint16_t>(z->entries.size()));
        w.U32(static_cast<uint32_t>(z->writePos - directoryStart));
        w.U32(static_cast<uint32_t>(directoryStart));
        w.U16(0);  // comment length
        if (!Append(*z, w.Data().data(), w.Size())) result = ZR_WRITE;
    }
    if (result == ZR_OK && fsync(z->fd) != 0) result = ZR_WRITE;
    if (::close(z->fd) != 0) result = ZR_WRITE;
    z->fd = -1;
    std::error_code ec;
    if (result == ZR_OK) {
        std::filesystem::rename(z->tempPath, z->target, ec);
        if (ec) result = ZR_WRITE;
    }
    if (result != ZR_OK) std::filesystem::remove(z->tempPath, ec);
    return Keep(result);
}

uint32_t ZipLastResult() { return g_lastResult; }
