/*
 * Keeps the oscilloscope's channels in slots and works in two ways: kind 'A' appends timed samples
 * to one file per channel and day, the other kind holds one captured buffer per channel in memory.
 * Adding a channel puts its slot into a sorted list, and that list drives recording, the time
 * range and the cursors. In kind 'A' the scroll position and viewEnd describe the same place in
 * time, so a change of one is carried over to the other. New samples move the view only while it
 * stands at the newest record. Settings go to the slot and, in kind 'A', to the file header.
 */
#include "scope/Oscilloscope.h"

#include "canopen/ErrorReporter.h"
#include "canopen/NodeOd.h"
#include "canopen/TypeWord.h"
#include "common/ByteIO.h"
#include "common/Cp1251.h"
#include "common/Dialogs.h"
#include "common/Language.h"
#include "common/Numbers.h"
#include "common/Paths.h"
#include "scope/DoubleFileDB.h"
#include "scope/ScopeMapping.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>

namespace {

// Scale, offset, pen, colour and comment as a header holds them.
void TakeLook(SosSlot& s, const ChannelHeader& h)
{
    s.comment = h.comment;
    s.scale = h.scale;
    s.offset = h.offset;
    s.penWidth = h.penWidth;
    s.penStyle = h.penStyle;
    s.color = h.color;
}

// The header's scale, offset and pen where they are drawable; each that is not is replaced by a
// new channel's (the defaults of the header). The names and values of those replaced, "" when none.
std::string RepairLook(SosSlot& s)
{
    const ChannelHeader defaults;
    std::string replaced;
    auto note = [&](const std::string& what) { replaced += (replaced.empty() ? "" : ", ") + what; };
    s.lookReplaced = 0;
    // isnormal refuses zero, subnormal numbers, infinities and NaN in one test. A negative scale
    // passes as long as its size is below the limit.
    if (!std::isnormal(s.scale) || std::fabs(s.scale) >= kScopeScaleLimit) {
        note("scale " + FormatC("%g", double(s.scale)));
        s.scale = defaults.scale;
        s.lookReplaced |= SosSlot::kScaleReplaced;
    }
    if (!std::isfinite(s.offset)) {
        note("offset " + FormatC("%g", double(s.offset)));
        s.offset = defaults.offset;
        s.lookReplaced |= SosSlot::kOffsetReplaced;
    }
    // Width and style share one header field, so they are replaced together: a width of 0 with a
    // valid style still resets both.
    if (s.penWidth < 1 || s.penWidth > kScopeMaxPenWidth || s.penStyle > kScopeMaxPenStyle) {
        note(FormatC("pen width %u style %u", unsigned(s.penWidth), unsigned(s.penStyle)));
        s.penWidth = defaults.penWidth;
        s.penStyle = defaults.penStyle;
        s.lookReplaced |= SosSlot::kPenReplaced;
    }
    return replaced;
}

// The slot is in use with the element's texts cut to their fields. Another element than the slot
// had never shows the capture of the one before under its name.
void TakeSlot(SosSlot& s, const ChannelIdentity& id, bool visible)
{
    // The same element added again keeps its last capture, for instance when SetKind takes the
    // channels out and puts them back.
    if (s.id.node != id.node || s.id.absIndex != id.absIndex) {
        s.bufValues.fill(0.0);
        s.rawSamples.fill(0);
    }
    s.inUse = true;
    s.visible = visible;
    s.lookReplaced = 0;
    s.id = id;
    s.id.group = Utf8Left(id.group, 64);
    s.id.name = Utf8Left(id.name, 64);
    s.id.units = Utf8Left(id.units, 10);
}

std::string F32Bytes(float v)
{
    ByteWriter w;
    w.F32(v);
    return w.Take();
}

std::string U32Bytes(uint32_t v)
{
    ByteWriter w;
    w.U32(v);
    return w.Take();
}

// Between two values of which at least one is infinite or not a number: NaN when either is not a
// number or the two are infinities of opposite sign, else the infinity (with its sign).
double NonFiniteBetween(double a, double b)
{
    // After these two tests the infinities left agree in sign, so either may be returned: (inf, 5)
    // gives inf, (3, -inf) gives -inf, (inf, -inf) has given NaN.
    if (std::isnan(a) || std::isnan(b)) return std::nan("");
    if (std::isinf(a) && std::isinf(b) && (a > 0) != (b > 0)) return std::nan("");
    return std::isinf(a) ? a : b;
}

}  // namespace

std::string ScopeErrorText(const std::string& reason)
{
    return TranslateText("Ошибка осциллографа: ").toStdString() + reason;
}

ScopeTime SystemScopeClock::Now() const
{
    // Date and time come from one reading. Two readings around midnight could pair the old date
    // with the first milliseconds of the new day.
    const QDateTime now = QDateTime::currentDateTime();
    return ScopeTime{now.date(), now.time().msecsSinceStartOfDay()};
}

// The lookup used when the services bring none. A node outside the table and an element the node
// lacks both give no value, which AddChannelA takes as type word 0.
std::optional<uint16_t> NodeTableTypeWord(int node, int32_t absIndex)
{
    if (node < 0 || node >= kNodeCount) return std::nullopt;
    const TOdElement* e = CO_OD[size_t(node)].ElementAt(absIndex);
    if (!e) return std::nullopt;
    return e->type;
}

void MemoryCanvas::SetScrollPosition(int position)
{
    position = std::clamp(position, kScopeScrollMin, kScopeScrollMax);
    // Only a real change is reported. The report runs inside this call, so whatever
    // ScrollBarChange depends on, such as scrollByUser, must be set before the position is.
    if (position == position_) return;
    position_ = position;
    if (engine_) engine_->ScrollBarChange();
}

// A missing clock or lookup is replaced by the system clock and the node table, while dialogs_ may
// stay null and is tested where it is used. The scale store cannot be copied: it is used by
// reference and must outlive this object.
Toscilloscope::Toscilloscope(TDoubleFileDB& scales, ScopeCanvas& canvas, ScopeServices services)
    : scales_(scales),
      canvas_(canvas),
      clock_(services.clock ? services.clock : &systemClock_),
      typeWordOf_(services.typeWordOf ? std::move(services.typeWordOf) : TypeWordLookup(NodeTableTypeWord)),
      dialogs_(services.dialogs)
{
    for (SosSlot& s : slots_) s.bufValues.fill(0.0);
    canvas_.SetScrollPosition(kScopeScrollMax);
    ResizeBitmaps();
    // Goes through the setter so that spanMs is worked out together with msPerDiv.
    SetTimeScale(1000);
}

Toscilloscope::~Toscilloscope() = default;

ScopeTime Toscilloscope::Now() const { return clock_->Now(); }

// Day 1 is 1 January of year 1, so the day after it gives 2. CheckDayChange needs no more than
// that equal dates give equal numbers.
int Toscilloscope::DayNumber(const QDate& date)
{
    static const qint64 first = QDate(1, 1, 1).toJulianDay();
    return static_cast<int>(date.toJulianDay() - first + 1);
}

std::filesystem::path Toscilloscope::DayFolder(const QDate& date) const
{
    return folder / date.toString("yyyy-MM-dd").toStdString();
}

void Toscilloscope::SetReady(bool ready) { ready_ = ready; }

// ---- channel list -------------------------------------------------------------------------------

void Toscilloscope::List(int slot)
{
    // A slot is listed once and in ascending order, so loops run by slot number: with 1 and 4
    // listed, adding 3 gives 1, 3, 4.
    if (std::find(listed_.begin(), listed_.end(), slot) != listed_.end()) return;
    listed_.insert(std::upper_bound(listed_.begin(), listed_.end(), slot), slot);
}

// A slot that is not listed changes nothing. A failed re-add relies on this, as both AddChannel
// and ReaddFailed take the slot out.
void Toscilloscope::Unlist(int slot) { std::erase(listed_, slot); }

// ---- adding and removing ------------------------------------------------------------------------

uint8_t Toscilloscope::AddChannel(int slot, const ChannelIdentity& id, bool visible)
{
    // The result is 0 when the channel was not added, 1 when an existing file is continued, and 2
    // for a new file or a buffer channel.
    if (slot < 0 || slot >= kScopeSlots) return 0;
    const uint8_t result = kind_ == 'A' ? AddChannelA(slot, id, visible) : AddChannelB(slot, id, visible);
    // AddChannelA lists the slot before it opens the file, so a failure has to take it out again.
    if (result == 0) Unlist(slot);
    // Newest data.
    canvas_.SetScrollPosition(kScopeScrollMax);
    return result;
}

uint8_t Toscilloscope::AddChannelA(int slot, const ChannelIdentity& id, bool visible)
{
    SosSlot& s = slots_[size_t(slot)];
    // Closed here and not left to RemoveChannel: CheckDayChange clears inUse before it adds the
    // channel again, so the removal below is skipped and yesterday's file would stay open.
    s.file.Close();
    if (s.inUse) RemoveChannel(slot);
    TakeSlot(s, id, visible);
    // The name is the one already cut by TakeSlot and holds no node number. The same element of
    // two nodes therefore asks for the same file, and OpenOrCreate turns the second one away while
    // the first holds it.
    s.fileName = MakeChannelFileName(s.id.name) + ".ocf";

    const uint16_t word = typeWordOf_(id.node, id.absIndex).value_or(0);
    const TypeWordInfo info = DecodeTypeWord(word);
    s.typeCode = info.code;
    // For a word of the bits kind, bits 4..7 and 8..11 go into the header separately: with 0x35 in
    // bits 4..11, typeAux1 is 5 and typeAux2 is 3. Other kinds store 0 in both.
    s.typeAux1 = TypeKind(word) == KIND_BITS ? uint8_t((word >> 4) & 0xF) : 0;
    s.typeAux2 = TypeKind(word) == KIND_BITS ? uint8_t((word >> 8) & 0xF) : 0;

    // One reading serves both fileDate and the folder, so the day that CheckDayChange compares is
    // the day of the folder the file lies in.
    const ScopeTime now = Now();
    s.fileDate = DayNumber(now.date);
    const std::filesystem::path day = DayFolder(now.date);
    EnsureDirectory(day);
    // Listed before the file is opened, because AfterFileReady works out the view end from the
    // listed slots and this channel has to count among them.
    List(slot);
    const uint8_t result = OpenOrCreate(slot, day / s.fileName);
    if (result == 0) s.inUse = false;
    return result;
}

uint8_t Toscilloscope::OpenOrCreate(int slot, const std::filesystem::path& path)
{
    SosSlot& s = slots_[size_t(slot)];
    // Every way out puts back the value found here instead of plain true, so a caller that had
    // switched ready_ off finds it still off.
    const bool wasReady = ready_;
    ready_ = false;

    ChannelHeader header;
    const ChannelFile::OpenResult opened = s.file.Open(path, header);
    // Kept at once, since MoveOldFileAside reports lastError as the cause and uses its own text
    // only when there is none.
    if (!opened.error.empty()) lastError = opened.error;
    if (opened.ok) {
        TakeLook(s, header);
        const std::string replaced = RepairLook(s);
        if (!replaced.empty()) {
            // Taken over as they are, they would paint over the traces (or draw nothing): the file
            // gets a new channel's values in their place.
            ReportError(ScopeErrorText("Header values out of range in " + PathText(path) + " (" + replaced +
                                       "), defaults taken"),
                        true);
            // Only the fields that were replaced are written. The rest of the header and the
            // records stay as the file had them.
            if (s.lookReplaced & SosSlot::kScaleReplaced) s.file.WriteHeaderBytes(scopefile::kOffsetScale, F32Bytes(s.scale));
            if (s.lookReplaced & SosSlot::kOffsetReplaced)
                s.file.WriteHeaderBytes(scopefile::kOffsetOffset, F32Bytes(s.offset));
            if (s.lookReplaced & SosSlot::kPenReplaced)
                s.file.WriteHeaderBytes(scopefile::kOffsetPen, std::string{char(s.penWidth), char(s.penStyle)});
        }
        // A file without records has no last one, so the position just behind the header stands in
        // for it.
        s.viewPos = s.file.RecordCount() ? s.file.LastRecordPos() : kHeaderSize;
        AfterFileReady(s);
        ready_ = wasReady;
        return 1;
    }
    // A file another writer holds (the same element of another node, another run of the program)
    // is that writer's: neither moved aside nor created over, and this channel does not record.
    // Whatever else is there is moved aside first, still locked: a new file never takes the place
    // of recorded data.
    if (opened.held || (opened.existed && !MoveOldFileAside(path, opened.version))) {
        s.file.Close();
        ready_ = wasReady;
        return 0;
    }
    // A new channel gets the defaults, one continued at midnight its own.
    if (!keepSettingsOnReopen) TakeLook(s, ChannelHeader{});
    // HeaderOf reads the slot, so its look must be settled by now: either the defaults taken just
    // above or, with keepSettingsOnReopen, the values from the day before.
    if (!s.file.Create(path, HeaderOf(s), lastError)) {
        ready_ = wasReady;
        return 0;
    }
    s.viewPos = kHeaderSize;
    AfterFileReady(s);
    // AppendSamples carries a cursor along only when it has this mark, so in a new file both stay
    // put until they are marked again.
    cursor1.atRightEdge = cursor2.atRightEdge = false;
    ready_ = wasReady;
    return 2;
}

ChannelHeader Toscilloscope::HeaderOf(const SosSlot& s) const
{
    ChannelHeader header;
    header.kind = kind_;
    // The comment is cut here because TakeLook stores it as it comes. Group, name and units were
    // already cut when the slot was taken.
    header.comment = Utf8Left(s.comment, 1000);
    header.group = s.id.group;
    header.name = s.id.name;
    header.units = s.id.units;
    header.scale = s.scale;
    header.offset = s.offset;
    header.penWidth = s.penWidth;
    header.penStyle = s.penStyle;
    header.color = s.color;
    header.typeCode = s.typeCode;
    header.typeAux1 = s.typeAux1;
    header.typeAux2 = s.typeAux2;
    return header;
}

// Runs for a continued file and a new one alike. The times must be read before UpdateViewEnd,
// which takes the newest of them, and newSegment keeps the next sample from being joined to
// records left by an earlier run.
void Toscilloscope::AfterFileReady(SosSlot& s)
{
    s.newSegment = 1;
    s.writeFailed = false;
    ReadLastFirstTimes(s);
    UpdateViewEnd();
    ClearCursors();
}

bool Toscilloscope::MoveOldFileAside(const std::filesystem::path& path, int version)
{
    const std::string stem = path.stem().string();
    // The old file stays in its folder under a free name: for Speed.ocf, attempt 0 gives
    // Speed_OLD.ocf and attempt 1 gives Speed_OLD1.ocf.
    const std::filesystem::path moved = MoveAside(path, [&](int attempt) {
        return path.parent_path() / (stem + "_OLD" + (attempt ? std::to_string(attempt) : std::string()) + ".ocf");
    });
    if (moved.empty()) {
        if (lastError.empty()) lastError = "Can't rename file";
        return false;
    }
    const QString renamed =
        QString::fromStdString(FormatTranslated("Её файл переименован в '%s'", PathText(moved.filename()).c_str()));
    // Versions 1 to 5 are older formats, where a message naming the moved file is enough. For
    // anything else the cause in lastError is reported first, then the new name.
    if (version >= 1 && version <= 5) {
        DialogRequest request;
        request.kind = DialogRequest::Kind::Message;
        request.caption = TranslateText("Обнаружена осциллограмма в старом формате!");
        request.text = renamed;
        request.buttons = MsgButtons::Ok;
        request.icon = MsgIcon::Warning;
        (dialogs_ ? *dialogs_ : Dialogs()).Ask(request, nullptr);
    } else {
        ReportError(ScopeErrorText(lastError), true);
        ReportError(renamed.toStdString(), false);
    }
    return true;
}

uint8_t Toscilloscope::AddChannelB(int slot, const ChannelIdentity& id, bool visible)
{
    captureComplete = false;
    SosSlot& s = slots_[size_t(slot)];
    TakeSlot(s, id, visible);
    // A buffer channel has no header to take its look from, so it starts with fixed values and a
    // colour by slot. When the kind is switched, SetKind puts the user's own values over them
    // afterwards.
    s.scale = 10.0f;
    s.offset = 0.0f;
    s.color = kScopePalette[size_t(slot)];
    s.penWidth = 2;
    s.penStyle = 0;
    List(slot);
    return 2;
}

// Ends the use, the file and the listing, but leaves id, look and captured buffer in the slot.
// Calling it for a slot not in use does nothing.
void Toscilloscope::RemoveChannel(int slot)
{
    if (slot < 0 || slot >= kScopeSlots) return;
    SosSlot& s = slots_[size_t(slot)];
    if (!s.inUse) return;
    s.inUse = false;
    s.file.Close();
    Unlist(slot);
}

// Visibility concerns the drawing alone: the slot stays listed, so a hidden channel goes on
// recording.
void Toscilloscope::SetChannelVisible(int slot, bool visible)
{
    if (slot < 0 || slot >= kScopeSlots || !slots_[size_t(slot)].inUse) return;
    slots_[size_t(slot)].visible = visible;
    Redraw();
}

// ---- settings -----------------------------------------------------------------------------------

bool Toscilloscope::WriteHeaderField(int slot, int offset, const std::string& bytes)
{
    SosSlot& s = slots_[size_t(slot)];
    // Having no file to write to counts as success, and the setting then lives in the slot alone.
    if (kind_ != 'A' || !s.file.IsOpen()) return true;
    if (s.file.WriteHeaderBytes(offset, bytes)) {
        s.writeFailed = false;
        return true;
    }
    WriteFailed(slot);
    return false;
}

void Toscilloscope::WriteFailed(int slot)
{
    SosSlot& s = slots_[size_t(slot)];
    lastError = "File write error";
    // A run of failures is reported once. The flag falls with the next successful write of a
    // header field or sample, so a later failure is reported again.
    if (s.writeFailed) return;
    s.writeFailed = true;
    ReportError(ScopeErrorText(lastError + " (" + s.fileName + ")"), true);
}

void Toscilloscope::SetChannelScale(int slot, float scale)
{
    if (slot < 0 || slot >= kScopeSlots || !slots_[size_t(slot)].inUse) return;
    // Corrected before it is stored anywhere, so slot, header and scale store all receive the same
    // 1 in place of zero or NaN.
    if (scale == 0.0f || std::isnan(scale)) scale = 1.0f;
    SosSlot& s = slots_[size_t(slot)];
    s.scale = scale;
    WriteHeaderField(slot, scopefile::kOffsetScale, F32Bytes(scale));
    // Set also stamps the entry with the present time. Applying an unchanged scale therefore
    // renews it, and Prune keeps it longer.
    scales_.Set(s.id.scaleKey, scale);
    Redraw();
}

void Toscilloscope::SetChannelOffset(int slot, float offset)
{
    if (slot < 0 || slot >= kScopeSlots || !slots_[size_t(slot)].inUse) return;
    slots_[size_t(slot)].offset = offset;
    WriteHeaderField(slot, scopefile::kOffsetOffset, F32Bytes(offset));
    Redraw();
}

void Toscilloscope::SetChannelColor(int slot, uint32_t color)
{
    if (slot < 0 || slot >= kScopeSlots || !slots_[size_t(slot)].inUse) return;
    slots_[size_t(slot)].color = color;
    WriteHeaderField(slot, scopefile::kOffsetColor, U32Bytes(color));
    Redraw();
}

void Toscilloscope::SetChannelWidthStyle(int slot, uint8_t width, uint8_t style)
{
    if (slot < 0 || slot >= kScopeSlots || !slots_[size_t(slot)].inUse) return;
    SosSlot& s = slots_[size_t(slot)];
    s.penWidth = width;
    s.penStyle = style;
    WriteHeaderField(slot, scopefile::kOffsetPen, std::string{char(width), char(style)});
    Redraw();
}

// Each setter writes its own header field and redraws, so all of them run even when a single value
// differs.
void Toscilloscope::ApplySettings(int slot, float scale, float offset, uint32_t color, uint8_t width, uint8_t style)
{
    SetChannelScale(slot, scale);
    SetChannelOffset(slot, offset);
    SetChannelColor(slot, color);
    SetChannelWidthStyle(slot, width, style);
}

void Toscilloscope::SetTimeScale(int64_t value)
{
    // Every mapping divides by it.
    msPerDiv = std::max<int64_t>(1, value);
    // Taken from the limited value, never from the argument: 1000 ms per division over 10
    // divisions would give a span of 10 000 ms.
    spanMs = msPerDiv * divisionsX;
    Redraw();
}

// ---- kinds --------------------------------------------------------------------------------------

void Toscilloscope::ReaddFailed(int slot)
{
    // The channel cannot record any more: it leaves the list, and the user learns why.
    Unlist(slot);
    ReportError(ScopeErrorText(lastError), true);
}

void Toscilloscope::SetKind(char kind)
{
    if (kind == kind_) return;
    // A copy of what adding a channel again would overwrite: kind 'A' takes the look from the
    // day's file or the defaults, the other kind sets fixed values.
    struct Kept {
        int slot;
        ChannelIdentity id;
        bool visible;
        float scale, offset;
        uint32_t color;
        uint8_t width, style;
    };
    std::vector<Kept> kept;
    for (int slot = 0; slot < kScopeSlots; ++slot) {
        const SosSlot& s = slots_[size_t(slot)];
        if (s.inUse) kept.push_back({slot, s.id, s.visible, s.scale, s.offset, s.color, s.penWidth, s.penStyle});
    }
    // All channels go before the first is added again. AddChannelB closes no file, so one still
    // open here would stay held while the buffer kind is active.
    for (const Kept& k : kept) RemoveChannel(k.slot);
    kind_ = kind;
    captureComplete = false;
    for (const Kept& k : kept) {
        if (AddChannel(k.slot, k.id, k.visible) == 0) {
            ReaddFailed(k.slot);
            continue;
        }
        ApplySettings(k.slot, k.scale, k.offset, k.color, k.width, k.style);
    }
    // Only kind 'A' has a time range to scroll through; ScrollBarChange ignores moves in the other
    // kind.
    canvas_.SetScrollEnabled(kind_ == 'A');
}

// ---- recording ----------------------------------------------------------------------------------

void Toscilloscope::ReadLastFirstTimes(SosSlot& s)
{
    const auto last = s.file.ReadRecord(s.file.LastRecordPos());
    const auto first = s.file.ReadRecord(s.file.RecordPos(0));
    // Times are milliseconds of the day. Without a record the time is 0.
    s.lastTime = last ? last->time : 0;
    s.firstTime = first ? first->time : 0;
}

void Toscilloscope::CheckDayChange(const ScopeTime& now)
{
    const int today = DayNumber(now.date);
    // The slots are gathered first because AddChannel and ReaddFailed change listed_, which must
    // not happen while a loop runs over it.
    std::vector<int> stale;
    for (int slot : listed_)
        if (slots_[size_t(slot)].fileDate != today) stale.push_back(slot);
    if (stale.empty()) return;
    // The channels continue in new files of the new day with their settings and comments.
    keepSettingsOnReopen = true;
    for (int slot : stale) {
        SosSlot& s = slots_[size_t(slot)];
        s.inUse = false;
        // A copy, since AddChannel writes to the slot's id while it still reads the one it was
        // given.
        const ChannelIdentity id = s.id;
        if (AddChannel(slot, id, s.visible) == 0) ReaddFailed(slot);
    }
    // Only the re-opened channels keep theirs: a channel added later starts with the defaults.
    keepSettingsOnReopen = false;
}

void Toscilloscope::FileCutShort(int slot)
{
    // Another program cut the file: what it cut is gone, the records it left stay, and recording
    // goes on after them (a header cut into is written again), its first record not joined to them.
    SosSlot& s = slots_[size_t(slot)];
    lastError = "File size error";
    ReportError(ScopeErrorText(lastError + " (" + s.fileName + ")"), true);
    // The slot still holds everything a header needs, so a damaged one is encoded anew from it and
    // written from position 0.
    if (s.file.HeaderCut() && !s.file.WriteHeaderBytes(0, EncodeChannelHeader(HeaderOf(s)))) WriteFailed(slot);
    s.newSegment = 1;
    ReadLastFirstTimes(s);
    // A view position in the part that was cut off moves to the last record left, or behind the
    // header when none is.
    if (!s.file.IsRecordPos(s.viewPos)) s.viewPos = s.file.RecordCount() ? s.file.LastRecordPos() : kHeaderSize;
}

// The mark stays on a channel until its next sample is written successfully.
void Toscilloscope::MarkNewSegment()
{
    for (int slot : listed_) slots_[size_t(slot)].newSegment = 1;
}

void Toscilloscope::AppendSamples(const ScopeSamples& values, const ScopeAnswered& answered)
{
    if (kind_ != 'A' || listed_.empty()) return;
    const ScopeTime now = Now();
    CheckDayChange(now);
    // Asked before any sample is added, because adding one moves lastTime past viewEnd and the
    // view would seem to have left the newest record. It comes after the day change, which sets a
    // new view end.
    const bool follow = IsFollowingNewest();
    for (int slot : listed_)
        if (slots_[size_t(slot)].file.FollowCutShort()) FileCutShort(slot);
    // Limited to 0 before the cast, as -1 would otherwise become 4294967295, a time beyond any
    // day.
    const uint32_t time = static_cast<uint32_t>(std::max(0, now.msOfDay));
    for (int slot : listed_) {
        SosSlot& s = slots_[size_t(slot)];
        if (!s.file.IsOpen()) continue;
        // No answer writes no record, but the next one is marked as the start of a segment, so
        // ValuesAtTime does not interpolate across the gap.
        if (!answered.test(size_t(slot))) {
            s.newSegment = 1;
            continue;
        }
        // On failure newSegment and the times stay as they were, so a pending segment mark goes to
        // the next sample that does get written.
        if (!s.file.Append(ChannelRecord{s.newSegment, time, values[size_t(slot)]})) {
            WriteFailed(slot);
            continue;
        }
        s.writeFailed = false;
        s.newSegment = 0;
        s.lastTime = time;
        if (s.file.RecordCount() == 1) s.firstTime = time;
        if (follow) s.viewPos = s.file.LastRecordPos();
    }
    if (follow) {
        UpdateViewEnd();
        // The last column still counts as the right edge when MeasureCursor tests it: for a width
        // of 500, x is 499 and abs(500 - 499 - 2) is 1. A cursor there thus keeps its mark and
        // follows the next sample too.
        const int x = TraceWidth() - 1;
        for (auto [cursor, point] : {std::pair{&cursor1, &cursorPoint1}, std::pair{&cursor2, &cursorPoint2}}) {
            if (!cursor->active || !cursor->atRightEdge) continue;
            MeasureCursor(x, 20, *cursor);
            *point = CursorPoint{x, 20};
        }
    } else {
        // The view stays where it is while the recorded range grows, so the same viewEnd now
        // belongs to another scroll position.
        UpdateScrollBar();
    }
    Redraw();
}

void Toscilloscope::StoreBufferData(const ScopeBuffer& values, float newDivider)
{
    for (int slot : listed_) {
        SosSlot& s = slots_[size_t(slot)];
        if (!s.inUse) continue;
        s.bufValues = values[size_t(slot)];
        // The divider changes only when a channel in use has taken its values, so it stays matched
        // to the buffers held.
        divider = newDivider;
    }
    // The buffer's whole length in time: with a divider of 2 it spans twice kScopePoints.
    viewEnd = static_cast<int64_t>(divider * kScopePoints);
    ClearCursors();
    Redraw();
}

// ---- view range and scrolling -------------------------------------------------------------------

bool Toscilloscope::GetTimeRange(int64_t& newest, int64_t& oldest) const
{
    // With no channel listed there is no range, and newest and oldest keep what the caller put
    // there.
    if (listed_.empty()) return false;
    newest = slots_[size_t(listed_.front())].lastTime;
    oldest = slots_[size_t(listed_.front())].firstTime;
    for (int slot : listed_) {
        newest = std::max(newest, slots_[size_t(slot)].lastTime);
        oldest = std::min(oldest, slots_[size_t(slot)].firstTime);
    }
    return true;
}

void Toscilloscope::UpdateViewEnd()
{
    int64_t newest = 0, oldest = 0;
    if (GetTimeRange(newest, oldest)) viewEnd = newest;
}

bool Toscilloscope::IsFollowingNewest() const
{
    // One channel at the view end is enough, so a channel that stopped answering does not end the
    // following. With nothing listed the answer is false.
    return std::any_of(listed_.begin(), listed_.end(),
                       [&](int slot) { return slots_[size_t(slot)].lastTime == viewEnd; });
}

void Toscilloscope::MoveScrollBarQuietly(int position)
{
    position = std::clamp(position, kScopeScrollMin, kScopeScrollMax);
    if (position == canvas_.ScrollPosition()) return;
    // While this is false, ScrollBarChange leaves viewEnd alone. Otherwise a position rounded to
    // whole scroll steps would be turned back into a slightly different time.
    scrollByUser = false;
    canvas_.SetScrollPosition(position);
    // A surface that reported no change must not swallow the user's next move.
    scrollByUser = true;
}

void Toscilloscope::UpdateScrollBar()
{
    int64_t newest = 0, oldest = 0;
    if (!GetTimeRange(newest, oldest)) return;
    const double range = double(newest - oldest);
    const double behind = double(newest - viewEnd);
    const double max = kScopeScrollMax;
    // The distance behind the newest record, scaled to the scroll range and rounded. With a
    // maximum of 1000, a range of 2000 ms and a view 500 ms behind, the position is 750. A range
    // of 0 would divide by zero and stands at the newest end.
    const double position = range == 0 ? max : std::trunc(max - max / range * behind + 0.5);
    MoveScrollBarQuietly(static_cast<int>(std::clamp(position, double(kScopeScrollMin), max)));
}

void Toscilloscope::ScrollBarChange()
{
    if (!scrollByUser || kind_ != 'A') {
        // Consumes the mark of a quiet move, so that the next change counts as the user's again.
        scrollByUser = true;
        return;
    }
    int64_t newest = 0, oldest = 0;
    if (GetTimeRange(newest, oldest)) {
        const double max = kScopeScrollMax;
        // The reverse of UpdateScrollBar: with a maximum of 1000, position 750 and times from 0 to
        // 2000, the view ends at 2000 - 0.25 * 2000 = 1500.
        viewEnd = static_cast<int64_t>(
            std::trunc(double(newest) - (max - canvas_.ScrollPosition()) / max * double(newest - oldest) + 0.5));
        for (SosSlot& s : slots_) {
            if (!s.inUse || !s.file.IsOpen()) continue;
            // clamp needs a lower bound not above the upper one, and the inner max ensures that
            // even if lastTime lies below firstTime.
            const int64_t t = std::clamp(viewEnd, s.firstTime, std::max(s.firstTime, s.lastTime));
            const int64_t pos = s.file.NearestRecordPos(t);
            const auto r = s.file.ReadRecord(pos);
            if (!r) continue;
            const int64_t next = s.file.NextRecordPos(pos);
            // Prefers a record at or after the view end: if the nearest one is at 990 and the view
            // ends at 1000, the next record is taken, provided there is one.
            s.viewPos = int64_t(r->time) < viewEnd && s.file.IsRecordPos(next) ? next : pos;
        }
    }
    Redraw();
}

void Toscilloscope::MouseWheel(bool shiftHeld, bool ctrlHeld, int wheelDelta)
{
    if (ctrlHeld) return;
    int64_t newest = 0, oldest = 0;
    // Equal times would make the division below divide by zero, and there would be nothing to
    // scroll through.
    if (!GetTimeRange(newest, oldest) || newest == oldest) return;
    // One wheel step moves the view by one division: at 1000 ms each, with 100 000 ms recorded and
    // a scroll range of 1000, that is 10 positions. When a division is smaller than one position
    // the result is 0 and the wheel does nothing, even with Shift.
    int64_t step = msPerDiv * (kScopeScrollMax - kScopeScrollMin) / (newest - oldest);
    if (shiftHeld) step *= 3;
    if (step == 0) return;
    const int64_t position = canvas_.ScrollPosition() + (wheelDelta > 0 ? step : -step);
    // Set directly and not through MoveScrollBarQuietly, because this move has to count as the
    // user's and shift the view.
    canvas_.SetScrollPosition(static_cast<int>(std::clamp<int64_t>(position, kScopeScrollMin, kScopeScrollMax)));
}

// ---- searches -----------------------------------------------------------------------------------

int64_t Toscilloscope::FindRecordByTime(int slot, int64_t t)
{
    // A result of 0 means not found: that position lies inside the header, where no record starts.
    // The reason is left in lastError, except for a slot out of range.
    if (slot < 0 || slot >= kScopeSlots) return 0;
    const SosSlot& s = slots_[size_t(slot)];
    if (s.lastTime < t) {
        lastError = "Can't find requested time, it in future...";
        return 0;
    }
    if (t < s.firstTime) {
        lastError = "Can't find requested time, it very old...";
        return 0;
    }
    return s.file.NearestRecordPos(t);
}

void Toscilloscope::ValuesAtTime(int64_t t, std::array<bool, kScopeSlots>& hasValue,
                                 std::array<double, kScopeSlots>& values)
{
    // Slots that are not listed or have no open file keep what the arrays held, so the caller
    // clears them first, as MeasureCursor does.
    for (int slot : listed_) {
        const SosSlot& s = slots_[size_t(slot)];
        if (!s.file.IsOpen()) continue;
        hasValue[size_t(slot)] = false;
        const int64_t pos = FindRecordByTime(slot, t);
        const auto r = s.file.ReadRecord(pos);
        if (!r) continue;
        hasValue[size_t(slot)] = true;
        std::optional<ChannelRecord> earlier, later;
        // The nearest record may lie on either side of t, so its neighbour on the other side
        // completes the pair. At the first or last record one half can be missing, and the nearest
        // value is then used as it is.
        if (t <= int64_t(r->time)) {
            earlier = s.file.ReadRecord(s.file.PrevRecordPos(pos));
            later = r;
        } else {
            earlier = r;
            later = s.file.ReadRecord(s.file.NextRecordPos(pos));
        }
        // A later record with marker 1 starts a new segment, so the stretch before it was not
        // recorded and has no value to show.
        if (later && later->marker == 1) hasValue[size_t(slot)] = false;
        double result = r->value;
        if (earlier && later && earlier->time != later->time) {
            const double e = earlier->value, l = later->value;
            if (!std::isfinite(e) || !std::isfinite(l)) {
                result = NonFiniteBetween(e, l);
            } else {
                // A straight line between the two records: from 10 at 1000 ms to 20 at 2000 ms, t
                // = 1250 gives 12.5.
                result = e + (l - e) * double(t - int64_t(earlier->time)) /
                                 std::fabs(double(int64_t(later->time) - int64_t(earlier->time)));
                // A result farther from the earlier value than the later one is cannot lie between
                // them, so the earlier value is shown instead.
                if (std::fabs(result - e) > std::fabs(l - e)) {
                    result = e;
                    lastError = "Trace interpolation error";
                }
            }
        }
        values[size_t(slot)] = result;
    }
}

// ---- cursors ------------------------------------------------------------------------------------

void Toscilloscope::ClearCursors()
{
    cursor1.Clear();
    cursor2.Clear();
}

void Toscilloscope::MeasureCursor(int x, int y, TScopeCursor& cursor)
{
    (void)y;
    cursor.Clear();
    const int width = std::max(1, TraceWidth());
    if (kind_ == 'A') {
        // True for the last three columns: in a width of 500 these are x = 497, 498 and 499.
        cursor.atRightEdge = std::abs(width - x - 2) <= 1;
        cursor.time = viewEnd - scopemap::XToTime(x, width, msPerDiv);
        ValuesAtTime(cursor.time, cursor.hasValue, cursor.values);
        for (int slot : listed_)
            if (cursor.hasValue[size_t(slot)]) cursor.active = true;
    } else {
        const double d = divider;
        // The column is scaled to the whole buffer, so the middle of the trace falls at half of
        // divider times kScopePoints.
        cursor.time = static_cast<int64_t>(double(x) * d * kScopePoints / width);
        for (int slot : listed_) {
            const auto& v = slots_[size_t(slot)].bufValues;
            const int64_t e = d > 0 ? static_cast<int64_t>(double(cursor.time) / d) : 0;
            // Interpolation needs the sample after e as well, so the last sample of the buffer
            // cannot start a pair.
            if (e < 0 || e >= kScopePoints - 1) continue;
            const double a = v[size_t(e)], b = v[size_t(e + 1)];
            double value;
            if (!std::isfinite(a) || !std::isfinite(b)) {
                value = NonFiniteBetween(a, b);
            } else {
                // The whole time units passed since sample e: with a divider of 4 and time 10, e
                // is 2 and f is 4 - (12 - 10) = 2, so the value lies halfway between samples 2 and
                // 3.
                const double f = std::trunc(d - (d * double(e + 1) - double(cursor.time)));
                value = a + (b - a) * f / d;
            }
            cursor.values[size_t(slot)] = value;
            cursor.hasValue[size_t(slot)] = true;
            cursor.active = true;
        }
    }
    Redraw();
}
