/*
 * Copies chosen files and catalogues from an SD card into a local directory, or loads one file for
 * viewing, one step per CalcSMSlow call. Steps place requests with fast_ and read the outcome in a
 * later call. The work is a tree under root_, walked depth first: current_ points to the item in
 * hand, a catalogue gets its children once it is open, and handled items are popped from the
 * front. A failing item is tried again up to a limit, then counted and passed over. Abandon ends
 * work early: it deals with the half-written file, then clears the tree.
 */
#include "service/SdCopy.h"

#include "common/Cp1251.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/Paths.h"

#include <QLocale>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace fs = std::filesystem;

namespace {

const char* const kLogPrefix = "TFormSDRead::CalcSMSlow: ";


}  // namespace

int CopyProgress(uint32_t position, uint32_t size)
{
    if (size == 0) return 0;
    // The product needs 64 bits: at 50,000,000 bytes, position * 100 already exceeds 32. The cap
    // matters because a file may grow on the card past its listed size.
    return static_cast<int>(std::min<uint64_t>(uint64_t(position) * 100 / size, 100));
}

uint32_t CopySpeed(uint32_t position, uint32_t base)
{
    // The test keeps the unsigned subtraction from wrapping when position lies below base.
    // Position 6000 with base 1000 gives 2000.
    return position < base ? 0 : static_cast<uint32_t>((position - base) * 0.4);
}

std::string CopySummary(const fs::path& file, uint32_t size, int ticks)
{
    // A tick counts as a quarter of a second: 1000 bytes in 8 ticks are 2 seconds and 500 B/s.
    // With no ticks the size itself serves as the speed, which avoids dividing by zero.
    const double seconds = ticks * 0.25;
    const uint32_t speed = ticks > 0 ? static_cast<uint32_t>(size / seconds) : size;
    return TranslateText("Файл ").toStdString() + PathText(file) + TranslateText(". Размер ").toStdString() +
           std::to_string(size) + TranslateText(" байт. Время копирования ").toStdString() +
           QLocale().toString(seconds, 'g').toStdString() + TranslateText(" секунд. Средняя скорость ").toStdString() +
           std::to_string(speed) + TranslateText(" Б/с").toStdString();
}

const SdCopyMachine::Handler SdCopyMachine::kHandlers[kStateCount] = {
    {"FREE", &SdCopyMachine::Free},
    {"CHECK_ELEM", &SdCopyMachine::CheckElem},
    {"OPEN_CTLG_END", &SdCopyMachine::OpenCatalogueEnd},
    {"COPY_FILE", &SdCopyMachine::CopyFile},
    {"COPY_FILE_END", &SdCopyMachine::CopyFileEnd},
    {"RETURN_OUTSUDE", &SdCopyMachine::ReturnOutside},
    {"VIEW_FILE_BEGIN", &SdCopyMachine::ViewFileBegin},
    {"LOAD_FILE_TO_VIEW", &SdCopyMachine::LoadFileToView},
    {"VIEW_FILE_END", &SdCopyMachine::ViewFileEnd},
};

void SdCopyMachine::Log(int level, const std::string& text) const { LogLine(level, kLogPrefix + text); }

// Compares component by component on normalised text, so nothing has to exist on disk. With /a/b
// as the destination, /a/b/c passes; /a/bc differs in its second name, /a/b/../x becomes /a/x, and
// /a/b itself has nothing left over, so these three fail.
bool SdCopyMachine::BelowDestination(const fs::path& p) const
{
    const fs::path base = destination_.lexically_normal();
    const fs::path target = p.lexically_normal();
    auto b = base.begin();
    auto t = target.begin();
    for (; b != base.end(); ++b, ++t) {
        if (b->empty()) continue;  // a trailing separator
        if (t == target.end() || *b != *t) return false;
    }
    return t != target.end();
}

// False means the entry was left out: the two dot entries silently, an unusable name with a count
// in notCopied_. The child keeps the address of parent, so an element must not be moved in memory
// once it has children.
bool SdCopyMachine::AddChild(TCtlgElem& parent, const SD_CTLG_ELEM& entry)
{
    if (entry.Name == "." || entry.Name == "..") return false;
    TCtlgElem child;
    child.Name = entry.Name;
    child.LocalFolder = parent.LocalPath();
    child.IsCatalogue = entry.IsCatalogue();
    child.Size = child.IsCatalogue ? 0 : entry.Size;
    child.Parent = &parent;
    if (!SafeCardName(Utf8ToCp1251(entry.Name)) || !BelowDestination(child.LocalPath())) {
        Memo(TranslateText("Элемент каталога с недопустимым именем пропущен: ").toStdString() + entry.Name);
        Log(3, "the card's name '" + entry.Name + "' is no local name below the destination; skipped");
        ++notCopied_;
        return false;
    }
    parent.Children.push_back(std::move(child));
    return true;
}

bool SdCopyMachine::StartCopy(const fs::path& destination, const std::vector<SD_CTLG_ELEM>& selected)
{
    Abandon();  // a paused copy can no longer go on
    destination_ = destination.lexically_normal();
    // Normalising x/ keeps an empty last component, which would leave root_.Name empty; the parent
    // path is plain x.
    if (destination_.has_filename() == false) destination_ = destination_.parent_path();
    root_ = TCtlgElem{};
    root_.Name = PathText(destination_.filename());
    root_.LocalFolder = destination_.parent_path();
    root_.IsCatalogue = true;
    // Has to come before AddChild, which already counts the entries it rejects.
    notCopied_ = 0;
    for (const SD_CTLG_ELEM& e : selected) AddChild(root_, e);
    if (root_.Children.empty()) {
        Memo(TranslateText("Не выбрано подходящих элементов для копирования.").toStdString());
        LogLine(3, "TFormSDRead::ItemCopyClick: No appropriate items selected for copying");
        return false;
    }
    std::error_code ec;
    fs::create_directories(destination_, ec);
    viewing_ = false;
    current_ = &root_.Children.front();
    resume_ = FREE;
    state_ = CHECK_ELEM;
    Memo(TranslateText("Копирование начинается...").toStdString());
    return true;
}

bool SdCopyMachine::StartView(const SD_CTLG_ELEM& file, const fs::path& folder)
{
    Abandon();
    destination_ = folder.lexically_normal();
    root_ = TCtlgElem{};
    root_.Name = PathText(destination_.filename());
    root_.LocalFolder = destination_.parent_path();
    root_.IsCatalogue = true;
    if (!AddChild(root_, file)) return false;
    std::error_code ec;
    fs::create_directories(destination_, ec);
    viewing_ = true;
    current_ = &root_.Children.front();
    resume_ = FREE;
    state_ = VIEW_FILE_BEGIN;
    Memo(TranslateText("Начинается загрузка файла...").toStdString());
    return true;
}

// Parks the state in resume_ and does not withdraw the request fast_ already has; its outcome is
// collected after Continue. Steps taken meanwhile run Free, which clears the retry counts.
void SdCopyMachine::Pause()
{
    if (stopping_) return;
    resume_ = state_;
    state_ = FREE;
}

void SdCopyMachine::Continue()
{
    if (stopping_) return;
    state_ = resume_;
    resume_ = FREE;
}

// Only marks the stop; CalcSMSlow calls EndStop once fast_ is no longer pending. stoppedIn_ comes
// from resume_ when the work was paused, so EndStop still knows which request was the last.
void SdCopyMachine::Stop()
{
    if (stopping_ || (state_ == FREE && resume_ == FREE)) return;
    stoppedIn_ = state_ != FREE ? state_ : resume_;
    state_ = FREE;
    resume_ = FREE;
    stopping_ = true;
}

void SdCopyMachine::EndStop()
{
    stopping_ = false;
    // In these two states the outcome belongs to a read; in the others a success could be that of
    // an open.
    const bool reading = stoppedIn_ == COPY_FILE_END || stoppedIn_ == VIEW_FILE_END;
    if (current_ && fileBegun_ && reading && fast_.Outcome() == SdMachine::kSucceeded && ReadComplete(*current_)) {
        // The read had ended whole before the Stop reached it: the file is a copy.
        fileBegun_ = false;
        Memo(CopySummary(current_->LocalPath(), current_->Size, ElapsedTicks));
    }
    if (current_ && fileBegun_)
        Log(3, std::string(kHandlers[stoppedIn_].name) + ": stopped by the user; " + current_->Name + " is not copied");
    Abandon();
}

// Leaves notCopied_ untouched, because LeaveCatalogue reports it after calling this. current_
// points into the tree and has to be cleared along with it.
void SdCopyMachine::Reset()
{
    state_ = FREE;
    resume_ = FREE;
    stopping_ = false;
    fileBegun_ = false;
    current_ = nullptr;
    root_.Children.clear();
}

void SdCopyMachine::GiveUpCurrentFile()
{
    if (current_ && fileBegun_) GiveUpPartialFile(*current_);
    fileBegun_ = false;
}

// The order matters: Reset clears current_ and fileBegun_, which GiveUpCurrentFile needs to find
// the partial file.
void SdCopyMachine::Abandon()
{
    GiveUpCurrentFile();
    Reset();
}

void SdCopyMachine::SessionEnded()
{
    if (state_ != FREE) Memo(TranslateText("Копирование прервано: сеанс работы с SD завершен.").toStdString());
    Abandon();
}

void SdCopyMachine::CalcSMSlow()
{
    if (state_ < 0 || state_ >= kStateCount) return;
    // The session is over (a restart, the drive gone, the user's end): nothing of the work goes on,
    // whichever comes first, this or the window's word of it.
    if (Busy() && fast_.State() == SdMachine::DISCONNECTED) {
        SessionEnded();
        return;
    }
    if (stopping_) {
        // Until the transfer machine has ended the request, the file may still grow.
        if (fast_.Outcome() == SdMachine::kPending) return;
        EndStop();
        return;
    }
    entered_ = previous_ != state_;
    previous_ = state_;
    const Handler& h = kHandlers[state_];
    if (entered_) {
        const bool waits = state_ == OPEN_CTLG_END || state_ == COPY_FILE || state_ == COPY_FILE_END ||
                           state_ == RETURN_OUTSUDE || state_ == LOAD_FILE_TO_VIEW || state_ == VIEW_FILE_END;
        Log(5, std::string(h.name) + (waits ? " (fastSMAns = " + std::to_string(Outcome()) + ")" : ""));
    }
    if (state_ != FREE && !current_) {
        Reset();
        return;
    }
    (this->*h.step)();
}

int SdCopyMachine::Outcome() const
{
    switch (fast_.Outcome()) {
    case SdMachine::kPending: return 0;
    case SdMachine::kSucceeded: return 1;
    default: return -1;
    }
}

// Callers set state_ first, since the log line takes its name from it; that new state then
// collects the outcome through Opened.
void SdCopyMachine::OpenRequest(const TCtlgElem& item)
{
    if (!fast_.Open(item.Name, item.IsCatalogue ? sd::Kind::Catalogue : sd::Kind::File)) return;
    Memo(TranslateText("Открытие ").toStdString() + item.Name);
    Log(5, std::string(kHandlers[state_].name) + ": Opening " + item.Name);
    view_.DisableContinue();
}

void SdCopyMachine::ReadRequest(const TCtlgElem& item)
{
    fast_.ReadFile(item.LocalPath(), 0);
    Memo(TranslateText("Чтение из файла ").toStdString() + item.Name);
    Log(5, std::string(kHandlers[state_].name) + ": Reading from file " + item.Name);
    view_.DisableContinue();
    // Restarted with each read, so the summary after a retry times only the last attempt.
    ElapsedTicks = 0;
    CopySize = item.Size;
    ++ReadsStarted;
}

void SdCopyMachine::UpRequest()
{
    fast_.Open("..", sd::Kind::Catalogue);
    Memo(TranslateText("Открытие ").toStdString() + "..");
    Log(5, std::string(kHandlers[state_].name) + ": Opening ..");
    view_.DisableContinue();
}

bool SdCopyMachine::CreateLocalFile(const TCtlgElem& item, std::string& reason)
{
    errno = 0;
    // Mode "wb" cuts an existing file to zero bytes. ReadComplete goes by size alone, so without
    // this an older file of the same name could pass as a finished read.
    FILE* out = std::fopen(item.LocalPath().c_str(), "wb");
    if (!out) {
        reason = std::strerror(errno);
        return false;
    }
    std::fclose(out);
    return true;
}

void SdCopyMachine::CannotCreate(const char* stateName, const TCtlgElem& item, const std::string& reason)
{
    Memo(TranslateText("Ошибка: не получается открыть файл для сохранения прочитанного с SD файла").toStdString() + ": " +
         reason);
    Log(2, std::string(stateName) + ": Cannot open file to save data from SD-card: " + PathText(item.LocalPath()) + ": " +
               reason);
}

void SdCopyMachine::GiveUpPartialFile(const TCtlgElem& item)
{
    std::error_code ec;
    const fs::path file = item.LocalPath();
    if (!fs::is_regular_file(file, ec)) return;
    // What could not be written locally (a full disk) is still whole on the card: a partial copy
    // kept would only take the space the next files need.
    if (fs::file_size(file, ec) == 0 || !fast_.LocalWriteError().empty()) {
        fs::remove(file, ec);
        return;
    }
    fs::path part = file;
    // Appends without a separator: log.txt becomes log.txt.part. The rename replaces a .part file
    // left from before.
    part += ".part";
    fs::rename(file, part, ec);
    if (!ec) return;
    // Never left under its own name: what cannot be kept aside goes.
    Log(2, "cannot keep " + PathText(file) + " as " + PathText(part) + ": " + ec.message() + "; removed");
    fs::remove(file, ec);
}

void SdCopyMachine::Free() { openRetries_ = readRetries_ = 0; }

void SdCopyMachine::CheckElem()
{
    TCtlgElem& item = *current_;
    if (item.IsCatalogue) {
        std::error_code ec;
        fs::create_directories(item.LocalPath(), ec);
        state_ = OPEN_CTLG_END;
    } else {
        std::string reason;
        fileBegun_ = CreateLocalFile(item, reason);
        if (!fileBegun_) CannotCreate("CHECK_ELEM", item, reason);
        state_ = COPY_FILE;
    }
    OpenRequest(item);
}

// True means the open has succeeded. On false the caller must return without touching current_,
// because OpenFailure may have moved it to the next item or cleared it. ReadWhole follows the same
// rule.
bool SdCopyMachine::Opened(int32_t retryState)
{
    const int outcome = Outcome();
    if (outcome == 0) return false;
    if (outcome < 0) {
        OpenFailure(retryState);
        return false;
    }
    openRetries_ = 0;
    return true;
}

bool SdCopyMachine::ReadWhole(int32_t retryState)
{
    const int outcome = Outcome();
    if (outcome == 0) return false;
    if (outcome < 0 || !ReadComplete(*current_)) {
        ReadFailure(retryState);
        return false;
    }
    readRetries_ = 0;
    return true;
}

void SdCopyMachine::OpenCatalogueEnd()
{
    if (!Opened(CHECK_ELEM)) return;
    // The children from the listing that came with the outcome.
    TCtlgElem& item = *current_;
    item.Children.clear();
    for (const SD_CTLG_ELEM& e : fast_.CatalogueEntries()) AddChild(item, e);
    if (!item.Children.empty()) {
        current_ = &item.Children.front();
        state_ = CHECK_ELEM;
        return;
    }
    // Nothing to copy in it: the card stands in this catalogue, so it goes back up before the next.
    LeaveCatalogue(item);
}

void SdCopyMachine::CopyFile()
{
    if (!Opened(CHECK_ELEM)) return;
    state_ = COPY_FILE_END;
    ReadRequest(*current_);
}

bool SdCopyMachine::ReadComplete(const TCtlgElem& item) const
{
    std::error_code ec;
    const auto size = fs::file_size(item.LocalPath(), ec);
    // Longer is fine: a log the device keeps writing grows.
    return !ec && size >= item.Size;
}

void SdCopyMachine::CopyFileEnd()
{
    if (!ReadWhole(CHECK_ELEM)) return;
    // From here the file counts as a copy, and a later Abandon leaves it alone.
    fileBegun_ = false;
    Memo(CopySummary(current_->LocalPath(), current_->Size, ElapsedTicks));
    Advance();
}

// current_ is the catalogue being returned to. Take a destination holding only catalogue A with
// one file: after the file, A is popped and the card goes up; root_ then has no children left, so
// LeaveCatalogue(root_) ends the copy.
void SdCopyMachine::ReturnOutside()
{
    const int outcome = Outcome();
    if (outcome == 0) return;
    if (outcome < 0) {
        if (++openRetries_ < kTries) {
            UpRequest();
            return;
        }
        openRetries_ = 0;
        Memo(TranslateText("Ошибка открытия перехода на каталог вверх. Копирование не может быть продолжено.").toStdString());
        Log(2, "RETURN_OUTSUDE: Cannot switch to upper catalog. Copying is not possible.");
        Abandon();
        return;
    }
    openRetries_ = 0;
    if (!current_->Children.empty()) {
        current_ = &current_->Children.front();
        state_ = CHECK_ELEM;
        return;
    }
    LeaveCatalogue(*current_);
}

void SdCopyMachine::ViewFileBegin()
{
    if (std::string reason; !CreateLocalFile(*current_, reason)) {
        CannotCreate("VIEW_FILE_BEGIN", *current_, reason);
        Abandon();
        return;
    }
    fileBegun_ = true;
    state_ = LOAD_FILE_TO_VIEW;
    OpenRequest(*current_);
}

void SdCopyMachine::LoadFileToView()
{
    if (!Opened(VIEW_FILE_BEGIN)) return;
    state_ = VIEW_FILE_END;
    ReadRequest(*current_);
}

void SdCopyMachine::ViewFileEnd()
{
    if (!ReadWhole(VIEW_FILE_BEGIN)) return;
    fileBegun_ = false;
    // A copy, because Reset destroys the tree that current_ points into, while the viewer still
    // needs the path.
    const TCtlgElem item = *current_;
    Memo(CopySummary(item.LocalPath(), item.Size, ElapsedTicks));
    std::string cardPath;
    for (const SdMachine::PathEntry& e : fast_.PathStack()) cardPath += "/" + e.name;
    Reset();
    Memo(TranslateText("Загрузка завершена.").toStdString());
    Log(5, "VIEW_FILE_END: Loading completed");
    view_.ShowViewer(item.LocalPath(), cardPath);
}

void SdCopyMachine::OpenFailure(int32_t retryState)
{
    // Raised before the test, so an item gets kTries attempts in all, the first included.
    if (++openRetries_ < kTries) {
        state_ = retryState;
        return;
    }
    openRetries_ = 0;
    ++notCopied_;
    Memo(TranslateText("Ошибка открытия ").toStdString() + current_->Name);
    Log(2, std::string(kHandlers[state_].name) + ": Cannot open " + current_->Name);
    GiveUpCurrentFile();
    if (viewing_) {
        Abandon();  // nothing to show
        return;
    }
    // A catalogue that could not be opened counts as one item, whatever it holds. It was not
    // entered, so no step back up is needed.
    Advance();
}

void SdCopyMachine::ReadFailure(int32_t retryState)
{
    // Cleared by a whole read, by giving up or by Free, but not by the successful open in between;
    // otherwise a file that opens but cannot be read would be tried forever.
    if (++readRetries_ < kTries) {
        state_ = retryState;  // from the item's start: its local file is made empty again
        return;
    }
    readRetries_ = 0;
    ++notCopied_;
    Memo(TranslateText("Ошибка чтения ").toStdString() + current_->Name);
    Log(2, std::string(kHandlers[state_].name) + ": Error reading " + current_->Name);
    // What came stays, but never under the file's own name.
    GiveUpCurrentFile();
    if (viewing_) {
        Abandon();
        return;
    }
    Advance();
}

// Relies on the item in hand being the first child of its parent. pop_front destroys it, so
// current_ dangles until it is set again, and references to the old item must not be used after
// this call.
void SdCopyMachine::Advance()
{
    TCtlgElem* parent = current_->Parent;
    parent->Children.pop_front();  // the item just handled
    if (!parent->Children.empty()) {
        current_ = &parent->Children.front();
        state_ = CHECK_ELEM;
        return;
    }
    LeaveCatalogue(*parent);
}

void SdCopyMachine::LeaveCatalogue(TCtlgElem& catalogue)
{
    TCtlgElem* above = catalogue.Parent;
    if (!above) {
        // The destination itself: the work is done.
        const std::string name = kHandlers[state_].name;
        Reset();
        Memo(TranslateText("Копирование завершено.").toStdString());
        Log(5, name + ": Copying completed");
        // A copy that lost items does not end as if it had not.
        if (notCopied_ > 0) {
            Memo(TranslateText("Не скопировано элементов: ").toStdString() + std::to_string(notCopied_));
            Log(3, name + ": " + std::to_string(notCopied_) + " items not copied");
        }
        return;
    }
    // Destroys the element that the parameter refers to, so catalogue must not be used below;
    // above was read from it beforehand.
    above->Children.pop_front();  // the catalogue just finished
    current_ = above;
    state_ = RETURN_OUTSUDE;
    UpRequest();
}
