/*
 * Lets the user pick a device profile in a grid, edit it and manage its control panels and its
 * file. The store's EditedProfile is the shared working copy: loading fills it from a file or a
 * kept edit and ProfileToForm shows it, while SaveEdited reads the editors back through
 * FormToProfile and writes it. Panel commands change EditedProfile at once; the other editors
 * reach it only on saving. SelectedPreview is a row in the store's previews, which a rescan can
 * shift, so the commands that stay open look it up again by name. The digest and kept-edit serial
 * remembered at loading let a save notice changes made elsewhere.
 */
#include "panels/windows/UnitProfiles.h"

#include "canopen/DeviceList.h"
#include "canopen/NodeIdentity.h"
#include "canopen/NodeOd.h"
#include "common/Colors.h"
#include "common/Dialogs.h"
#include "common/Helpers.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/Md5.h"
#include "common/Numbers.h"
#include "common/Paths.h"
#include "common/UnitSettings.h"
#include "common/windows/FormTexts.h"
#include "panels/AutoProfile.h"
#include "panels/ProfileEditing.h"
#include "panels/ProfileFile.h"
#include "panels/ProfileStore.h"
#include "panels/windows/UnitProfilesFileSave.h"
#include "ui_UnitProfiles.h"

#include <QApplication>
#include <QFile>
#include <QFocusEvent>
#include <QHeaderView>
#include <algorithm>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <limits>

TFormProfiles* FormProfiles = nullptr;

namespace {

// Starting widths in column order. FormShow falls back to them for a column without a remembered
// positive width.
const int kInitialColumnWidths[kProfileGridColumns] = {165, 180, 84, 67, 64, 64};
const char* const kMainPanelItem = TRANSLATABLE("Основная панель управления");

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// The digest of a file's bytes; empty when it cannot be read (or is no regular file).
std::string FileDigest(const std::optional<fs::path>& file)
{
    std::string bytes;
    if (!file || !ReadFileBytes(*file, bytes)) return {};
    uint8_t digest[16];
    MD5Digest(bytes.data(), static_cast<uint32_t>(bytes.size()), digest);
    return MD5DigestText(digest);
}

// The grid's own row colours, the selected profile's row in bold, black text.
class RowDelegate : public QStyledItemDelegate {
public:
    RowDelegate(TFormProfiles* window) : QStyledItemDelegate(window), window_(window) {}

    // Paints the whole cell without the base class, so Qt's own selection colours and focus frame
    // are not drawn and bold is the one mark of the selected profile. SelectedPreview is read at
    // paint time, which is why code that changes it must also update the viewport.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const int gridRow = index.row() + 1;  // the header is row 0
        // The first profile has index 0, so gridRow is 1 and it takes the odd colour; the second
        // takes the even one.
        painter->fillRect(option.rect,
                          ColorFromBGR(gridRow % 2 ? TFormProfiles::kOddRowColor : TFormProfiles::kEvenRowColor));
        QFont font = option.font;
        font.setBold(index.row() == window_->SelectedPreview);
        painter->setFont(font);
        painter->setPen(Qt::black);
        painter->drawText(option.rect.adjusted(2, 1, -1, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                          index.data().toString());
    }

private:
    // Not owned. The window is the delegate's QObject parent, so the pointer stays good for as
    // long as the grid paints.
    TFormProfiles* window_;
};

}  // namespace

// Builds the widgets and connections once and leaves the window without a profile. The actual
// loading happens in FormShow, each time the window is opened.
TFormProfiles::TFormProfiles(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint |
                          Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      ui_(std::make_unique<Ui::TFormProfiles>())
{
    ui_->setupUi(this);
    setModal(false);
    fileName_ = new TFormProfilesFileName(this);

    QTableWidget* grid = ui_->SG_ProfilesFolder;
    grid->setItemDelegate(new RowDelegate(this));
    grid->verticalHeader()->setVisible(false);
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid->verticalHeader()->setDefaultSectionSize(kRowHeight);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    grid->horizontalHeader()->setStretchLastSection(false);
    grid->setColumnCount(kProfileGridColumns);
    for (int c = 0; c < kProfileGridColumns; ++c) grid->setColumnWidth(c, kInitialColumnWidths[c]);
    // SelectGridRow counts the header as row 0, so the widget's row 0 is passed on as 1.
    connect(grid, &QTableWidget::cellClicked, this, [this](int row, int) { SelectGridRow(row + 1); });
    connect(grid, &QTableWidget::customContextMenuRequested, this, [this, grid](const QPoint& at) {
        const int row = grid->rowAt(at.y());
        if (row < 0) return;  // off the rows: nothing selected, no commands
        // The menu commands act on the edited profile, so the row under the mouse is selected
        // before the menu opens.
        SelectGridRow(row + 1);
        PopupProfiles->popup(grid->viewport()->mapToGlobal(at));
    });

    PopupProfiles = new QMenu(this);
    PopupProfiles->setObjectName("PopupProfiles");
    PopupProfiles->addAction(ui_->NCopy);
    PopupProfiles->addAction(ui_->NRename);
    PopupProfiles->addAction(ui_->NDelete);
    connect(ui_->NCopy, &QAction::triggered, this, &TFormProfiles::NCopyClick);
    connect(ui_->NRename, &QAction::triggered, this, &TFormProfiles::NRenameClick);
    connect(ui_->NDelete, &QAction::triggered, this, &TFormProfiles::NDeleteClick);

    connect(ui_->ButtonOK, &QPushButton::clicked, this, &TFormProfiles::ButtonOKClick);
    connect(ui_->ButtonApply, &QPushButton::clicked, this, &TFormProfiles::ButtonApplyClick);
    connect(ui_->ButtonCancel, &QPushButton::clicked, this, &TFormProfiles::ButtonCancelClick);
    connect(ui_->ButtonProfileCreate, &QPushButton::clicked, this, &TFormProfiles::ButtonProfileCreateClick);
    connect(ui_->ButtonAutoProfileCreate, &QPushButton::clicked, this, &TFormProfiles::ButtonAutoProfileCreateClick);
    connect(ui_->sbAddPanel, &QToolButton::clicked, this, &TFormProfiles::sbAddPanelClick);
    connect(ui_->sbRenamePanel, &QToolButton::clicked, this, &TFormProfiles::sbRenamePanelClick);
    connect(ui_->sbPanelConfig, &QToolButton::clicked, this, &TFormProfiles::sbPanelConfigClick);
    connect(ui_->sbDeletePanel, &QToolButton::clicked, this, &TFormProfiles::sbDeletePanelClick);
    connect(ui_->cbPanelsList, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int) { cbPanelsListChange(); });
    ui_->cbPanelsList->installEventFilter(this);
    // Must come before ShowNoProfile below: ProfileToForm writes only the readable hardware and
    // software versions and relies on these handlers to fill in their code fields.
    ConnectEditors();

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(kTimerMs);
    connect(Timer1, &QTimer::timeout, this, &TFormProfiles::Timer1Timer);

    // FormCreate: the store scanned the folder when it was made.
    ui_->cbCpuType->setCurrentIndex(1);
    TranslateForm(this);
    ShowNoProfile();
    // The size is fixed only after translation and filling, so that it is worked out from the
    // texts really shown.
    adjustSize();
    setFixedSize(size());
    Timer1->start();
}

TFormProfiles::~TFormProfiles()
{
    Timer1->stop();
    // The global is cleared only when it points to this window, so destroying another instance
    // leaves it alone.
    if (FormProfiles == this) FormProfiles = nullptr;
}

TProfileStore& TFormProfiles::Store() const
{
    static TProfileStore none;
    TProfileStore* store = ProfileStore();
    return store ? *store : none;
}

// Keeps the readable fields and their code fields in step in both directions. Typing a hardware
// version sets its code, whose textChanged then calls SyncHwFromCode; that returns at once because
// syncing_ is set. Without the flag the echo would rewrite the text under the user's cursor.
void TFormProfiles::ConnectEditors()
{
    Ui::TFormProfiles& u = *ui_;
    connect(u.CB_DeviceType, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { SyncDeviceTypeCode(); });
    connect(u.EditDeviceAbout, &QLineEdit::textChanged, this, [this] { SyncHwFromText(); });
    connect(u.EditDeviceAboutCode, &QLineEdit::textChanged, this, [this] { SyncHwFromCode(); });
    connect(u.EditDeviceSoftVersion1, &QLineEdit::textChanged, this, [this] { SyncSwFromBytes(); });
    connect(u.EditDeviceSoftVersion2, &QLineEdit::textChanged, this, [this] { SyncSwFromBytes(); });
    connect(u.EditDeviceSoftVersionCode, &QLineEdit::textChanged, this, [this] { SyncSwFromCode(); });
    connect(u.EditDeviceSoftDataCode, &QLineEdit::textChanged, this, [this] { SyncDateFromCode(); });
    // The date parts use editingFinished, so the code is worked out when a part is complete and
    // not at each key. setText does not emit this signal, so filling the parts from code never
    // triggers it.
    for (QLineEdit* e : {u.EditDeviceSoftDataYear, u.EditDeviceSoftDataMonth, u.EditDeviceSoftDay})
        connect(e, &QLineEdit::editingFinished, this, [this] { SyncDateCode(); });
    // textEdited comes from the user's typing and not from setText, so the correction below does
    // not call this handler again. setText moves the cursor to the end, hence the saved position:
    // with \"1a\" typed, the field shows \"1A\" and the cursor stays where it was.
    connect(u.eVendorToken, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (text != text.toUpper()) {
            const int at = ui_->eVendorToken->cursorPosition();
            ui_->eVendorToken->setText(text.toUpper());
            ui_->eVendorToken->setCursorPosition(at);
        }
    });
    connect(u.eVendorToken, &QLineEdit::textChanged, this, [this] { VendorTokenChanged(); });
    // Only an empty mask is filled in; one that the user or the profile has given survives a
    // change of processor type.
    connect(u.cbCpuType, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int type) {
        if (ui_->editFirmwareFileMask->text().isEmpty()) ui_->editFirmwareFileMask->setText(Q(DefaultFirmwareFileMask(type)));
    });
    // activated is emitted for a choice by the user and not for setCurrentIndex, so the touched
    // flags tell a real choice from a position set while filling the lists.
    connect(u.CB_FaultsLinkedEnum, qOverload<int>(&QComboBox::activated), this, [this] { faultsTouched_ = true; });
    connect(u.CB_EventsLinkedEnum, qOverload<int>(&QComboBox::activated), this, [this] { eventsTouched_ = true; });
}

// ---- showing and closing ----

void TFormProfiles::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, for example when a minimised window is
    // restored. Running FormShow then would reload the profile and lose what has been typed.
    if (!event->spontaneous()) FormShow();
}

void TFormProfiles::hideEvent(QHideEvent* event)
{
    // However the window goes (OK, Cancel, its close button, Escape).
    if (!event->spontaneous()) FormClose();
    QDialog::hideEvent(event);
}

// Prepares the window for each opening: kept edits are retried first, then the folder is scanned,
// the profile to show is found and loaded, and the column widths and position are set. The scan
// has to precede the search, since SelectedPreview is a row of its result.
void TFormProfiles::FormShow()
{
    TProfileStore& store = Store();
    // Edits whose saves failed are saved now if the disk takes them; while it does not, the window
    // shows such an edit in place of its file (LoadEdited), so that OK and Apply save it.
    for (const std::string& name : store.KeptEditNames()) store.SaveKeptEdit(name);
    store.ScanProfiles();
    SelectedPreview = -1;
    // The active profile is preferred. Without one, the name of the profile edited last is looked
    // for.
    if (!store.ActiveProfile.FileName.empty()) store.EditedProfile.FileName = store.ActiveProfile.FileName;
    SelectedPreview = PreviewOf(store.EditedProfile.FileName);
    FillProfilesGrid();
    // If no row matches or the load fails, the window falls back to the state without a profile
    // and repaints the grid so that no row is bold.
    if (SelectedPreview < 0 || !LoadEdited(SelectedPreview)) {
        SelectedPreview = -1;
        ShowNoProfile();
        FillProfilesGrid();
    }
    ScrollToSelected();
    QHeaderView* header = ui_->SG_ProfilesFolder->horizontalHeader();
    for (int c = 0; c < kProfileGridColumns; ++c) {
        const int32_t width = ProgramSettings.ProfilesGridColumnWidth[size_t(c)];
        // A remembered width never cuts the column's own caption.
        ui_->SG_ProfilesFolder->setColumnWidth(c, std::max(width > 0 ? width : kInitialColumnWidths[c], header->sectionSizeHint(c)));
    }
    ui_->cbPanelsList->setEditable(false);
    store.EditedProfile.RenamePanelIndex = -1;
    SetPanelButtons();
    if (QWidget* main = parentWidget()) {
        // Centred frame on frame: a window's position is that of its frame.
        QRect frame = frameGeometry();
        frame.moveCenter(main->window()->frameGeometry().center());
        move(frame.topLeft());
    }
    // Called directly so that the controls are enabled correctly at once and not only after the
    // timer's next tick.
    Timer1Timer();
}

// Hands the widths to ProgramSettings, from where the next FormShow takes them. Typed edits are
// not saved here.
void TFormProfiles::FormClose()
{
    for (int c = 0; c < kProfileGridColumns; ++c)
        ProgramSettings.ProfilesGridColumnWidth[size_t(c)] = ui_->SG_ProfilesFolder->columnWidth(c);
}

// ---- the grid ----

void TFormProfiles::FillProfilesGrid()
{
    QTableWidget* grid = ui_->SG_ProfilesFolder;
    const TProfilePreviews& previews = Store().Previews;
    const auto header = ProfileGridHeader();
    QStringList labels;
    for (const std::string& h : header) labels << Q(h);
    grid->setHorizontalHeaderLabels(labels);
    // Shrinking deletes the items of the dropped rows, and new rows start without items; that is
    // why each cell is checked for null below before its text is set.
    grid->setRowCount(static_cast<int>(previews.size()));
    for (size_t r = 0; r < previews.size(); ++r) {
        const auto cells = ProfileGridRow(previews[r]);
        for (int c = 0; c < kProfileGridColumns; ++c) {
            QTableWidgetItem* item = grid->item(static_cast<int>(r), c);
            if (!item) {
                item = new QTableWidgetItem;
                grid->setItem(static_cast<int>(r), c, item);
            }
            item->setText(Q(cells[size_t(c)]));
        }
    }
    // The bold row depends on SelectedPreview and not on the cell texts, so a change of selection
    // alone would not repaint the grid.
    grid->viewport()->update();
}

// Needs a filled grid, because it scrolls to an existing item. setCurrentCell does not emit
// cellClicked, so the profile is not loaded a second time.
void TFormProfiles::ScrollToSelected()
{
    QTableWidget* grid = ui_->SG_ProfilesFolder;
    if (SelectedPreview < 0 || SelectedPreview >= grid->rowCount()) return;
    grid->setCurrentCell(SelectedPreview, 0);
    grid->scrollToItem(grid->item(SelectedPreview, 0), QAbstractItemView::PositionAtTop);
}

// Takes the row with the header counted as 0, so row 3 means preview 2. A click on the row already
// shown does nothing, which keeps the typed changes. For another row the selection moves first and
// is put back if the load fails.
void TFormProfiles::SelectGridRow(int row)
{
    const int preview = row - 1;
    if (preview < 0 || preview >= static_cast<int>(Store().Previews.size()) || preview == SelectedPreview) return;
    const int shown = SelectedPreview;
    SelectedPreview = preview;
    ui_->SG_ProfilesFolder->viewport()->update();
    if (LoadEdited(preview)) return;
    // A profile that does not load leaves the editors as they were: the bold row stays theirs.
    SelectedPreview = shown;
    if (shown >= 0 && shown < ui_->SG_ProfilesFolder->rowCount()) ui_->SG_ProfilesFolder->setCurrentCell(shown, 0);
    ui_->SG_ProfilesFolder->viewport()->update();
}

// Searches from the end, so among equal names the last row wins. An empty name or one not found
// gives -1, which callers take as no selection.
int TFormProfiles::PreviewOf(const std::string& name) const
{
    const TProfilePreviews& previews = Store().Previews;
    if (name.empty()) return -1;
    for (int i = static_cast<int>(previews.size()) - 1; i >= 0; --i)
        if (previews[size_t(i)].FileName == name) return i;
    return -1;
}

bool TFormProfiles::LoadEdited(int preview)
{
    const TProfileStore& store = Store();
    if (preview < 0 || preview >= static_cast<int>(store.Previews.size())) return false;
    // A copy: the load replaces what the name is read from.
    const std::string name = store.Previews[size_t(preview)].FileName;
    return LoadEditedProfile(name);
}

// Prefers an edit whose save failed over the file on disk, since the file lacks those changes. A
// serial of 0 means there is no such edit. When the file cannot be loaded, it returns before the
// digest, the serial and the editors are touched.
bool TFormProfiles::LoadEditedProfile(const std::string& name)
{
    TProfileStore& store = Store();
    const uint64_t kept = store.KeptEditSerial(name);
    if (kept) {
        const int32_t renaming = store.EditedProfile.RenamePanelIndex;
        // Clone gives the window a copy of its own, so later panel commands here do not work on
        // the store's kept edit.
        store.EditedProfile = store.KeptEdit(name)->Clone();
        store.EditedProfile.RenamePanelIndex = renaming;
    } else if (!store.LoadProfile(name, store.EditedProfile)) {
        return false;
    }
    // The order matters: RememberLoadedFile sets loadedKept_ to 0, so the serial of the kept edit
    // is stored after it.
    RememberLoadedFile();
    loadedKept_ = kept;
    ProfileToForm(store.EditedProfile);
    return true;
}

// Records the file as it is on disk now, even when a kept edit is shown in its place. SaveEdited
// compares against this digest; it is empty when the file cannot be read.
void TFormProfiles::RememberLoadedFile()
{
    loadedDigest_ = FileDigest(ProfileFilePath(Store().EditedProfile.FileName));
    loadedKept_ = 0;
}

// The blank profile is only shown in the editors and does not become the edited one. An edited
// profile with an empty file name is what Timer1Timer and SaveEdited take to mean that there is
// nothing to save.
void TFormProfiles::ShowNoProfile()
{
    TProfileStore& store = Store();
    store.EditedProfile = TProfileFull();
    loadedDigest_.clear();
    loadedKept_ = 0;
    TProfileFull blank = BlankProfile();
    ProfileToForm(blank);
    FillPanelList();
}

// ---- the editors ----

void TFormProfiles::ProfileToForm(TProfileFull& p)
{
    Ui::TFormProfiles& u = *ui_;
    // The ids must be replaced and the flags cleared before FillKeyTextBaseLists runs. It passes
    // them through EnumOf and would otherwise carry the previous profile's choice into this one.
    faultsEnum_ = p.CB_FaultsLinkedEnum;
    eventsEnum_ = p.CB_EventsLinkedEnum;
    faultsTouched_ = eventsTouched_ = false;
    {
        // Blocked so that VendorTokenChanged does not fill the lists as well; the call below does
        // it once, for key 0 too.
        const QSignalBlocker block(u.eVendorToken);
        u.eVendorToken->setText(p.VendorToken ? Q(VendorTokenText(p.VendorToken)) : QString());
    }
    FillKeyTextBaseLists(p.VendorToken);

    // The code is always written: a type the list does not hold (0 among them) shows its number.
    {
        // With syncing_ set, moving the list does not write back to the code field. For example,
        // code 9 with a list of 5 types leaves the list on item 0 while the code field still shows
        // 9, and it is the code field that gets saved.
        syncing_ = true;
        u.EditDeviceTypeCode->setText(Q(CodeText(p.Product_Code_Low)));
        u.CB_DeviceType->setCurrentIndex(p.Product_Code_Low >= 0 && p.Product_Code_Low < u.CB_DeviceType->count()
                                             ? p.Product_Code_Low
                                             : (u.CB_DeviceType->count() ? 0 : -1));
        syncing_ = false;
    }
    u.CB_EditDeviceType->setChecked(p.Product_Code_Low_Any);
    u.CB_DeviceAbout->setChecked(p.Product_Code_High_Any);
    u.CB_DeviceSoftVersion->setChecked(p.Revision_Number_Low_Any);
    u.CB_DeviceSoftData->setChecked(p.Revision_Number_High_Any);

    // The matching code field is filled through SyncHwFromText.
    u.EditDeviceAbout->setText(Q(HwVersionText(static_cast<uint16_t>(p.Product_Code_High))));
    const SwVersionParts version = SplitSwVersion(static_cast<uint16_t>(p.Revision_Number_Low));
    // Each part triggers SyncSwFromBytes. After this line the code may join the new high part with
    // the old low one; the next line completes it.
    u.EditDeviceSoftVersion1->setText(Q(version.high));
    u.EditDeviceSoftVersion2->setText(Q(version.low));
    const SwDateParts date = SplitSwDate(static_cast<uint16_t>(p.Revision_Number_High));
    {
        syncing_ = true;
        u.EditDeviceSoftDataYear->setText(Q(date.year));
        u.EditDeviceSoftDataMonth->setText(Q(date.month));
        u.EditDeviceSoftDay->setText(Q(date.day));
        syncing_ = false;
    }
    // setText on the parts emits no editingFinished, so the code is worked out by this direct
    // call. It has to follow the reset of syncing_, since SyncDateCode does nothing while the flag
    // is set.
    SyncDateCode();

    // Fills in a sampling rate object for a profile that has Edit_OsIndex1 but no rate index. It
    // is written into the profile itself, not just the editor, which is why p is not const.
    if (p.Edit_SamplingRateIndex == 0 && p.Edit_OsIndex1 != 0) {
        p.Edit_SamplingRateIndex = kAutoRecorderObject;
        p.Edit_SamplingRateSubindex = 0x0B;
    }
    const std::pair<QLineEdit*, int32_t> indexes[] = {
        {u.Edit_ControlIndex, p.Edit_ControlIndex},       {u.Edit_OsNextValueVarIndex, p.Edit_OsNextValueVarIndex},
        {u.Edit_SamplingRateIndex, p.Edit_SamplingRateIndex}, {u.editScopeTriggerIndex, p.ScopeTriggerIndex},
        {u.Edit_OsIndex1, p.Edit_OsIndex1},               {u.LE_ReqDat1Index, p.LE_ReqDat1Index},
        {u.LE_AnsDat1Index, p.LE_AnsDat1Index},           {u.LE_DataL1Index, p.LE_DataL1Index},
        {u.LE_DataH1Index, p.LE_DataH1Index},             {u.LE_Tests1Index, p.LE_Tests1Index},
        {u.LE_Tests2Index, p.LE_Tests2Index},             {u.LE_Tests3Index, p.LE_Tests3Index},
    };
    for (const auto& [edit, value] : indexes) edit->setText(Q(IndexText(value)));
    // A table apart from the indexes, because subindexes are formatted by SubindexText.
    const std::pair<QLineEdit*, int32_t> subindexes[] = {
        {u.Edit_ControlSubindex, p.Edit_ControlSubindex},
        {u.Edit_OsNextValueVarSubindex, p.Edit_OsNextValueVarSubindex},
        {u.Edit_SamplingRateSubindex, p.Edit_SamplingRateSubindex},
        {u.Edit_OsSubindex1, p.Edit_OsSubindex1},
        {u.LE_ReqDat1Subindex, p.LE_ReqDat1Subindex},
        {u.LE_AnsDat1Subindex, p.LE_AnsDat1Subindex},
        {u.LE_DataL1Subindex, p.LE_DataL1Subindex},
        {u.LE_DataH1Subindex, p.LE_DataH1Subindex},
        {u.LE_Tests1Subindex, p.LE_Tests1Subindex},
        {u.LE_Tests2Subindex, p.LE_Tests2Subindex},
        {u.LE_Tests3Subindex, p.LE_Tests3Subindex},
    };
    for (const auto& [edit, value] : subindexes) edit->setText(Q(SubindexText(value)));

    u.CheckBoxFaultsEnumEnabled->setChecked(p.CheckBoxFaultsEnumEnabled);
    SelectEnum(u.CB_FaultsLinkedEnum, faultsEnum_);
    SelectEnum(u.CB_EventsLinkedEnum, eventsEnum_);
    {
        const QSignalBlocker block(u.cbCpuType);
        // A type outside 0 to kCpuTypeCount - 1 leaves the list without a selection.
        u.cbCpuType->setCurrentIndex(p.CpuType >= 0 && p.CpuType < kCpuTypeCount ? p.CpuType : -1);
    }
    // Written after the processor type, so that the profile's own mask is what remains, even if it
    // is empty.
    u.editFirmwareFileMask->setText(Q(p.FirmwareFileMask));
    FillPanelList();
}

// The counterpart of ProfileToForm. It leaves the file name and the panels alone, as the panel
// commands keep those up to date in the profile. SaveEdited calls it after its questions, so a
// refused save does not alter the profile.
void TFormProfiles::FormToProfile(TProfileFull& p)
{
    Ui::TFormProfiles& u = *ui_;
    // The identity is read from the code fields, not from the readable ones, so a type that the
    // list does not hold is saved as its number.
    p.Product_Code_Low = HexTextToInt(S(u.EditDeviceTypeCode->text()));
    p.Product_Code_High = HexTextToInt(S(u.EditDeviceAboutCode->text()));
    p.Revision_Number_Low = HexTextToInt(S(u.EditDeviceSoftVersionCode->text()));
    p.Revision_Number_High = HexTextToInt(S(u.EditDeviceSoftDataCode->text()));
    p.Product_Code_Low_Any = u.CB_EditDeviceType->isChecked();
    p.Product_Code_High_Any = u.CB_DeviceAbout->isChecked();
    p.Revision_Number_Low_Any = u.CB_DeviceSoftVersion->isChecked();
    p.Revision_Number_High_Any = u.CB_DeviceSoftData->isChecked();
    // Text that is no valid key would become 0 here, but SaveEdited turns such text away before
    // calling.
    p.VendorToken = TypedVendorKey(S(u.eVendorToken->text())).value_or(0);

    const std::pair<QLineEdit*, int32_t*> fields[] = {
        {u.Edit_OsIndex1, &p.Edit_OsIndex1},
        {u.Edit_OsSubindex1, &p.Edit_OsSubindex1},
        {u.Edit_OsNextValueVarIndex, &p.Edit_OsNextValueVarIndex},
        {u.Edit_OsNextValueVarSubindex, &p.Edit_OsNextValueVarSubindex},
        {u.Edit_ControlIndex, &p.Edit_ControlIndex},
        {u.Edit_ControlSubindex, &p.Edit_ControlSubindex},
        {u.Edit_SamplingRateIndex, &p.Edit_SamplingRateIndex},
        {u.Edit_SamplingRateSubindex, &p.Edit_SamplingRateSubindex},
        {u.editScopeTriggerIndex, &p.ScopeTriggerIndex},
        {u.LE_ReqDat1Index, &p.LE_ReqDat1Index},
        {u.LE_ReqDat1Subindex, &p.LE_ReqDat1Subindex},
        {u.LE_AnsDat1Index, &p.LE_AnsDat1Index},
        {u.LE_AnsDat1Subindex, &p.LE_AnsDat1Subindex},
        {u.LE_DataL1Index, &p.LE_DataL1Index},
        {u.LE_DataL1Subindex, &p.LE_DataL1Subindex},
        {u.LE_DataH1Index, &p.LE_DataH1Index},
        {u.LE_DataH1Subindex, &p.LE_DataH1Subindex},
        {u.LE_Tests1Index, &p.LE_Tests1Index},
        {u.LE_Tests1Subindex, &p.LE_Tests1Subindex},
        {u.LE_Tests2Index, &p.LE_Tests2Index},
        {u.LE_Tests2Subindex, &p.LE_Tests2Subindex},
        {u.LE_Tests3Index, &p.LE_Tests3Index},
        {u.LE_Tests3Subindex, &p.LE_Tests3Subindex},
    };
    // Indexes and subindexes are both read as hexadecimal: \"0B\" gives 11.
    for (const auto& [edit, field] : fields) *field = HexTextToInt(S(edit->text()));

    p.CheckBoxFaultsEnumEnabled = u.CheckBoxFaultsEnumEnabled->isChecked();
    p.CB_FaultsLinkedEnum = EnumOf(u.CB_FaultsLinkedEnum, faultsEnum_, faultsTouched_);
    p.CB_EventsLinkedEnum = EnumOf(u.CB_EventsLinkedEnum, eventsEnum_, eventsTouched_);
    p.CpuType = u.cbCpuType->currentIndex();
    p.FirmwareFileMask = S(u.editFirmwareFileMask->text());
}

// Shows the list position for an id, or no selection without a text base. The id itself stays in
// faultsEnum_ or eventsEnum_, so nothing is lost when the list cannot show it.
void TFormProfiles::SelectEnum(QComboBox* list, int32_t enumId)
{
    const QSignalBlocker block(list);
    list->setCurrentIndex(listBase_ ? EnumIdToListPos(listBase_->sets, enumId) : -1);
}

// Returns the stored id unless the user has picked a line. If a profile holds id 40 and the
// current base has no such enumeration, an untouched list still gives 40 on saving, whatever line
// it shows.
int32_t TFormProfiles::EnumOf(QComboBox* list, int32_t storedId, bool touched) const
{
    if (!touched || !listBase_ || list->currentIndex() < 0) return storedId;
    const int32_t id = ListPosToEnumId(listBase_->sets, list->currentIndex());
    // A negative result means the position stands for no enumeration, so the stored id is kept.
    return id >= 0 ? id : storedId;
}

// Refills the type and enumeration lists for a manufacturer key without changing the type code or
// the chosen enumerations. It clears syncing_ at its end, and the flag is no counter, so it must
// not be called while a caller still needs the flag set.
void TFormProfiles::FillKeyTextBaseLists(uint32_t key)
{
    Ui::TFormProfiles& u = *ui_;
    // The ids shown so far stay chosen in the lists of the new base.
    faultsEnum_ = EnumOf(u.CB_FaultsLinkedEnum, faultsEnum_, faultsTouched_);
    eventsEnum_ = EnumOf(u.CB_EventsLinkedEnum, eventsEnum_, eventsTouched_);
    faultsTouched_ = eventsTouched_ = false;

    // Replaced only after EnumOf has read the choices above: a list position can be turned into an
    // id only with the base the list was filled from.
    listBase_ = KeyTextBase(key);
    syncing_ = true;
    for (QComboBox* list : {u.CB_DeviceType, u.CB_FaultsLinkedEnum, u.CB_EventsLinkedEnum}) {
        const QSignalBlocker block(list);
        list->clear();
    }
    if (listBase_) {
        const int language = MainTextMode.load();
        for (const std::string& type : DeviceTypeListTexts(*listBase_, language)) u.CB_DeviceType->addItem(Q(type));
        // Both lists get the same lines in the same order, so one position-to-id conversion serves
        // faults and events alike.
        for (const std::string& line : EnumerationListTexts(*listBase_, language)) {
            u.CB_FaultsLinkedEnum->addItem(Q(line));
            u.CB_EventsLinkedEnum->addItem(Q(line));
        }
    }
    // The type code stays as it is; the list shows it when it holds it.
    const int32_t code = HexTextToInt(S(u.EditDeviceTypeCode->text()));
    // With 10 types, code 3 selects item 3, code 12 falls back to item 0, and an empty list gets
    // -1.
    u.CB_DeviceType->setCurrentIndex(code >= 0 && code < u.CB_DeviceType->count() ? code : (u.CB_DeviceType->count() ? 0 : -1));
    syncing_ = false;
    SelectEnum(u.CB_FaultsLinkedEnum, faultsEnum_);
    SelectEnum(u.CB_EventsLinkedEnum, eventsEnum_);
}

// A key that is still incomplete gives no value, so the lists of the last valid key stay while the
// user types.
void TFormProfiles::VendorTokenChanged()
{
    if (const std::optional<uint32_t> key = TypedVendorKey(S(ui_->eVendorToken->text()))) FillKeyTextBaseLists(*key);
}

// Item 0 is not copied to the code, because it is also shown for codes the list lacks; copying it
// would replace such a code with 0.
void TFormProfiles::SyncDeviceTypeCode()
{
    const int item = ui_->CB_DeviceType->currentIndex();
    if (syncing_ || item <= 0) return;
    ui_->EditDeviceTypeCode->setText(Q(CodeText(item)));
}

// One half of a pair with SyncHwFromCode. The flag spans the setText, whose textChanged signal
// runs the other half before the call returns.
void TFormProfiles::SyncHwFromText()
{
    if (syncing_) return;
    syncing_ = true;
    ui_->EditDeviceAboutCode->setText(Q(CodeText(EncodeHwVersion(S(ui_->EditDeviceAbout->text())))));
    syncing_ = false;
}

// The typed code is cut to 16 bits for display: 12345 shows the version of 2345. The code field
// itself is not rewritten while it is being typed in.
void TFormProfiles::SyncHwFromCode()
{
    if (syncing_) return;
    syncing_ = true;
    ui_->EditDeviceAbout->setText(Q(HwVersionText(static_cast<uint16_t>(HexTextToInt(S(ui_->EditDeviceAboutCode->text()))))));
    syncing_ = false;
}

// Runs for a change in either part and joins both, so the code always reflects the two fields as
// they stand.
void TFormProfiles::SyncSwFromBytes()
{
    if (syncing_) return;
    syncing_ = true;
    ui_->EditDeviceSoftVersionCode->setText(
        Q(CodeText(JoinSwVersion(S(ui_->EditDeviceSoftVersion1->text()), S(ui_->EditDeviceSoftVersion2->text())))));
    syncing_ = false;
}

// Both parts are set under one flag. Otherwise the first setText would call SyncSwFromBytes, which
// would join the new high part with the old low one and overwrite the code being typed.
void TFormProfiles::SyncSwFromCode()
{
    if (syncing_) return;
    syncing_ = true;
    const SwVersionParts parts = SplitSwVersion(static_cast<uint16_t>(HexTextToInt(S(ui_->EditDeviceSoftVersionCode->text()))));
    ui_->EditDeviceSoftVersion1->setText(Q(parts.high));
    ui_->EditDeviceSoftVersion2->setText(Q(parts.low));
    syncing_ = false;
}

// Unlike the parts, the code field is followed at each change, so the year, month and day move
// along while it is typed.
void TFormProfiles::SyncDateFromCode()
{
    if (syncing_) return;
    syncing_ = true;
    const SwDateParts parts = SplitSwDate(static_cast<uint16_t>(HexTextToInt(S(ui_->EditDeviceSoftDataCode->text()))));
    ui_->EditDeviceSoftDataYear->setText(Q(parts.year));
    ui_->EditDeviceSoftDataMonth->setText(Q(parts.month));
    ui_->EditDeviceSoftDay->setText(Q(parts.day));
    syncing_ = false;
}

// Runs when the user leaves a date part or presses Enter in it, and from ProfileToForm after the
// parts are filled.
void TFormProfiles::SyncDateCode()
{
    if (syncing_) return;
    syncing_ = true;
    ui_->EditDeviceSoftDataCode->setText(Q(SwDateCodeText(EncodeSwDate(
        S(ui_->EditDeviceSoftDataYear->text()), S(ui_->EditDeviceSoftDataMonth->text()), S(ui_->EditDeviceSoftDay->text())))));
    syncing_ = false;
}

// Sets the enabled state of the controls by polling, so code that ticks a box or changes the
// edited profile need not do so itself. A ticked \"any\" box only disables its editors; their
// values stay and are still saved.
void TFormProfiles::Timer1Timer()
{
    Ui::TFormProfiles& u = *ui_;
    const std::pair<QCheckBox*, std::vector<QWidget*>> identity[] = {
        {u.CB_EditDeviceType, {u.CB_DeviceType, u.EditDeviceTypeCode}},
        {u.CB_DeviceAbout, {u.EditDeviceAbout, u.EditDeviceAboutCode}},
        {u.CB_DeviceSoftVersion, {u.EditDeviceSoftVersion1, u.EditDeviceSoftVersion2, u.EditDeviceSoftVersionCode}},
        {u.CB_DeviceSoftData,
         {u.EditDeviceSoftDataYear, u.EditDeviceSoftDataMonth, u.EditDeviceSoftDay, u.EditDeviceSoftDataCode}},
    };
    for (const auto& [any, editors] : identity)
        for (QWidget* editor : editors) editor->setEnabled(!any->isChecked());
    const bool profile = !Store().EditedProfile.FileName.empty();
    // The casts give the list a single element type, which the loop over a braced list needs.
    for (QWidget* w : {static_cast<QWidget*>(u.GroupBox1), static_cast<QWidget*>(u.GroupBox2),
                       static_cast<QWidget*>(u.GroupBox3), static_cast<QWidget*>(u.GroupBox4),
                       static_cast<QWidget*>(u.GroupBoxTests), static_cast<QWidget*>(u.GroupBoxLogs),
                       static_cast<QWidget*>(u.GroupBoxOsc), static_cast<QWidget*>(u.PanelsManagerPanel),
                       static_cast<QWidget*>(u.ButtonOK), static_cast<QWidget*>(u.ButtonApply)})
        w->setEnabled(profile);
    // Configuring a panel needs the panel designer; without one the button is not offered.
    u.sbPanelConfig->setEnabled(bool(onConfigurePanel));
}

// ---- OK, Apply, Cancel ----

bool TFormProfiles::SaveEdited()
{
    // Returns true only once the profile is written; OK and Apply stop on false with the window
    // still open. The checks run in order: the key, an unsaved edit made elsewhere, then a changed
    // file. All of them precede FormToProfile.
    TProfileStore& store = Store();
    if (store.EditedProfile.FileName.empty()) return false;
    if (!TypedVendorKey(S(ui_->eVendorToken->text()))) {
        ::MessageBox(TranslateText("Ключ производителя должен быть либо пустым, либо\r\nбыть 8-ми символьным "
                                   "шестнадцатеричным числом"),
                     TranslateText("Ошибка!"), MsgButtons::Ok, MsgIcon::Error, this);
        ui_->eVendorToken->setFocus();
        ui_->eVendorToken->selectAll();
        return false;
    }
    const std::string name = store.EditedProfile.FileName;
    // An edit of the profile made elsewhere (the panel designer, the quick-add, the manufacturer
    // key) whose save failed, and which this window does not show: written over only when the user
    // says so, or shown here instead.
    const uint64_t kept = store.KeptEditSerial(name);
    // If this window shows kept edit 5 and the serial is still 5, nothing is asked. If the window
    // was loaded from the file, loadedKept_ is 0 and serial 5 brings up the question.
    if (kept && kept != loadedKept_) {
        const MsgResult answer = ::MessageBox(
            TranslateText("Профиль изменён после того, как был открыт в этом окне, и эти изменения не удалось записать в "
                          "файл:\r\n") +
                Q(name) +
                TranslateText("\r\nЗаписать вместо них то, что показано здесь?\r\n«Нет» покажет их здесь (изменения в "
                              "этом окне пропадут)."),
            TranslateText("Профили устройств"), MsgButtons::YesNoCancel, MsgIcon::Warning, this);
        if (answer == MsgResult::No) {
            // Answering No swaps the editors over to the kept edit. False is returned so that OK
            // does not close the window before the user has seen it.
            LoadEditedProfile(name);
            return false;
        }
        if (answer != MsgResult::Yes) return false;
    }
    // A file that is gone or unreadable gives an empty digest and raises no question; only
    // readable content that differs from what was loaded does.
    const std::string now = FileDigest(ProfileFilePath(name));
    if (!now.empty() && now != loadedDigest_ &&
        !AskYesNo(TranslateText("Файл профиля изменился после того, как был открыт в этом окне:\r\n") + Q(name) +
                      TranslateText("\r\nЗаписать поверх него то, что показано здесь?"),
                  TranslateText("Профили устройств"), this))
        return false;
    FormToProfile(store.EditedProfile);
    // A save that fails is said over this window; the editors keep what was typed.
    std::string failure;
    // The serial read above goes along with the save, so the store is told which kept edit the
    // user agreed to replace.
    switch (store.SaveProfile(store.EditedProfile, true, &failure, kept)) {
    case ProfileWriteResult::Saved: break;
    // The repeat starts from the top and reads the serial anew, so the question then concerns the
    // newer edit.
    case ProfileWriteResult::Exists:
        // Another save of the profile failed while a question was open: asked about anew.
        return SaveEdited();
    case ProfileWriteResult::Failed:
        ShowError(Q(failure), TranslateText("Ошибка!"), this);
        return false;
    }
    // Without this, the next Apply would find the window's own write on disk and ask about it as a
    // foreign change.
    RememberLoadedFile();
    return true;
}

void TFormProfiles::ButtonOKClick()
{
    if (!SaveEdited()) return;
    Store().ScanProfiles();
    // OK passes true here and Apply passes false. The rescan comes first, so the receiver finds
    // the store's list up to date.
    if (onProfilesChanged) onProfilesChanged(true);
    close();
}

void TFormProfiles::ButtonApplyClick()
{
    if (!SaveEdited()) return;
    TProfileStore& store = Store();
    store.ScanProfiles();
    // The rescan may have moved the profile to another row, so it is found again by name. The
    // editors already show what was saved and are not reloaded.
    SelectedPreview = PreviewOf(store.EditedProfile.FileName);
    FillProfilesGrid();
    if (onProfilesChanged) onProfilesChanged(false);
}

// Nothing needs undoing: the editors are read only by SaveEdited, and the next FormShow loads the
// profile afresh.
void TFormProfiles::ButtonCancelClick() { close(); }

// ---- profile files ----

void TFormProfiles::AfterFileCommand(const std::string& name)
{
    // Brings the window in line with the folder after a copy, rename or creation, whether it
    // worked or not. If the name is found, its row is selected; otherwise the old row number stays
    // as long as it is within the list. The profile is then loaded again, which replaces anything
    // typed.
    TProfileStore& store = Store();
    store.ScanProfiles();
    if (const int found = PreviewOf(name); found >= 0) SelectedPreview = found;
    if (SelectedPreview >= static_cast<int>(store.Previews.size())) SelectedPreview = -1;
    FillProfilesGrid();
    if (SelectedPreview < 0 || !LoadEdited(SelectedPreview)) {
        SelectedPreview = -1;
        ShowNoProfile();
    }
    FillProfilesGrid();
}

// Points the remembered profile choices at the new name, or clears them when newName is empty, as
// after a deletion. The callback is run only if the active profile was the one affected.
void TFormProfiles::ActiveFileGone(const std::string& oldName, const std::string& newName)
{
    for (std::string& chosen : ProgramSettings.ProfileFile)
        if (chosen == oldName) chosen = newName;
    if (Store().ActiveProfile.FileName == oldName && onProfilesChanged) onProfilesChanged(true);
}

// Works out source and target for a copy or rename without touching the disk. It gives nothing
// when the source has no path, the user cancels or the typed name is refused.
std::optional<TFormProfiles::FileMove> TFormProfiles::AskNewName(const QString& proposal)
{
    const std::string source = Store().EditedProfile.FileName;
    const std::optional<fs::path> from = ProfileFilePath(source);
    if (!from) return std::nullopt;
    // Drops the four-character ending from the proposal: \"abc.xyz\" is offered as \"abc\". A name
    // shorter than four characters leaves only the proposal's own text.
    QString typed = proposal + Q(source.substr(0, source.size() >= 4 ? source.size() - 4 : 0));
    if (!fileName_->Ask(typed)) return std::nullopt;
    const std::optional<std::string> name = TypedProfileFileName(S(typed));
    // An unusable name and an unusable path both leave the target empty, so one check covers them,
    // and a present target proves that name holds a value.
    const std::optional<fs::path> to = name ? ProfileFilePath(*name) : std::nullopt;
    if (!to) {
        ShowMessage(TranslateText("Недопустимое имя файла профиля: ") + typed, this);
        return std::nullopt;
    }
    return FileMove{source, *name, Q(PathText(*from)), Q(PathText(*to))};
}

// Copies the file as it is on disk, so changes typed here but not saved are not in the copy.
void TFormProfiles::NCopyClick()
{
    const std::optional<FileMove> move = AskNewName(TranslateText("Копия1 "));
    if (!move) return;
    // QFile::copy does not overwrite. If the target exists, the message appears and the call below
    // then selects that existing profile.
    if (!QFile::copy(move->fromPath, move->toPath))
        ShowMessage(TranslateText("Не получилось скопировать профиль. Быть может, такой файл уже есть..."), this);
    AfterFileCommand(move->to);
}

// The steps after a successful rename depend on their order: the store learns the new name first,
// so that the reload in AfterFileCommand finds a kept edit under it, and the active profile is
// dealt with last, when the list has been rescanned.
void TFormProfiles::NRenameClick()
{
    const std::optional<FileMove> move = AskNewName(QString());
    if (!move) return;
    // QFile::rename refuses to replace an existing file.
    const bool renamed = QFile::rename(move->fromPath, move->toPath);
    if (!renamed) ShowMessage(TranslateText("Не получилось переименовать профиль."), this);
    if (renamed) Store().ProfileFileMoved(move->from, move->to);
    AfterFileCommand(move->to);
    if (renamed) ActiveFileGone(move->from, move->to);
}

// Deletes the file of the edited profile, then drops its kept edit, rescans and moves on to the
// first profile left. If the file cannot be removed, it returns before any of that.
void TFormProfiles::NDeleteClick()
{
    TProfileStore& store = Store();
    const std::string name = store.EditedProfile.FileName;
    if (name.empty()) return;
    if (::MessageBox(TranslateText("Действительно удалить профиль ") + Q(name) + "?", TranslateText("Удаление"),
                     MsgButtons::YesNo, MsgIcon::Question, this) == MsgResult::No)
        return;
    const std::optional<fs::path> file = ProfileFilePath(name);
    // fs::remove returns false both for a missing file and for a failure, and only the failure
    // sets the error code; hence both are tested below.
    std::error_code ec;
    // A file already gone counts as deleted; one that stays is said, and nothing else changes.
    if (!file || (!fs::remove(*file, ec) && ec)) {
        // Without a path there is no system error to quote, so a fixed reason is given and the
        // path shown is put together from the folder and the name.
        const std::string why = file ? ec.message() : std::string("not a plain file name");
        const std::string shown = PathText(file ? *file : ProfilesFolder() / PathFromText(name));
        LogLine(2, "TFormProfiles::NDeleteClick: '" + shown + "' not deleted: " + why);
        ShowError(TranslateText("Не удалось удалить профиль устройства ") + Q(shown) + ": " + Q(why), TranslateText("Ошибка!"), this);
        return;
    }
    // An unsaved edit of the profile goes with it: the user chose to delete the profile.
    store.ProfileFileMoved(name, std::string());
    store.ScanProfiles();
    SelectedPreview = store.Previews.empty() ? -1 : 0;
    FillProfilesGrid();
    if (SelectedPreview < 0 || !LoadEdited(SelectedPreview)) {
        SelectedPreview = -1;
        ShowNoProfile();
        FillProfilesGrid();
    }
    // The empty new name clears the deleted profile from the remembered choices.
    ActiveFileGone(name, std::string());
}

void TFormProfiles::ButtonProfileCreateClick()
{
    TProfileFull blank = BlankProfile();
    std::string failure;
    // The limit on names to try is practically endless here, while an automatic profile stops
    // after kAutoProfileNameTries. Without a failure text the command ends silently.
    const std::optional<std::string> saved = SaveUnderFreeName(Store(), blank, S(TranslateText("Новый профиль")),
                                                               std::numeric_limits<int>::max() - 1, &failure);
    if (!saved) {
        if (!failure.empty()) ShowError(Q(failure), TranslateText("Ошибка!"), this);
        return;
    }
    // Rescans and loads the new profile by its name, so the editors show what was stored and the
    // right row is bold.
    AfterFileCommand(*saved);
    ScrollToSelected();
}

// Builds a profile from the connected device and saves it under a free name. Both the object
// dictionary and the device entry are needed: the first supplies the objects, the second the
// product code, revision and type name.
void TFormProfiles::ButtonAutoProfileCreateClick()
{
    const TNodeRecord* od = CurrentNodeRecord();
    const TDeviceEntry* device = CurrentDeviceEntry();
    if (!od || !device) {
        ShowMessage(TranslateText("Автоматический профиль создается на основе текущего устройства. Подключитесь!"), this);
        return;
    }
    TProfileFull profile = MakeAutomaticProfile(*od, device->productCode, device->revision);
    const std::string base = AutomaticProfileBase(device->typeName.str());
    std::string failure;
    const std::optional<std::string> saved = SaveUnderFreeName(Store(), profile, base, kAutoProfileNameTries, &failure);
    if (!saved) {
        // A failed write comes with its own text. Without one, the last name tried is left in the
        // profile, and if that file exists the names have run out; in the remaining case nothing
        // is said.
        if (!failure.empty())
            ShowError(Q(failure), TranslateText("Ошибка!"), this);
        else if (const std::optional<fs::path> last = ProfileFilePath(profile.FileName); last && fs::exists(*last))
            ShowMessage(TranslateText("Автоматический профиль не сохранён: заняты все имена до ") + Q(profile.FileName), this);
        return;
    }
    AfterFileCommand(*saved);
    ScrollToSelected();
}

// ---- the panel list ----

void TFormProfiles::FillPanelList()
{
    // Item 0 is the main panel and has no entry in Panels, so list item i stands for Panels[i -
    // 1]. The commands below rely on this, so the list and the vector must grow and shrink
    // together.
    QComboBox* list = ui_->cbPanelsList;
    const QSignalBlocker block(list);
    // Ends a rename that is still open by removing the list's editor; its text is dropped, as the
    // list now belongs to another load.
    list->setEditable(false);
    list->clear();
    list->addItem(TranslateText(kMainPanelItem));
    for (const TControlPanel& panel : Store().EditedProfile.Panels) list->addItem(Q(panel.Name()));
    list->setCurrentIndex(0);
    Store().EditedProfile.RenamePanelIndex = -1;
    // Called directly because the blocked signals keep cbPanelsListChange from running.
    SetPanelButtons();
}

void TFormProfiles::SetPanelButtons()
{
    // The main panel at item 0 can be neither renamed nor deleted.
    const bool further = ui_->cbPanelsList->currentIndex() > 0;
    ui_->sbDeletePanel->setEnabled(further);
    ui_->sbRenamePanel->setEnabled(further);
}

// While a name is being edited the buttons are left alone; FinishPanelName sets them afterwards.
void TFormProfiles::cbPanelsListChange()
{
    if (Store().EditedProfile.RenamePanelIndex < 0) SetPanelButtons();
}

void TFormProfiles::sbAddPanelClick()
{
    TProfileFull& profile = Store().EditedProfile;
    if (profile.FileName.empty()) return;
    // A name still being edited is stored under its own index before another item is added and the
    // rename state is reused.
    FinishPanelName();
    profile.RenamePanelIndex = -1;
    TControlPanel panel(XMLNode::makeTopNode(kControlPanelElement));
    const QString name = TranslateText("Новая панель");
    panel.Xml.newAttribute("name", S(name));
    profile.Panels.push_back(std::move(panel));
    QComboBox* list = ui_->cbPanelsList;
    const QSignalBlocker block(list);
    list->addItem(name);
    list->setCurrentIndex(list->count() - 1);
    EditPanelName(name);
    // With two panels the list has items 0 to 2. The new panel becomes item 3 and the third entry
    // of Panels, so FinishPanelName will write the name to Panels[2].
    profile.RenamePanelIndex = list->count() - 1;
    list->setFocus();
    if (list->lineEdit()) list->lineEdit()->selectAll();
}

// Only opens the name for editing. The profile changes in FinishPanelName, after Enter or when the
// list loses the focus.
void TFormProfiles::sbRenamePanelClick()
{
    QComboBox* list = ui_->cbPanelsList;
    const int selected = list->currentIndex();
    if (selected <= 0) return;
    const QString text = list->itemText(selected);
    const QSignalBlocker block(list);
    EditPanelName(text);
    Store().EditedProfile.RenamePanelIndex = selected;
    list->setFocus();
    if (list->lineEdit()) list->lineEdit()->selectAll();
}

// Turns the list into a text field for one name. Callers block the list's signals around it, so
// that the switch is not taken for a change of panel.
void TFormProfiles::EditPanelName(const QString& text)
{
    QComboBox* list = ui_->cbPanelsList;
    list->setEditable(true);
    list->setInsertPolicy(QComboBox::NoInsert);
    // Making the list editable creates a new line edit each time, so the filter has to be
    // installed again for every rename.
    list->lineEdit()->installEventFilter(this);
    list->setEditText(text);
}

// Stores the edited name in the list and in the panel's XML. It is harmless to call at any time:
// without a rename in progress the index is -1 and it returns. Enter and the loss of focus can
// therefore both queue it.
void TFormProfiles::FinishPanelName()
{
    TProfileFull& profile = Store().EditedProfile;
    const int index = profile.RenamePanelIndex;
    if (index < 1 || index > static_cast<int>(profile.Panels.size())) return;
    QComboBox* list = ui_->cbPanelsList;
    // Read before setEditable(false), which removes the editor holding the typed text.
    const QString text = list->currentText();
    // Cleared before the list is changed, so that a further call caused by the change finds
    // nothing left to do.
    profile.RenamePanelIndex = -1;
    {
        const QSignalBlocker block(list);
        list->setItemText(index, text);
        list->setEditable(false);
        list->setCurrentIndex(index);
    }
    // Item 0 has no panel behind it, so item 1 belongs to Panels[0].
    profile.Panels[size_t(index - 1)].Xml.setAttribute(S(text), "name", "name");
    SetPanelButtons();
}

bool TFormProfiles::eventFilter(QObject* watched, QEvent* event)
{
    QComboBox* list = ui_ ? ui_->cbPanelsList : nullptr;
    if (list && (watched == list || watched == list->lineEdit())) {
        // The name is taken after the event: taking it ends the list's editor, which receives it.
        const auto finishLater = [this] { QMetaObject::invokeMethod(this, [this] { FinishPanelName(); }, Qt::QueuedConnection); };
        // Focus moving between the list and its own line edit does not end the rename; only
        // leaving both does.
        if (event->type() == QEvent::FocusOut && !list->isAncestorOf(QApplication::focusWidget()) &&
            QApplication::focusWidget() != list)
            finishLater();
        // Press and release of Enter are both swallowed, and the name is taken on the release.
        // Outside a rename the queued call does nothing.
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                // Enter names the panel; it neither adds a list item nor presses the default button.
                if (event->type() == QEvent::KeyRelease) finishLater();
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

// A name still being typed is stored first, so the profile handed over carries it.
void TFormProfiles::sbPanelConfigClick()
{
    FinishPanelName();
    TProfileFull& profile = Store().EditedProfile;
    if (profile.FileName.empty() || !onConfigurePanel) return;
    // The main panel is passed as -1 and further panels by their index in Panels: list item 2
    // gives 1.
    onConfigurePanel(profile, ui_->cbPanelsList->currentIndex() - 1);
}

// Removes the panel from the edited profile and the list; the file changes only with the next
// save. A pending rename is finished first, so the question shows the name as typed.
void TFormProfiles::sbDeletePanelClick()
{
    FinishPanelName();
    QComboBox* list = ui_->cbPanelsList;
    const int selected = list->currentIndex();
    TProfileFull& profile = Store().EditedProfile;
    if (selected <= 0 || selected > static_cast<int>(profile.Panels.size())) return;
    const QString question =
        QString::fromStdString(FormatTranslated("Удалить панель управления '%s'?", S(list->itemText(selected)).c_str()));
    if (::MessageBox(question, QString(), MsgButtons::YesNo, MsgIcon::Warning, this) != MsgResult::Yes) return;
    profile.Panels.erase(profile.Panels.begin() + (selected - 1));
    {
        const QSignalBlocker block(list);
        list->removeItem(selected);
        // The item that moves up is selected, or the one before when the last was removed. With
        // items 0 to 3, deleting 1 keeps 1 selected, while deleting 3 leaves three items and
        // selects 2.
        list->setCurrentIndex(selected < list->count() ? selected : selected - 1);
    }
    // The signals were blocked above, so the buttons are brought up to date by hand, for instance
    // when only the main panel is left.
    cbPanelsListChange();
}
