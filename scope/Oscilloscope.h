// The oscilloscope engine: sixteen channels, each bound to one dictionary element of one node, shown
// as traces on one canvas with one horizontal scroll bar. Two kinds of work:
//  'A' continuous: every main-timer tick the page hands over the current value of every channel
//      and the engine appends one record per channel to that channel's day file; the picture is
//      drawn from the files, so the whole day can be scrolled back;
//  'B' device buffer: the drive records up to 16 variables of 256 points; the page hands the
//      engine one block of 16 x 256 values; no file is written.
// The engine owns its ordered list of channels (the page mirrors it into its grid), the time base,
// the kind switch, recording and the scroll position. It knows no widget: it reaches its surface
// through ScopeCanvas and takes its clock, scale store, element lookup and dialogs from its owner.
// GUI thread only.
#pragma once

#include "scope/ChannelFile.h"
#include "scope/ScopeCanvas.h"

#include <QDate>
#include <QImage>
#include <array>
#include <bitset>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

class DialogService;
class TDoubleFileDB;

inline constexpr int kScopeSlots = 16;
inline constexpr int kScopePoints = 256;
inline constexpr int kScopeStatusHeight = 16;
// What a channel's scale, pen width and style may be (a channel file's header beyond them is damaged).
inline constexpr double kScopeScaleLimit = 4294967295.0;
inline constexpr uint8_t kScopeMaxPenWidth = 10;
inline constexpr uint8_t kScopeMaxPenStyle = 6;

// Colours of the slots: kind-B channels, colour reset and the choice for new channels (0x00BBGGRR).
inline constexpr std::array<uint32_t, kScopeSlots> kScopePalette = {
    0x00FF00, 0x0000FF, 0x00FFFF, 0xFF00FF, 0xC0C0C0, 0x1953D9, 0xFFFF00, 0x20B1ED,
    0xFF4AA5, 0x69D6A8, 0xFF8000, 0xF0D5AC, 0x3E1ACE, 0x5BA600, 0xE8EDED, 0xA187FA};

// Local date and time of day. Milliseconds since midnight repeat when the clocks go back in autumn:
// records of that hour are not in time order, and searches there may miss (a known limit of the
// file format).
struct ScopeTime {
    QDate date;
    int32_t msOfDay = 0;
};

class ScopeClock {
public:
    virtual ~ScopeClock() = default;
    virtual ScopeTime Now() const = 0;
};

// The local wall clock.
class SystemScopeClock : public ScopeClock {
public:
    ScopeTime Now() const override;
};

// The type word of an element (node, absolute index); nothing when the node's dictionary has none.
using TypeWordLookup = std::function<std::optional<uint16_t>(int node, int32_t absIndex)>;
// The type word from the node table.
std::optional<uint16_t> NodeTableTypeWord(int node, int32_t absIndex);

// Who a channel is: the element and the texts the page made of it.
struct ChannelIdentity {
    int node = -1;
    int32_t absIndex = -1;
    uint32_t scaleKey = 0;  // key of the remembered scale
    std::string group;
    std::string name;   // element name + " [IIII.SS]"
    std::string label;  // short text + " [IIII.SS]"
    std::string units;
};

// Measurement of one cursor.
struct TScopeCursor {
    bool active = false;  // at least one channel has a value at the cursor
    int64_t time = 0;     // kind A: ms since midnight; kind B: device periods from the buffer start
    std::array<bool, kScopeSlots> hasValue{};
    std::array<double, kScopeSlots> values{};
    bool atRightEdge = false;  // kind A: stands at the right edge and follows new data

    void Clear()
    {
        active = false;
        hasValue.fill(false);
    }
};

struct CursorPoint {
    int x = 0;
    int y = 0;
    bool Placed() const { return x != 0 && y != 0; }
};

// One channel.
struct SosSlot {
    bool inUse = false;
    bool visible = true;  // a hidden channel still records
    ChannelIdentity id;   // texts cut to their fields: group and name 64 characters, units 10
    float scale = 1.0f;   // value units per vertical division; never 0
    float offset = 0.0f;  // added to the value before scaling
    uint8_t penWidth = 2;
    uint8_t penStyle = 0;  // kept with the channel, not used for drawing
    uint32_t color = 0xFFFFFF;
    uint8_t typeCode = 0;
    uint8_t typeAux1 = 0;
    uint8_t typeAux2 = 0;
    int fileDate = 0;      // day number of the day the file was opened
    std::string fileName;  // without folder
    std::string comment;   // at most 1000 characters
    ChannelFile file;      // kind A: the open day file
    int64_t viewPos = 0;   // position of the record drawn at the right edge
    int64_t lastTime = 0;  // ms since midnight of the last and of the first record (0: none)
    int64_t firstTime = 0;
    uint8_t newSegment = 1;   // gap marker of the next record
    bool writeFailed = false;  // a failed write was reported; reported again only after a success
    std::array<double, kScopePoints> bufValues{};
    std::vector<double> exportValues;
    std::vector<int64_t> exportTimes;
    std::array<uint32_t, kScopePoints> rawSamples{};
    uint16_t typeWord = 0;
    float unitFactor = 1.0f;
    // Which of the opened file's header values were out of range and replaced by the defaults.
    enum : uint8_t { kScaleReplaced = 1, kOffsetReplaced = 2, kPenReplaced = 4 };
    uint8_t lookReplaced = 0;

    uint32_t RecordCount() const { return file.RecordCount(); }
    int Version() const { return file.Version(); }
};

using ScopeSamples = std::array<double, kScopeSlots>;
// The slots whose value of this tick the drive confirmed (bit = slot).
using ScopeAnswered = std::bitset<kScopeSlots>;
using ScopeBuffer = std::array<std::array<double, kScopePoints>, kScopeSlots>;

// The texts of grid columns 2 (cursor 1), 3 (cursor 2) and 4 (their difference) of one channel.
struct CursorCells {
    int slot = 0;
    std::string cursor1;
    std::string cursor2;
    std::string difference;
};

enum class ScopeButton { Left, Right, Other };

// The engine's collaborators besides the scale store and the canvas; those not given default to the
// wall clock, the node table and the program's dialog service.
struct ScopeServices {
    const ScopeClock* clock = nullptr;
    TypeWordLookup typeWordOf;
    DialogService* dialogs = nullptr;
};

// "Ошибка осциллографа: " + the text, as the user is told of a failed channel.
std::string ScopeErrorText(const std::string& reason);

class Toscilloscope {
public:
    Toscilloscope(TDoubleFileDB& scales, ScopeCanvas& canvas, ScopeServices services = {});
    ~Toscilloscope();
    Toscilloscope(const Toscilloscope&) = delete;
    Toscilloscope& operator=(const Toscilloscope&) = delete;

    // Another clock (a test's or a benchmark's); nullptr: the wall clock.
    void SetClock(const ScopeClock* clock) { clock_ = clock ? clock : &systemClock_; }

    // Kind and readiness.
    char Kind() const { return kind_; }
    void SetKind(char kind);
    void SetReady(bool ready);
    bool Ready() const { return ready_; }

    // Channels. AddChannel: 0 failed (reason in lastError), 1 today's file of the channel was
    // opened (its stored scale, offset, colour, pen and comment kept), 2 a new channel was set up.
    uint8_t AddChannel(int slot, const ChannelIdentity& id, bool visible);
    void RemoveChannel(int slot);
    void SetChannelScale(int slot, float scale);
    void SetChannelOffset(int slot, float offset);
    void SetChannelColor(int slot, uint32_t color);
    void SetChannelWidthStyle(int slot, uint8_t width, uint8_t style);
    // Milliseconds per grid division, at least 1.
    void SetTimeScale(int64_t msPerDiv);
    void SetChannelVisible(int slot, bool visible);

    // The listed channels, in the order of the page's grid (slots in use, in slot order).
    const std::vector<int>& Listed() const { return listed_; }
    const SosSlot& Slot(int slot) const { return slots_.at(size_t(slot)); }
    SosSlot& MutableSlot(int slot) { return slots_.at(size_t(slot)); }

    // Recording (kind A): one record per listed channel, values indexed by slot. A channel whose
    // value the drive did not confirm gets no record, and its next record carries the gap marker:
    // its trace is not joined across the silence.
    void AppendSamples(const ScopeSamples& values, const ScopeAnswered& answered = ScopeAnswered().set());
    // The next record of every listed channel carries the gap marker (ticks were skipped).
    void MarkNewSegment();
    // Kind B: the downloaded values [slot][point] and the divider (a whole number 1..255).
    void StoreBufferData(const ScopeBuffer& values, float divider);

    // View range and scrolling (kind A).
    // Over the listed channels: newest = largest last time, oldest = smallest first time; false
    // (both unchanged) when nothing is listed.
    bool GetTimeRange(int64_t& newest, int64_t& oldest) const;
    void UpdateViewEnd();
    bool IsFollowingNewest() const;
    void UpdateScrollBar();
    // The bar's change handler.
    void ScrollBarChange();
    void MouseWheel(bool shiftHeld, bool ctrlHeld, int wheelDelta);

    // Files and searches. Position of the record nearest in time to t, 0 when there is none (the
    // reason in lastError).
    int64_t FindRecordByTime(int slot, int64_t t);
    // The value of every listed channel at time t, interpolated between its records.
    void ValuesAtTime(int64_t t, std::array<bool, kScopeSlots>& hasValue, std::array<double, kScopeSlots>& values);
    std::filesystem::path DayFolder(const QDate& date) const;

    // Cursors. `which` is 1 or 2.
    void SetCursorPoint(int x, int y, int which);
    void MeasureCursor(int x, int y, TScopeCursor& cursor);
    void ClearCursors();
    // Measures each placed cursor again and gives the cell texts of every listed channel; with
    // `clear` both cursors are first made inactive (a change of tab).
    std::vector<CursorCells> UpdateCursorCells(bool clear);

    // Mouse over the canvas.
    bool InTraceArea(int x, int y) const;
    void MouseDown(ScopeButton button, int x, int y);
    void MouseUp();
    void MouseMove(int x, int y, bool leftDown, bool rightDown);

    // Texts of times and frequencies (kind B counts in device sampling periods).
    std::string FormatTimeValue(double x, char separator = 0) const;
    std::string TimeUnitText() const;
    std::string FormatFrequency(double x) const;
    static std::string FormatFrequencyMs(int64_t ms);
    // The status line's texts: "Время k: <time>" of an active cursor and, with both active, their
    // difference and its frequency; empty otherwise.
    std::string CursorTimeText(int which) const;
    std::string CursorDifferenceText() const;

    // The pictures: the trace area (the canvas less the status line) and the 16-pixel status
    // line. Redraw asks for new pictures (requests merge); Paint draws them when asked for, before
    // they are shown; RedrawNow draws at once.
    void ResizeBitmaps();
    void Redraw();
    bool RedrawPending() const { return redrawPending_; }
    void Paint();
    void RedrawNow();
    const QImage& TraceImage() const { return traceImage_; }
    const QImage& StatusImage() const { return statusImage_; }
    int TraceWidth() const { return traceImage_.width(); }
    int TraceHeight() const { return traceImage_.height(); }
    // The jitter of the drawing walk comes from this generator; tests seed it.
    void SeedRandom(uint32_t seed) { random_.seed(seed); }

    // Members the page, the downloader and the trigger use directly.
    std::filesystem::path folder;   // the recording folder; day folders below it
    std::string lastError;          // English text of the last failed file or search operation
    uint32_t sampleRate = 0;        // kind B: the device's sampling rate in Hz, 0 = unknown
    int timeUnitItem = 0;           // the item of the page's time-units box (0 "Tдиск" .. 3 "с")
    double captureTime = 0.0;       // kind B: when the shown buffer was recorded; 0 before any
    bool HasCapture() const { return captureTime != 0.0; }
    // Kind B: the shown buffer is the capture of a download that completed (the page says so when it
    // stores one). A channel put on a slot (its trace empty) or a change of kind undoes it.
    bool captureComplete = false;
    bool stopPending = false;       // a stop of the download was requested when leaving kind B
    int stopWaitTicks = 0;
    bool collectForExport = false;  // every drawing pass stores the drawn points of each channel

    int64_t msPerDiv = 1000;
    int64_t spanMs = 6000;
    float divider = 1.0f;
    int64_t viewEnd = 0;  // kind A: ms since midnight at the right edge; kind B: divider x 256
    CursorPoint cursorPoint1, cursorPoint2;
    TScopeCursor cursor1, cursor2;
    bool keepSettingsOnReopen = false;
    bool scrollByUser = true;
    bool leftHeld = false, rightHeld = false;

    static constexpr int kHeaderSize = scopefile::kHeaderSize;
    static constexpr int divisionsX = 6;
    static constexpr int divisionsY = 6;

private:
    uint8_t AddChannelA(int slot, const ChannelIdentity& id, bool visible);
    uint8_t AddChannelB(int slot, const ChannelIdentity& id, bool visible);
    uint8_t OpenOrCreate(int slot, const std::filesystem::path& path);
    bool MoveOldFileAside(const std::filesystem::path& path, int version);
    ChannelHeader HeaderOf(const SosSlot& s) const;
    void AfterFileReady(SosSlot& s);
    void FileCutShort(int slot);
    void ReadLastFirstTimes(SosSlot& s);
    void CheckDayChange(const ScopeTime& now);
    void ReaddFailed(int slot);
    void List(int slot);
    void Unlist(int slot);
    void ApplySettings(int slot, float scale, float offset, uint32_t color, uint8_t width, uint8_t style);
    bool WriteHeaderField(int slot, int offset, const std::string& bytes);
    void WriteFailed(int slot);
    void MoveScrollBarQuietly(int position);
    void DrawTracesA();
    void DrawTracesB();
    void DrawTimeLabels(class QPainter& p);
    void DrawLabel(class QPainter& p, int x, const std::string& text);
    void DrawCursors(class QPainter& trace, class QPainter& status);
    std::string CellText(int slot, double value) const;
    ScopeTime Now() const;
    static int DayNumber(const QDate& date);

    TDoubleFileDB& scales_;
    ScopeCanvas& canvas_;
    SystemScopeClock systemClock_;
    const ScopeClock* clock_;
    TypeWordLookup typeWordOf_;
    DialogService* dialogs_;

    std::array<SosSlot, kScopeSlots> slots_;
    std::vector<int> listed_;
    char kind_ = 'A';
    bool ready_ = false;
    bool redrawPending_ = false;
    QImage traceImage_;
    QImage statusImage_;
    std::minstd_rand random_;
};
