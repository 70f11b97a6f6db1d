// The ZIP writer: archives of awkward contents checked by independent readers (Python's zipfile and
// Info-ZIP's unzip), the byte layout of the headers, local DOS times, attributes and failures.
#include "common/ByteIO.h"
#include "common/Md5.h"
#include "common/ZipWriter.h"
#include "support/Guards.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh fixture and so its own temporary folder. Tests write source files there,
// build an archive with the writer, then judge it twice: by running outside tools on it and by
// parsing its bytes with ReadLayout.
class ZipTest : public ::testing::Test {
protected:
    fs::path Dir() const { return fs::path(dir_.path().toStdString()); }

    // The stream is a temporary that dies at the end of its statement, so the bytes are flushed
    // and the file closed before the path is handed to the writer. An existing file of that name
    // is replaced.
    fs::path Write(const std::string& name, const std::string& bytes) const
    {
        const fs::path p = Dir() / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

    static std::string ReadAll(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    static void SetTimes(const fs::path& p, time_t modified, time_t accessed)
    {
        // utimensat takes the access time first and the modification time second, the reverse of
        // this helper's parameters.
        const timespec times[2] = {{accessed, 0}, {modified, 0}};
        // A fatal assertion here leaves only this helper; the calling test carries on.
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    }

    // Runs a tool found on PATH; the exit code, or -1 when it cannot be run.
    static int Run(const QString& tool, const QStringList& args, std::string* output)
    {
        const QString exe = QStandardPaths::findExecutable(tool);
        // A missing tool fails the test instead of skipping it, so the outside checks cannot
        // quietly drop out.
        if (exe.isEmpty()) {
            ADD_FAILURE() << tool.toStdString() << " is needed to check archives";
            return -1;
        }
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The listing script prints Cyrillic entry names, which are compared with UTF-8 literals.
        // Without this, Python would pick the encoding from the locale of the machine.
        env.insert("PYTHONIOENCODING", "utf-8");
        p.setProcessEnvironment(env);
        // Error text joins the normal output, so the failure messages that print the output also
        // show a Python traceback.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(exe, args);
        // Two minutes is the limit for a hung reader. It is then killed, and the second wait
        // collects the dead process. On this path the output string keeps its former contents.
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        if (output) *output = p.readAll().toStdString();
        // An exit code means something only after a normal exit, so a crashed reader is reported
        // as -1 and never passes for 0.
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // Both independent readers test every entry (decompression and CRC-32).
    static void ExpectReadersAccept(const fs::path& zip)
    {
        std::string out;
        EXPECT_EQ(Run("python3", {"-m", "zipfile", "-t", QString::fromStdString(zip.string())}, &out), 0) << out;
        EXPECT_NE(out.find("Done testing"), std::string::npos) << out;
        // Python's zipfile test names a damaged entry in its text and still prints the closing
        // line with exit code 0, so the text has to be searched as well.
        EXPECT_EQ(out.find("corrupted"), std::string::npos) << out;
        EXPECT_EQ(Run("unzip", {"-t", QString::fromStdString(zip.string())}, &out), 0) << out;
        EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;
    }

    // One line per entry as Python's zipfile reads it: name|size|method|local date-time|MD5 of data.
    static std::vector<std::string> PythonListing(const fs::path& zip)
    {
        // The tuple joins three fields, the six numbers of date_time and the digest, ten values
        // for ten placeholders. The digest is put in upper case to match the text from Md5Of.
        static const char* kScript =
            "import zipfile, sys, hashlib\n"
            "with zipfile.ZipFile(sys.argv[1]) as z:\n"
            "    for i in z.infolist():\n"
            "        print('%s|%d|%d|%04d-%02d-%02d %02d:%02d:%02d|%s' % ((i.filename, i.file_size, i.compress_type)"
            " + i.date_time + (hashlib.md5(z.read(i)).hexdigest().upper(),)))\n";
        std::string out;
        // Fatal assertions work only in functions returning void, so this one is non-fatal. After
        // a failed run the lines may be error text, which is why callers assert the number of
        // lines before indexing.
        EXPECT_EQ(Run("python3", {"-c", kScript, QString::fromStdString(zip.string())}, &out), 0) << out;
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Gives the 32 hex digits that end each line of PythonListing. The length is passed as 32
    // bits, so the data must stay below 4 GiB.
    static std::string Md5Of(const std::string& data)
    {
        uint8_t d[16];
        MD5Digest(data.data(), static_cast<uint32_t>(data.size()), d);
        return MD5DigestText(d);
    }

    // Removes the folder and everything in it when the fixture is destroyed.
    QTemporaryDir dir_;
};

// The headers of an archive as they lie in the file.
struct SharedFields {  // from "version needed" to the extra-field length
    // These 26 bytes have the same order in both kinds of header. With the signature a local
    // header has 30 fixed bytes; a central one has 46, since it adds its own fields before and
    // after the shared ones.
    uint16_t versionNeeded, flags, method, time, date;
    uint32_t crc, compressedSize, uncompressedSize;
    uint16_t nameLength, extraLength;
};
struct LocalHeader : SharedFields {
    std::string name, extra;
    // Where the entry's compressed data begins: the position just after the name and the extra
    // field.
    size_t dataOffset;
};
struct CentralHeader : SharedFields {
    uint16_t versionMadeBy, commentLength, diskStart, internal;
    uint32_t external, localOffset;
    std::string name, extra;
};

// The reader must stand at "version needed", past the signature and, in a central header, past
// "version made by". It ends after the extra-field length, where the two kinds of header part
// again.
void ReadSharedFields(ByteReader& r, SharedFields& f)
{
    f.versionNeeded = r.U16();
    f.flags = r.U16();
    f.method = r.U16();
    f.time = r.U16();
    f.date = r.U16();
    f.crc = r.U32();
    f.compressedSize = r.U32();
    f.uncompressedSize = r.U32();
    f.nameLength = r.U16();
    f.extraLength = r.U16();
}
// The two lists run in parallel: locals[i] is the header that centrals[i] points to.
struct Layout {
    std::vector<LocalHeader> locals;
    std::vector<CentralHeader> centrals;
    uint16_t entriesOnDisk = 0, entriesTotal = 0;
    uint32_t directorySize = 0, directoryOffset = 0;
};

// Parses from the back: the end record gives the place of the directory, and the directory gives
// the place of each local header. Mismatches are recorded as non-fatal failures because a value
// must be returned. A file too short for an end record yields an empty layout, so callers assert
// the entry count before indexing.
Layout ReadLayout(const std::string& bytes)
{
    Layout l;
    EXPECT_GE(bytes.size(), 22u);
    if (bytes.size() < 22) return l;
    // The end record is 22 bytes long when the archive has no comment, so it is taken from a fixed
    // distance to the end instead of being searched for.
    ByteReader end(bytes.data() + bytes.size() - 22, 22);
    EXPECT_EQ(end.U32(), 0x06054B50u) << "the end record closes the file";
    EXPECT_EQ(end.U16(), 0);
    EXPECT_EQ(end.U16(), 0);
    l.entriesOnDisk = end.U16();
    l.entriesTotal = end.U16();
    l.directorySize = end.U32();
    l.directoryOffset = end.U32();
    EXPECT_EQ(end.U16(), 0) << "no comment";
    // The directory must run right up to the end record, with no stray bytes between them.
    EXPECT_EQ(static_cast<size_t>(l.directoryOffset) + l.directorySize, bytes.size() - 22);

    ByteReader r(bytes);
    r.Seek(l.directoryOffset);
    // The count comes from the file itself, so the loop also stops once the reader has failed.
    for (int i = 0; i < l.entriesTotal && r.Ok(); ++i) {
        CentralHeader c{};
        EXPECT_EQ(r.U32(), 0x02014B50u);
        c.versionMadeBy = r.U16();
        ReadSharedFields(r, c);
        c.commentLength = r.U16();
        c.diskStart = r.U16();
        c.internal = r.U16();
        c.external = r.U32();
        c.localOffset = r.U32();
        c.name = r.Bytes(c.nameLength);
        c.extra = r.Bytes(c.extraLength);
        r.Skip(c.commentLength);
        l.centrals.push_back(c);
    }
    EXPECT_TRUE(r.Ok());
    // Walking the entries one by one must use up exactly the size that the end record states.
    EXPECT_EQ(r.Position(), static_cast<size_t>(l.directoryOffset) + l.directorySize);

    // Local headers are reached through the offsets in the directory, not by scanning, which tests
    // the offsets and keeps both lists in the same order.
    for (const CentralHeader& c : l.centrals) {
        ByteReader h(bytes);
        h.Seek(c.localOffset);
        LocalHeader lh{};
        EXPECT_EQ(h.U32(), 0x04034B50u);
        ReadSharedFields(h, lh);
        lh.name = h.Bytes(lh.nameLength);
        lh.extra = h.Bytes(lh.extraLength);
        lh.dataOffset = h.Position();
        EXPECT_TRUE(h.Ok());
        l.locals.push_back(lh);
    }
    return l;
}

// Gives a number as it lies in a file, low byte first: 64 becomes 40 00 00 00 in hex. Used to
// compare raw timestamps and to fill in the offset field of the executable samples.
std::string Le32(uint32_t v)
{
    ByteWriter w;
    w.U32(v);
    return w.Take();
}

TEST_F(ZipTest, AwkwardContentsPassIndependentReaders)
{
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(122);
    std::string big;  // three blocks and a bit: random stretches between repeated text
    // The loop overshoots and the resize below cuts the text to exactly 49275 bytes. Random
    // stretches barely compress while the repeated line does, so the input mixes both kinds of
    // data.
    while (big.size() < 3 * 16384 + 123) {
        for (int i = 0; i < 700; ++i) big.push_back(static_cast<char>(rng()));
        big += "2024-05-01 10:00:00 [3] TForm1::MUF_ConnectCalc: CONN_CONNECTED\r\n";
    }
    big.resize(3 * 16384 + 123);
    std::string logText;
    for (int i = 0; i < 200; ++i) logText += "line " + std::to_string(i) + " of the log\r\n";
    const std::string cyrillic = "Журнал отказов: перегрев силового модуля\r\n";
    // Plain text under archive extensions: the expected method 0 for x.ZIP and y.tar.gz can only
    // come from the name, in either letter case, and not from the contents.
    const std::string stored = "not really an archive, stored as it is";

    const fs::path a = Write("a.log", logText);
    const fs::path empty = Write("empty.log", "");
    const fs::path ru = Write("отчёт.log", cyrillic);
    const fs::path bigFile = Write("big.bin", big);
    const fs::path zipped = Write("x.ZIP", stored);
    const fs::path gz = Write("y.tar.gz", stored);
    const fs::path sparse = Dir() / "sparse.dat";
    {
        const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // Extending a new file without writing to it makes 5 MiB that read back as zeros.
        ASSERT_EQ(ftruncate(fd, 5 * 1024 * 1024), 0);
        ::close(fd);
    }

    const fs::path zip = Dir() / "debug_logs.zip";
    ZipHandle* h = ZipArchiveCreate(zip);
    ASSERT_NE(h, nullptr);
    // Folder names are given here without a slash and below with a trailing backslash. Both must
    // end up with one forward slash at the end, as the expected table shows.
    EXPECT_EQ(ZipArchiveAddFolder(h, "debug_logs"), ZR_OK);
    EXPECT_EQ(ZipArchiveAddFile(h, "debug_logs\\a.log", a), ZR_OK);
    EXPECT_EQ(ZipArchiveAddFile(h, "debug_logs\\empty.log", empty), ZR_OK);
    EXPECT_EQ(ZipArchiveAddFolder(h, "debug_logs\\вложенная\\глубже\\"), ZR_OK);
    EXPECT_EQ(ZipArchiveAddFile(h, "debug_logs\\вложенная\\глубже\\отчёт.log", ru), ZR_OK);
    EXPECT_EQ(ZipArchiveAddFile(h, "debug_logs\\big.bin", bigFile), ZR_OK);
    // A missing source is reported but does not spoil the archive: later additions succeed and the
    // entry is absent from the listing. The successful close then resets the last result.
    EXPECT_EQ(ZipArchiveAddFile(h, "debug_logs\\missing.log", Dir() / "missing.log"), ZR_NOFILE);
    EXPECT_EQ(ZipLastResult(), ZR_NOFILE);
    EXPECT_EQ(ZipArchiveAddFile(h, "x.ZIP", zipped), ZR_OK);
    EXPECT_EQ(ZipArchiveAddFile(h, "y.tar.gz", gz), ZR_OK);
    EXPECT_EQ(ZipArchiveAddFile(h, "sparse.dat", sparse), ZR_OK);
    EXPECT_EQ(ZipArchiveClose(h), ZR_OK);
    EXPECT_EQ(ZipLastResult(), ZR_OK);

    ExpectReadersAccept(zip);

    // Names in the order of addition, methods, sizes and the data itself as the reader sees them.
    const struct {
        std::string name;
        std::string data;
        // 8 is deflate and 0 is stored. An empty file still counts as deflated, while folders are
        // stored.
        int method;
    } expected[] = {
        {"debug_logs/", "", 0},
        {"debug_logs/a.log", logText, 8},
        {"debug_logs/empty.log", "", 8},
        {"debug_logs/вложенная/глубже/", "", 0},
        {"debug_logs/вложенная/глубже/отчёт.log", cyrillic, 8},
        {"debug_logs/big.bin", big, 8},
        {"x.ZIP", stored, 0},
        {"y.tar.gz", stored, 0},
        {"sparse.dat", std::string(5 * 1024 * 1024, '\0'), 8},
    };
    const std::vector<std::string> listing = PythonListing(zip);
    ASSERT_EQ(listing.size(), std::size(expected));
    for (size_t i = 0; i < listing.size(); ++i) {
        const auto& e = expected[i];
        // The prefix stops before the date, because these sources were written just now and have
        // no fixed time.
        const std::string prefix = e.name + "|" + std::to_string(e.data.size()) + "|" + std::to_string(e.method) + "|";
        EXPECT_EQ(listing[i].substr(0, prefix.size()), prefix) << listing[i];
        EXPECT_EQ(listing[i].substr(listing[i].size() - 32), Md5Of(e.data)) << listing[i];
    }

    // Only the name of an entry with Cyrillic letters is flagged as UTF-8; compression worked.
    const Layout l = ReadLayout(ReadAll(zip));
    ASSERT_EQ(l.centrals.size(), std::size(expected));
    // Value 2 goes with the deflated entries and 0x0800 is the UTF-8 mark. The stored Cyrillic
    // folder therefore has only the mark, and the deflated Cyrillic file has both, 0x0802.
    EXPECT_EQ(l.centrals[1].flags, 2);
    EXPECT_EQ(l.centrals[3].flags, 0x0800);
    EXPECT_EQ(l.centrals[4].flags, 0x0802);
    EXPECT_LT(l.centrals[5].compressedSize, big.size());
    // 5 MiB of zeros must shrink at least eightyfold.
    EXPECT_LT(l.centrals[8].compressedSize, 64u * 1024u);
}

TEST_F(ZipTest, HeaderBytes)
{
    // The two times differ by 500 seconds, so swapping them in the extra field would show.
    const time_t modified = 1700000000, accessed = 1700000500;
    const fs::path check = Write("check.txt", "123456789");
    const fs::path empty = Write("empty.log", "");
    SetTimes(check, modified, accessed);
    SetTimes(empty, modified, accessed);

    const fs::path zip = Dir() / "layout.zip";
    ZipHandle* h = ZipArchiveCreate(zip);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(ZipArchiveAddFolder(h, "debug_logs/"), ZR_OK);
    ASSERT_EQ(ZipArchiveAddFile(h, "debug_logs\\check.txt", check), ZR_OK);
    ASSERT_EQ(ZipArchiveAddFile(h, "debug_logs\\empty.log", empty), ZR_OK);
    ASSERT_EQ(ZipArchiveClose(h), ZR_OK);
    ExpectReadersAccept(zip);

    const std::string bytes = ReadAll(zip);
    const Layout l = ReadLayout(bytes);
    ASSERT_EQ(l.centrals.size(), 3u);
    EXPECT_EQ(l.entriesOnDisk, 3);
    EXPECT_EQ(l.entriesTotal, 3);

    const char* names[] = {"debug_logs/", "debug_logs/check.txt", "debug_logs/empty.log"};
    size_t expectedOffset = 0;
    for (size_t i = 0; i < 3; ++i) {
        const CentralHeader& c = l.centrals[i];
        const LocalHeader& lh = l.locals[i];
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(c.name, names[i]);
        EXPECT_EQ(lh.name, names[i]);
        EXPECT_EQ(c.localOffset, expectedOffset) << "entries follow each other without gaps";
        EXPECT_EQ(c.versionMadeBy, 0x0B17);
        EXPECT_EQ(c.versionNeeded, 20);
        EXPECT_EQ(lh.versionNeeded, 20);
        EXPECT_EQ(c.commentLength, 0);
        EXPECT_EQ(c.diskStart, 0);
        // The rewritten local header agrees with the directory; no data descriptor follows.
        EXPECT_EQ(lh.flags, c.flags);
        EXPECT_EQ(lh.method, c.method);
        EXPECT_EQ(lh.time, c.time);
        EXPECT_EQ(lh.date, c.date);
        EXPECT_EQ(lh.crc, c.crc);
        EXPECT_EQ(lh.compressedSize, c.compressedSize);
        EXPECT_EQ(lh.uncompressedSize, c.uncompressedSize);
        // Both extra fields start with a two-byte tag, a two-byte size and a flag byte. The local
        // one adds three 4-byte times, 5 + 12 = 17, and the central one a single time, 5 + 4 = 9.
        // The stored sizes leave out the first four bytes: 13 and 5.
        ASSERT_EQ(lh.extra.size(), 17u);
        ASSERT_EQ(c.extra.size(), 9u);
        EXPECT_EQ(lh.extra.substr(0, 5), std::string("UT\x0D\x00\x07", 5));
        EXPECT_EQ(c.extra.substr(0, 5), std::string("UT\x05\x00\x07", 5));
        EXPECT_EQ(c.extra.substr(5), lh.extra.substr(5, 4)) << "the directory repeats the modification time";
        // The next local header must start where this entry's data ends; after the last entry, the
        // directory must start there.
        expectedOffset = lh.dataOffset + lh.compressedSize;
    }
    EXPECT_EQ(l.directoryOffset, expectedOffset);
    // Each entry takes 46 fixed bytes and 9 of extra field, and the names take 11, 20 and 20: 165
    // + 51 = 216.
    EXPECT_EQ(l.directorySize, 3 * (46 + 9) + 11 + 20 + 20);

    const CentralHeader& folder = l.centrals[0];
    EXPECT_EQ(folder.method, 0);
    EXPECT_EQ(folder.flags, 0);
    // The upper half is the Unix mode: 0x4000 for a directory plus 0x1C0, which is octal 0700. The
    // low 0x10 is the DOS directory bit.
    EXPECT_EQ(folder.external, 0x41C00010u);
    EXPECT_EQ(folder.internal, 0);
    EXPECT_EQ(folder.crc, 0u);
    EXPECT_EQ(folder.compressedSize, 0u);
    EXPECT_EQ(folder.uncompressedSize, 0u);

    const CentralHeader& text = l.centrals[1];
    EXPECT_EQ(text.method, 8);
    EXPECT_EQ(text.flags, 2);
    EXPECT_EQ(text.crc, 0xCBF43926u) << "the CRC-32 check value of \"123456789\"";
    EXPECT_EQ(text.uncompressedSize, 9u);
    EXPECT_EQ(text.internal, 1) << "judged to be text";
    EXPECT_EQ(text.external, 0x81800020u) << "regular file, owner read and write, archive bit";
    // The third time cannot be set through utimensat, so its four bytes are taken from the archive
    // itself and only the first two times are really compared. Reading a file may move its access
    // time, so the writer has to note it before reading the contents.
    EXPECT_EQ(l.locals[1].extra.substr(5), Le32(modified) + Le32(accessed) + l.locals[1].extra.substr(13));
    EXPECT_EQ(text.extra.substr(5), Le32(modified));

    const CentralHeader& none = l.centrals[2];
    EXPECT_EQ(none.method, 8);
    EXPECT_EQ(none.crc, 0u);
    EXPECT_EQ(none.uncompressedSize, 0u);
    // A final block with fixed codes that holds only the end marker takes 3 + 7 = 10 bits, hence
    // two bytes.
    EXPECT_EQ(none.compressedSize, 2u);
    EXPECT_EQ(bytes.substr(l.locals[2].dataOffset, 2), std::string("\x03\x00", 2)) << "the minimal deflate stream";
}

TEST_F(ZipTest, EmptyArchiveIsTheEndRecordAlone)
{
    const fs::path zip = Dir() / "empty.zip";
    ZipHandle* h = ZipArchiveCreate(zip);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(ZipArchiveClose(h), ZR_OK);
    // The four-byte signature and 18 zero bytes make up the 22 bytes of an end record with no
    // entries.
    EXPECT_EQ(ReadAll(zip), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    std::string out;
    // Only Python is asked here, since unzip answers an archive without entries with a warning and
    // a non-zero exit code.
    EXPECT_EQ(Run("python3", {"-m", "zipfile", "-t", QString::fromStdString(zip.string())}, &out), 0) << out;
    EXPECT_NE(out.find("Done testing"), std::string::npos) << out;
}

TEST_F(ZipTest, EntriesCarryLocalTime)
{
    // POSIX zone strings count westward, so -3 means UTC+3. The guard must live until the end of
    // the test, because the dos helper below converts with the same zone.
    TimeZoneGuard zone("XXX-3");  // three hours east of UTC all year
    std::tm utc{};
    utc.tm_year = 2021 - 1900;
    // Months count from zero, so 5 is June.
    utc.tm_mon = 5;
    utc.tm_mday = 15;
    utc.tm_hour = 9;
    utc.tm_min = 34;
    utc.tm_sec = 56;
    const time_t modified = timegm(&utc);  // 12:34:56 local
    const fs::path f = Write("t.log", "x");
    SetTimes(f, modified, modified);

    const fs::path zip = Dir() / "times.zip";
    ZipHandle* h = ZipArchiveCreate(zip);
    ASSERT_NE(h, nullptr);
    // The folder has no source file to take a time from, so the clock is read before and after the
    // call and the stored time must lie between the two.
    const time_t before = time(nullptr);
    ASSERT_EQ(ZipArchiveAddFolder(h, "debug_logs"), ZR_OK);
    const time_t after = time(nullptr);
    ASSERT_EQ(ZipArchiveAddFile(h, "debug_logs\\t.log", f), ZR_OK);
    ASSERT_EQ(ZipArchiveClose(h), ZR_OK);

    const Layout l = ReadLayout(ReadAll(zip));
    ASSERT_EQ(l.centrals.size(), 2u);
    // A DOS date packs years since 1980, month and day: 41 * 512 + 6 * 32 + 15 = 21199. The time
    // has only five bits for seconds and counts them in pairs; 56 is even, so Python can read it
    // back exactly.
    EXPECT_EQ(l.centrals[1].date, (2021 - 1980) * 512 + 6 * 32 + 15);
    EXPECT_EQ(l.centrals[1].time, 12 * 2048 + 34 * 32 + 56 / 2);
    // The extended timestamp stays in UTC seconds.
    EXPECT_EQ(l.locals[1].extra.substr(5, 4), Le32(static_cast<uint32_t>(modified)));

    // The folder entry: the local time of the moment it was added.
    auto dos = [](time_t t) {
        std::tm lt{};
        localtime_r(&t, &lt);
        // tm_year counts from 1900, so taking off 80 gives years since 1980. The date comes first
        // in the pair, which keeps the comparison right even if midnight passes between the two
        // clock readings.
        return std::pair<int, int>((lt.tm_year - 80) * 512 + (lt.tm_mon + 1) * 32 + lt.tm_mday,
                                   lt.tm_hour * 2048 + lt.tm_min * 32 + lt.tm_sec / 2);
    };
    const std::pair<int, int> folder(l.centrals[0].date, l.centrals[0].time);
    EXPECT_TRUE(folder >= dos(before) && folder <= dos(after)) << l.centrals[0].date << " " << l.centrals[0].time;

    const std::vector<std::string> listing = PythonListing(zip);
    ASSERT_EQ(listing.size(), 2u);
    EXPECT_NE(listing[1].find("|2021-06-15 12:34:56|"), std::string::npos) << listing[1];
}

TEST_F(ZipTest, AttributesOfFiles)
{
    // The least that passes for a Windows executable here: "MZ" at the start, the number 64 at
    // offset 60, and the PE signature at offset 64.
    std::string pe(128, '\0');
    pe[0] = 'M';
    pe[1] = 'Z';
    pe.replace(60, 4, Le32(64));
    pe.replace(64, 4, std::string("PE\0\0", 4));
    const fs::path exe = Write("tool.exe", pe);
    std::string notPe = pe;
    // The signature stays at 64, but the offset now points to 100, which leaves only 28 of the 128
    // bytes.
    notPe.replace(60, 4, Le32(100));  // fewer than 52 bytes after the signature's place
    const fs::path fake = Write("fake.exe", notPe);
    // 50 bytes in all, so the file ends before the offset field at 60.
    const fs::path shortMz = Write("short.exe", "MZ" + std::string(48, 'x'));
    const fs::path ro = Write("readonly.log", "r");
    ASSERT_EQ(chmod(ro.c_str(), 0444), 0);
    const fs::path hidden = Write(".hidden", "h");

    const fs::path zip = Dir() / "attrs.zip";
    ZipHandle* h = ZipArchiveCreate(zip);
    ASSERT_NE(h, nullptr);
    // The order of this list fixes the indexes used in the checks below.
    for (const fs::path& p : {exe, fake, shortMz, ro, hidden}) ASSERT_EQ(ZipArchiveAddFile(h, p.filename().string(), p), ZR_OK);
    ASSERT_EQ(ZipArchiveClose(h), ZR_OK);
    ExpectReadersAccept(zip);

    const Layout l = ReadLayout(ReadAll(zip));
    ASSERT_EQ(l.centrals.size(), 5u);
    // Mode 0x81C0 is a regular file with octal 0700. The file on disk has no execute permission,
    // and fake.exe with the same extension does not get this mode, so the contents decide.
    EXPECT_EQ(l.centrals[0].external, 0x81C00020u) << "executable";
    EXPECT_EQ(l.centrals[0].internal, 0) << "mostly zero bytes: binary";
    EXPECT_EQ(l.centrals[1].external, 0x81800020u);
    EXPECT_EQ(l.centrals[2].external, 0x81800020u);
    // 0x8100 is a regular file with octal 0400; the low byte joins the archive bit 0x20 and the
    // read-only bit 0x01. The hidden file below has 0x20 and 0x02 instead.
    EXPECT_EQ(l.centrals[3].external, 0x81000021u) << "read-only: no owner write, Windows read-only bit";
    EXPECT_EQ(l.centrals[4].external, 0x81800022u) << "hidden";
}

TEST_F(ZipTest, BadArgumentsAndSources)
{
    EXPECT_EQ(ZipArchiveAddFolder(nullptr, "x"), ZR_ARGS);
    EXPECT_EQ(ZipArchiveClose(nullptr), ZR_ARGS);
    // A handle of another kind, living on the stack: Close has to refuse it without trying to free
    // it.
    ZipHandle other{1, nullptr};
    EXPECT_EQ(ZipArchiveAddFolder(&other, "x"), ZR_ZMODE);
    EXPECT_EQ(ZipLastResult(), ZR_ZMODE);
    EXPECT_EQ(ZipArchiveClose(&other), ZR_ZMODE);

    EXPECT_EQ(ZipArchiveCreate(Dir() / "no" / "such" / "folder.zip"), nullptr);
    EXPECT_EQ(ZipLastResult(), ZR_NOFILE);
    EXPECT_EQ(ZipArchiveCreate(Dir() / "secret.zip", "password"), nullptr) << "encryption is not offered";
    EXPECT_EQ(ZipLastResult(), ZR_ARGS);

    const fs::path f = Write("f.log", "data");
    const fs::path zip = Dir() / "args.zip";
    ZipHandle* h = ZipArchiveCreate(zip);
    ASSERT_NE(h, nullptr);
    // Each refusal from here on must leave the archive usable, since the same handle goes on to
    // take two good entries and close normally.
    EXPECT_EQ(ZipArchiveAddFolder(h, ""), ZR_ARGS);
    EXPECT_EQ(ZipArchiveAddFile(h, "", f), ZR_ARGS);
    EXPECT_EQ(ZipArchiveAdd(h, "f.log", nullptr, 0, ZIP_SOURCE_FILE), ZR_ARGS);
    EXPECT_EQ(ZipArchiveAdd(h, "f.log", "", 0, ZIP_SOURCE_FILE), ZR_ARGS);
    EXPECT_EQ(ZipArchiveAdd(h, "f.log", f.c_str(), 0, 3), ZR_ARGS) << "no such source kind";
    // The limit is 259 characters. 260 are too many for a file, and a folder name of 259 reaches
    // 260 with its slash.
    EXPECT_EQ(ZipArchiveAddFile(h, std::string(260, 'n'), f), ZR_ARGS);
    EXPECT_EQ(ZipArchiveAddFolder(h, std::string(259, 'n')), ZR_ARGS) << "the trailing slash counts";
    std::string longCyrillic;
    for (int i = 0; i < 259; ++i) longCyrillic += "ж";
    // 259 Cyrillic letters take 518 bytes in UTF-8, so a limit counted in bytes would refuse this
    // name.
    EXPECT_EQ(ZipArchiveAddFile(h, longCyrillic, f), ZR_OK) << "259 characters, whatever their bytes";
    EXPECT_EQ(ZipArchiveAddFile(h, "folder", Dir()), ZR_NOFILE) << "a folder is not a file source";
    // Opening a pipe for reading normally waits for someone to write to it. Nobody does here, so a
    // plain open would hang the test.
    ASSERT_EQ(mkfifo((Dir() / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(ZipArchiveAddFile(h, "pipe", Dir() / "pipe"), ZR_NOFILE) << "a pipe neither blocks nor gets in";
    // The string runs on past the real path, so the file is found only if the writer stops at the
    // given length and does not look for the terminator.
    const std::string path = f.string() + "trailing";
    EXPECT_EQ(ZipArchiveAdd(h, "f.log", path.c_str(), static_cast<uint32_t>(f.string().size()), ZIP_SOURCE_FILE), ZR_OK)
        << "the length bounds the path";
    EXPECT_EQ(ZipArchiveClose(h), ZR_OK);
    ExpectReadersAccept(zip);
    EXPECT_EQ(ReadLayout(ReadAll(zip)).centrals.size(), 2u);
}

TEST_F(ZipTest, OldArchiveStaysUntilTheNewOneIsComplete)
{
    const fs::path zip = Write("debug_logs.zip", "old archive");
    const fs::path f = Write("f.log", "new data");
    ZipHandle* h = ZipArchiveCreate(zip);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(ZipArchiveAddFile(h, "f.log", f), ZR_OK);
    // The entry is already added, yet the target still has its old bytes: the new archive takes
    // its place only on close.
    EXPECT_EQ(ReadAll(zip), "old archive");
    ASSERT_EQ(ZipArchiveClose(h), ZR_OK);
    ExpectReadersAccept(zip);
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(Dir())) {
        (void)entry;
        ++files;
    }
    // The two are f.log and the archive. The iterator also reports names starting with a dot, so a
    // hidden leftover would be counted.
    EXPECT_EQ(files, 2u) << "no temporary file is left behind";
}

TEST_F(ZipTest, FailedWriteDropsOnlyThatEntry)
{
    std::mt19937 rng(7);
    // Random bytes do not compress, so 256 KiB cannot fit under the 64 KiB limit set below and the
    // write is bound to fail.
    std::string noise(256 * 1024, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    const fs::path small = Write("small.log", "small log\r\n");
    const fs::path big = Write("big.bin", noise);
    const fs::path zip = Dir() / "full.zip";

    // In a child process the file size limit plays a full disk.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal kills a process that writes past the limit. Ignored, it lets the
        // write fail with an error that the writer can report.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        // Assertions failing in the child would not reach the parent's test result, so each
        // unexpected result sets one bit of the exit code. For example, 6 means that both the big
        // and the second file gave a wrong result. 100 lies above the largest mask, 15, and marks
        // a failed create.
        int failures = 0;
        ZipHandle* h = ZipArchiveCreate(zip);
        if (!h) _exit(100);
        if (ZipArchiveAddFile(h, "first.log", small) != ZR_OK) failures |= 1;
        if (ZipArchiveAddFile(h, "big.bin", big) != ZR_WRITE) failures |= 2;
        // This fits under the limit only if the writer has gone back to the end of the first entry
        // after the failure.
        if (ZipArchiveAddFile(h, "second.log", small) != ZR_OK) failures |= 4;
        if (ZipArchiveClose(h) != ZR_OK) failures |= 8;
        // _exit runs no destructors, so the child does not delete the temporary folder that the
        // parent still needs.
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit code may be read only after a normal exit, so a child killed by a signal stops the
    // test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "bit mask of the unexpected results";

    ExpectReadersAccept(zip);
    const std::vector<std::string> listing = PythonListing(zip);
    ASSERT_EQ(listing.size(), 2u);
    EXPECT_EQ(listing[0].substr(0, 10), "first.log|");
    EXPECT_EQ(listing[1].substr(0, 11), "second.log|");
    // Nothing of the failed entry is left, not even after the end record.
    EXPECT_EQ(ReadLayout(ReadAll(zip)).centrals.size(), 2u);
}

}  // namespace
