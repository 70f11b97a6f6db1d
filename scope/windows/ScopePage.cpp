/*
 * Runs the oscilloscope page: it connects the page's edit boxes, channel grid and buttons with the
 * engine in `scope_`, which holds the channels by slot and draws them. ScopeCreate makes the
 * engine and ScopeDestroy drops it; in between, each ScopeUpdate first finishes a pending stop and
 * then feeds the engine from the recording buffer (kind 'B') or from the live element values (kind
 * 'A'). The engine's slots are the reference: the grid is rebuilt from them, and each row carries
 * its slot number as item data. Grid rows are counted from 1 in the page's methods, row 0 being
 * the header. Changes of channels usually go through the monitor request list as well, so both
 * have to be kept in step.
 */
#include "scope/windows/ScopePage.h"

#include "canopen/DeviceList.h"
#include "canopen/DeviceTabs.h"
#include "canopen/ErrorReporter.h"
#include "canopen/NodeOd.h"
#include "canopen/RequestLayer.h"
#include "canopen/ValueEntry.h"
#include "canopen/ValueTexts.h"
#include "common/Colors.h"
#include "common/Dialogs.h"
#include "common/Helpers.h"
#include "common/Images.h"
#include "common/Language.h"
#include "common/Numbers.h"
#include "common/Paths.h"
#include "common/UnitSettings.h"
#include "scope/ScopeChannels.h"
#include "scope/ScopeTrigger.h"
#include "scope/ScopeWindow.h"
#include "scope/windows/ScopePaintBox.h"
#include "scope/windows/ScopeTriggerControls.h"

#include "common/windows/FlowLayout.h"
#include "common/windows/WidgetHelpers.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTabWidget>
#include <QScopedValueRollback>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

// The order is relied on: the columns from ColCursor1 to ColOffset are walked as one range when
// cursor values are written, widths fitted and layout settings stored. kColumns must equal the
// number of entries.
enum Column { ColNumber, ColName, ColCursor1, ColCursor2, ColDifference, ColUnits, ColScale, ColOffset, ColColour };
constexpr int kColumns = 9;
constexpr int kNumberWidth = 33;
constexpr int kColourWidth = 21;
// The time scale in milliseconds per division that a new engine gets, also used when the edit box
// holds no number. kXScaleMax is the upper end of the accepted range.
constexpr int kXScaleDefault = 10000;
constexpr int kXScaleMax = 86400000;
// Bounds the size of a scale typed into the grid, the limit itself excluded. Offsets are not held
// to it.
constexpr double kScaleLimit = 4294967295.0;
// How long an edit box must rest before its text is applied.
constexpr int kDebounceMs = 1000;
constexpr uint32_t kGridGrey = 0x808080;
// Colours are written blue first: 0x50F0F0 is blue 50, green F0, red F0, a yellow, and the next
// one is a cyan.
constexpr uint32_t kCursor1Header = 0x50F0F0;
constexpr uint32_t kCursor2Header = 0xF0F050;
// The item in the number column stores its slot under this role. Rows skip unused slots, so a row
// number says nothing about the slot.
constexpr int kSlotRole = Qt::UserRole;

// The keys held while clicking that name a channel: "1"-"9", "A"-"F", "0".
constexpr char kChannelKeys[kScopeSlots] = {'1', '2', '3', '4', '5', '6', '7', '8',
                                            '9', 'A', 'B', 'C', 'D', 'E', 'F', '0'};

bool Inverted() { return ProgramSettings.InvertOscWindow; }

// Colours are kept as on the dark scheme and complemented only for display, so switching schemes
// does not alter the channels.
QColor Shown(uint32_t bgr) { return ColorFromBGR(Inverted() ? InvertColor(bgr) : bgr); }

// Null for a node outside the table; the index itself is left to ElementAt.
const TOdElement* ElementOf(int node, int32_t absIndex)
{
    if (node < 0 || node >= kNodeCount) return nullptr;
    return CO_OD[size_t(node)].ElementAt(absIndex);
}

// The header of the channel grid: black with white texts, the cursor columns in their colours.
class ScopeVarsHeader : public QHeaderView {
public:
    // A header view made by hand does not react to clicks unless told to, unlike the one a table
    // widget creates for itself.
    explicit ScopeVarsHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) { setSectionsClickable(true); }

protected:
    void paintSection(QPainter* p, const QRect& rect, int section) const override
    {
        p->save();
        p->fillRect(rect, Inverted() ? Qt::white : Qt::black);
        QColor text = Inverted() ? Qt::black : Qt::white;
        if (section == ColCursor1) text = Shown(kCursor1Header);
        if (section == ColCursor2) text = Shown(kCursor2Header);
        p->setPen(Shown(kGridGrey));
        // A rectangle drawn with a one-pixel pen covers one pixel more than its width and height,
        // so it is shrunk to stay inside the section.
        p->drawRect(rect.adjusted(0, 0, -1, -1));
        p->setPen(text);
        p->drawText(rect, Qt::AlignCenter, model()->headerData(section, Qt::Horizontal).toString());
        p->restore();
    }
};

// The cells of the channel grid, drawn as the oscilloscope shows its channels.
class ScopeVarsDelegate : public QStyledItemDelegate {
public:
    ScopeVarsDelegate(QObject* parent, const TScopePage& page) : QStyledItemDelegate(parent), page_(page) {}

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QRect r = option.rect;
        const QColor background = Inverted() ? Qt::white : Qt::black;
        p->save();
        p->fillRect(r, background);
        // The slot is read from the number cell of the same row, whichever column is being
        // painted.
        const QVariant slotData = index.model()->index(index.row(), ColNumber).data(kSlotRole);
        const Toscilloscope* scope = page_.Scope();
        const int slot = slotData.isValid() ? slotData.toInt() : -1;
        // A row without a channel stays plain background. This is the usual case for an empty
        // scope, whose grid still keeps one row.
        if (!scope || slot < 0 || slot >= kScopeSlots || !scope->Slot(slot).inUse) {
            p->restore();
            return;
        }
        const SosSlot& s = scope->Slot(slot);
        const QColor channel = Shown(s.color);
        const QColor plain = Inverted() ? Qt::black : Qt::white;
        const QString text = index.data().toString();
        auto textIn = [&](const QRect& box, int align, const QColor& colour) {
            p->setPen(colour);
            p->drawText(box, align | Qt::AlignVCenter | Qt::TextSingleLine,
                        p->fontMetrics().elidedText(text, Qt::ElideRight, box.width()));
        };
        switch (index.column()) {
        case ColNumber: {
            p->setPen(plain);
            p->drawText(QRect(r.left() + 2, r.top(), 16, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                        QString::number(slot + 1));
            const QRect box(r.left() + 18, r.top() + 4, 12, 12);
            p->setBrush(Inverted() ? Qt::black : Qt::white);
            p->setPen(Inverted() ? Qt::black : ColorFromBGR(kGridGrey));
            p->drawRect(box);
            if (s.visible) {
                // The tick is two strokes inside the 12-pixel box, meeting at its lower point.
                p->setPen(QPen(Inverted() ? Qt::white : Qt::black, 2));
                p->drawLine(box.left() + 2, box.top() + 6, box.left() + 5, box.top() + 9);
                p->drawLine(box.left() + 5, box.top() + 9, box.left() + 10, box.top() + 3);
            }
            break;
        }
        case ColName: textIn(r.adjusted(2, 0, 0, 0), Qt::AlignLeft, channel); break;
        // The cursor values of a hidden channel are left out, while its name, units, scale and
        // offset stay readable.
        case ColCursor1:
        case ColCursor2:
        case ColDifference:
            if (s.visible) textIn(r, Qt::AlignHCenter, channel);
            break;
        case ColUnits: textIn(r, Qt::AlignHCenter, channel); break;
        case ColScale:
        case ColOffset:
            p->fillRect(r, Inverted() ? Qt::white : Qt::black);
            textIn(r.adjusted(2, 0, 0, 0), Qt::AlignLeft, plain);
            break;
        case ColColour: p->fillRect(r.adjusted(3, 3, -3, -3), channel); break;
        }
        p->restore();
    }

private:
    // The page is kept rather than the engine because the engine comes and goes while the grid
    // lives on: each paint asks the page for the current one.
    const TScopePage& page_;
};

}  // namespace

// ---- construction ---------------------------------------------------------------------------------

template <typename T>
T* TScopePage::Control(const char* name) const
{
    // A missing control throws, so a page that does not match this class fails at construction
    // instead of at some later click.
    T* control = page_->findChild<T*>(name);
    if (!control) throw std::logic_error(std::string("the oscilloscope page has no control ") + name);
    return control;
}

// The initialisers look their controls up through page_, which therefore has to be set before
// them. Until ScopeCreate is called there is no engine, so the handlers have to allow for a null
// scope_.
TScopePage::TScopePage(QWidget* page)
    : QObject(page),
      page_(page),
      paintBox_(Control<ScopePaintBox>("PaintBox1")),
      scrollBar_(Control<QScrollBar>("ScrollBar1")),
      grid_(Control<QTableWidget>("sgScopeVars")),
      panelScopeVars_(Control<QWidget>("panelScopeVars")),
      panelScopeControl_(Control<QWidget>("panelScopeControl")),
      pageOS_(Control<QTabWidget>("PageControlOS")),
      editXScale_(Control<QLineEdit>("EditXScale")),
      editDelimiter_(Control<QLineEdit>("EditDelimiter")),
      cbTimeUnits_(Control<QComboBox>("cbTimeUnits")),
      sbAdjust_(Control<QToolButton>("sbAdjustScopeVarsPanelHeight")),
      btnMinimize_(Control<QToolButton>("btnMinimizeScopeControl")),
      sbInvertOsc_(Control<QToolButton>("sbInvertOsc")),
      triggerControls_(new TScopeTriggerControls(*this, page))
{
    EditBoxChangedTimer = new QTimer(this);
    EditBoxChangedTimer->setObjectName("EditBoxChangedTimer");
    EditBoxChangedTimer->setInterval(kDebounceMs);
    // The timer would repeat, so whoever handles an edit stops it explicitly.
    EditBoxChangedTimer->setSingleShot(false);

    grid_->setHorizontalHeader(new ScopeVarsHeader(grid_));
    // The names take what a column the user narrows gives and give what one widened takes.
    connect(grid_->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column) {
        if (column != ColName && !layingOutNames_) LayOutNameColumn();
    });
    grid_->setItemDelegate(new ScopeVarsDelegate(grid_, *this));
    grid_->setColumnCount(kColumns);
    grid_->setSelectionMode(QAbstractItemView::NoSelection);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setFocusPolicy(Qt::NoFocus);
    grid_->setColumnWidth(ColNumber, kNumberWidth);
    grid_->setColumnWidth(ColColour, kColourWidth);
    // The cursor, units, scale and offset columns keep the user's widths: a cut cell shows whole as
    // its tooltip.
    ShowCutCellsInToolTips(grid_);

    // As a child of the viewport, the editor shares the coordinates that visualRect gives for a
    // cell and can be placed on it directly.
    editScaleOffset_ = new QLineEdit(grid_->viewport());
    editScaleOffset_->setObjectName("editScopeScaleOffset");
    editScaleOffset_->hide();

    pmScopeVars = new QMenu(grid_);
    pmScopeVars->setObjectName("pmScopeVars");
    // The actions are created without text; SetTexts finds them by these names and fills in the
    // translations.
    for (const char* name : {"miDeleteScopeVar", "miDeleteAllScopeVars", "miAdjustColWidths", "miScopeVarCopyGroupName"})
        pmScopeVars->addAction(QString())->setObjectName(name);
    miDeleteScopeVar = pmScopeVars->findChild<QAction*>("miDeleteScopeVar");

    if (auto* splitter = qobject_cast<QSplitter*>(panelScopeVars_->parentWidget())) {
        // The traces take what the window gains.
        splitter->setStretchFactor(0, 3);
        splitter->setStretchFactor(1, 1);
    }
    paintBox_->SetScrollBar(scrollBar_);
    // The time base shows five digits whole however narrow the window, and the mode tabs stay
    // side by side rather than behind scroll arrows.
    const int frame = editXScale_->sizeHint().width() - editXScale_->fontMetrics().horizontalAdvance(QString(17, 'x'));
    editXScale_->setMinimumWidth(editXScale_->fontMetrics().horizontalAdvance("000000") + std::max(frame, 8));
    // The maximum is raised where the new minimum would exceed it.
    editXScale_->setMaximumWidth(std::max(editXScale_->maximumWidth(), editXScale_->minimumWidth()));
    pageOS_->tabBar()->setUsesScrollButtons(false);
    pageOS_->tabBar()->setExpanding(false);
    // On a narrow page the strip's boxes and mode pages go on in a second row rather than
    // widening the page; the fold button stays beside the mode pages, at the right.
    if (FlowLayout* strip = WrapRow(panelScopeControl_)) strip->keepWithPrevious(btnMinimize_);
    connect(cbTimeUnits_, &QComboBox::currentIndexChanged, this, &TScopePage::cbTimeUnitsChange);
    // The name column takes what the grid's width leaves, whenever the grid is shown or resized.
    gridViewport_ = grid_->viewport();
    grid_->installEventFilter(this);
    gridViewport_->installEventFilter(this);
    ConnectChannelSetButtons();
    RebuildGrid();
    SetInvertOsc(ProgramSettings.InvertOscWindow);
}

TScopePage::~TScopePage() { ScopeDestroy(); }

void TScopePage::SetTexts()
{
    // One title for each entry of Column, in that order. The units column has an empty title,
    // which is not sent for translation.
    const char* const titles[kColumns] = {TRANSLATABLE("№"),      TRANSLATABLE("Параметр"), TRANSLATABLE("Курс.1"),
                                          TRANSLATABLE("Курс.2"), TRANSLATABLE("Курс.2-1"), "",
                                          TRANSLATABLE("Масш."),  TRANSLATABLE("Смещ."),    TRANSLATABLE("Цв.")};
    QStringList labels;
    for (const char* t : titles) labels << (*t ? TranslateText(t) : QString());
    grid_->setHorizontalHeaderLabels(labels);
    const std::pair<const char*, const char*> items[] = {
        {"miDeleteScopeVar", TRANSLATABLE("Удалить")},
        {"miDeleteAllScopeVars", TRANSLATABLE("Удалить всё")},
        {"miAdjustColWidths", TRANSLATABLE("Подобрать ширину столбцов")},
        {"miScopeVarCopyGroupName", TRANSLATABLE("Копировать имя параметра с группой")},
    };
    for (const auto& [name, text] : items) pmScopeVars->findChild<QAction*>(name)->setText(TranslateText(text));
}

void TScopePage::ScopeCreate()
{
    // A second call changes nothing while an engine exists; after ScopeDestroy the page can be
    // created anew.
    if (scope_) return;
    SetTexts();
    FitStatusWidth();
    scope_ = std::make_unique<Toscilloscope>(ScaleDb, *paintBox_);
    paintBox_->SetEngine(scope_.get());
    scope_->timeUnitItem = std::max(0, cbTimeUnits_->currentIndex());
    scope_->folder = AppPath("scope");
    EnsureDirectory(scope_->folder);
    // The engine gets its scale before it is declared ready, and the RebuildGrid below then shows
    // that scale in the edit box.
    scope_->SetTimeScale(kXScaleDefault);
    scope_->SetReady(true);
    scope_->Redraw();
    scope_->stopPending = false;
    scope_->stopWaitTicks = 0;
    RebuildGrid();
    LoadQuickOsHints();
}

void TScopePage::ScopeDestroy()
{
    if (!scope_) return;
    // The download's step goes before the engine.
    bufDownloader_.reset();
    // The paint box lets go of the engine before the engine is destroyed, so it cannot paint
    // through a dangling pointer.
    paintBox_->SetEngine(nullptr);
    scope_.reset();
}

// ---- channels -----------------------------------------------------------------------------------

void TScopePage::ScopeAddChannel(int node, int32_t absIndex, int slot, bool visible)
{
    if (!scope_ || node < 0 || node >= kNodeCount || slot < 0 || slot >= kScopeSlots) return;
    const TNodeRecord& record = CO_OD[size_t(node)];
    // Absolute index 0 is an element; only a negative one is none.
    if (absIndex < 0 || absIndex >= record.num_items) return;
    // The limit belongs to the node, but the channels of all nodes count towards it. With
    // scopeChannels at 4 and four channels listed, a fifth is refused whichever slot it asks for.
    if (int(scope_->Listed().size()) >= record.scopeChannels) return;
    const TOdElement* e = record.ElementAt(absIndex);
    if (!e) return;
    // The buffer records the downloader's node only; another node's element gets no slot.
    const bool buffer = scope_->Kind() == 'B' && bufDownloader_;
    if (buffer && !BufferNodeAccepts(node)) return;

    // The tab's caption goes into the channel's identity; it stays empty when the current tab is
    // outside the device list.
    const int tab = CurrentTab.load();
    const std::string caption =
        tab >= 0 && tab < DeviceEntryCount() ? DeviceList[size_t(tab)].tabCaption.str() : std::string();
    const ChannelIdentity id = ChannelOfElement(node, absIndex, *e, caption);
    const uint8_t result = scope_->AddChannel(slot, id, visible);
    // 2 marks a channel with no look of its own yet, so it gets defaults here. 1 keeps the look
    // the engine already has, apart from a scale that had to be replaced, and 0 means the channel
    // was not added.
    if (result == 2) {
        scope_->SetChannelScale(slot, static_cast<float>(DefaultChannelScale(*e, id.scaleKey, ScaleDb)));
        scope_->SetChannelOffset(slot, 0.0f);
        scope_->SetChannelWidthStyle(slot, 2, 0);
        scope_->SetChannelColor(slot, FreePaletteColour(*scope_));
    }
    // Today's file had no drawable scale: the one a new channel gets.
    if (result == 1 && (scope_->Slot(slot).lookReplaced & SosSlot::kScaleReplaced))
        scope_->SetChannelScale(slot, static_cast<float>(DefaultChannelScale(*e, id.scaleKey, ScaleDb)));
    if (result == 0) {
        // Callers may have put the element on the monitor list before this call. Taking it off
        // again keeps a refused element from being requested with no channel to show it.
        MUF_DELETE_ELEMENT_MONITOR_REQUEST_LIST(static_cast<uint8_t>(node), absIndex);
        ReportError(ScopeErrorText(scope_->lastError), true);
    }
    if (result != 0 && buffer) {
        // The downloader must learn the new element before it restarts. The restart is forced,
        // since what was recorded before lacks this channel; during a hand-over it is left out to
        // keep the drive's recording.
        bufDownloader_->SetChannelElement(slot, absIndex);
        if (!handingOver_) ScopeRestartBufferDownload(true);
    }
    RebuildGrid();
    panelScopeVarsResize();
    triggerControls_->UpdateTriggerLabel();
}

void TScopePage::ScopeRemoveChannel(int node, int32_t absIndex)
{
    if (!scope_) return;
    const int slot = SlotOfElement(node, absIndex);
    if (slot < 0) {
        // Taken off the buffer tab, the page goes back to the continuous recording (not while the
        // channels take over a recording the drive holds).
        if (pageOS_->currentIndex() == 1 && !handingOver_) pageOS_->setCurrentIndex(0);
        return;
    }
    scope_->MutableSlot(slot).id.name.clear();
    scope_->RemoveChannel(slot);
    if (scope_->Kind() == 'B' && bufDownloader_) {
        // -1 frees the slot in the downloader, and the forced restart then records without it.
        bufDownloader_->SetChannelElement(slot, -1);
        if (!handingOver_) ScopeRestartBufferDownload(true);
    }
    RebuildGrid();
}

void TScopePage::ScopeResetChannelColors()
{
    if (!scope_) return;
    // Each channel gets the palette colour of its slot, so the result does not depend on the order
    // in which channels were added.
    for (int slot : scope_->Listed()) scope_->SetChannelColor(slot, kScopePalette[size_t(slot)]);
    grid_->viewport()->update();
}

int TScopePage::SlotOfElement(int node, int32_t absIndex) const
{
    if (!scope_) return -1;
    // The search runs from the last slot down, so if an element were on two slots the higher one
    // would be returned.
    for (int slot = kScopeSlots - 1; slot >= 0; --slot) {
        const SosSlot& s = scope_->Slot(slot);
        if (s.inUse && s.id.absIndex == absIndex && s.id.node == node) return slot;
    }
    return -1;
}

void TScopePage::PutOnChannel(int node, int32_t absIndex, int slot)
{
    if (!scope_ || node < 0 || absIndex < 0 || slot < 0 || slot >= kScopeSlots) return;
    // The element leaves its former place first, then the channel that occupies the slot is taken
    // off. Only then is the element listed again and given the slot.
    MUF_DELETE_ELEMENT_MONITOR_REQUEST_LIST(static_cast<uint8_t>(node), absIndex);
    // A reference into the engine, not a copy: if the deletion above already freed this slot,
    // inUse is false here and nothing is deleted twice.
    const SosSlot& s = scope_->Slot(slot);
    if (s.inUse) MUF_DELETE_ELEMENT_MONITOR_REQUEST_LIST(static_cast<uint8_t>(s.id.node), s.id.absIndex);
    MUF_ADD_ELEMENT_MONITOR_REQUEST_LIST(static_cast<uint8_t>(node), absIndex);
    ScopeAddChannel(node, absIndex, slot, true);
    ScopeWin().MonitorListChanged();
}

void TScopePage::PutOnFreeChannel(int node, int32_t absIndex)
{
    if (!scope_ || node < 0 || node >= kNodeCount || absIndex < 0) return;
    // An element that is already shown keeps its channel, and the call ends without any change.
    for (int slot : scope_->Listed())
        if (scope_->Slot(slot).id.absIndex == absIndex && scope_->Slot(slot).id.node == node) return;
    // A node with scopeChannels at 8 offers slots 0 to 7 only. If they are all taken, the loop
    // ends and nothing is added.
    const int count = std::min<int>(kScopeSlots, CO_OD[size_t(node)].scopeChannels);
    for (int slot = 0; slot < count; ++slot) {
        if (scope_->Slot(slot).inUse) continue;
        MUF_ADD_ELEMENT_MONITOR_REQUEST_LIST(static_cast<uint8_t>(node), absIndex);
        ScopeAddChannel(node, absIndex, slot, true);
        ScopeWin().MonitorListChanged();
        return;
    }
}

int TScopePage::FindScopeGridRow(int slot) const
{
    // The table's own rows start at 0 while the returned row starts at 1. A negative slot never
    // matches, so the placeholder row of an empty grid is not found by accident.
    for (int r = 0; r < grid_->rowCount(); ++r)
        if (SlotOfRow(r + 1) == slot && slot >= 0) return r + 1;
    return -1;
}

int TScopePage::SlotOfRow(int row) const
{
    // Row 0, the header, and rows without an item or without slot data all give -1.
    const QTableWidgetItem* item = row >= 1 ? grid_->item(row - 1, ColNumber) : nullptr;
    const QVariant v = item ? item->data(kSlotRole) : QVariant();
    return v.isValid() ? v.toInt() : -1;
}

QString TScopePage::ChannelItemCaption(int slot) const
{
    if (slot < 0 || slot >= kScopeSlots) return {};
    // Slots are shown one higher than they are stored: slot 9 reads as channel 10 with key A, and
    // slot 15 as channel 16 with key 0.
    QString caption = QString::fromStdString(
        FormatTranslated("Канал %d (%c + ЛКМ)", slot + 1, kChannelKeys[slot]));
    if (scope_ && scope_->Slot(slot).inUse) caption += " - " + QString::fromStdString(scope_->Slot(slot).id.name);
    return caption;
}

int TScopePage::ChannelOfKey(int key)
{
    // Works by comparing the key code with the characters, as Qt's codes for digits and letters
    // equal their capital ASCII codes. Any other key gives -1.
    for (int slot = 0; slot < kScopeSlots; ++slot)
        if (key == kChannelKeys[slot]) return slot;
    return -1;
}

// ---- value handlers -----------------------------------------------------------------------------

void TScopePage::offset_event_change(int slot, float offset)
{
    if (scope_) scope_->SetChannelOffset(slot, offset);
}

void TScopePage::scale_event_change(int slot, float scale)
{
    if (scope_) scope_->SetChannelScale(slot, scale);
}

void TScopePage::color_event_change(int slot, uint32_t colour)
{
    // A colour chosen on the light scheme is the one the user sees: the channel keeps its complement.
    if (scope_) scope_->SetChannelColor(slot, Inverted() ? InvertColor(colour) : colour);
    // The colour cell holds no item that would announce the change, so the grid is asked to
    // repaint.
    grid_->viewport()->update();
}

void TScopePage::Xscale_event_change(int64_t msPerDiv)
{
    // Only shows the value: with the signals blocked it does not count as typing, and callers set
    // the engine's scale themselves.
    QSignalBlocker quiet(editXScale_);
    editXScale_->setText(QString::number(msPerDiv));
}

// ---- edit boxes ---------------------------------------------------------------------------------

int TScopePage::DelimiterValue(QLineEdit* edit)
{
    int32_t n = 0;
    // Text that is not a number counts as 1 and the rest is held between 1 and 255, so "abc" gives
    // 1 and "300" gives 255. The box is rewritten to what is really used, silently, so that the
    // correction does not start another edit.
    if (!TryStrToInt(edit->text().toStdString(), n)) n = 1;
    n = std::clamp(n, 1, 255);
    if (edit->text() != QString::number(n)) {
        QSignalBlocker quiet(edit);
        edit->setText(QString::number(n));
    }
    return n;
}

void TScopePage::ApplyScopeEdit(QLineEdit* edit)
{
    if (!scope_ || !edit) return;
    if (edit == editXScale_) {
        int32_t value = 0;
        // Unreadable text falls back to the default, and a number outside the range is moved to
        // its nearest end.
        if (!TryStrToInt(edit->text().toStdString(), value)) value = kXScaleDefault;
        scope_->SetTimeScale(std::clamp(value, 1, kXScaleMax));
        return;
    }
    if (edit == editDelimiter_) {
        const int d = DelimiterValue(edit);
        // The unit is chosen only when a rate is known and the user has left the first item;
        // otherwise the first item stays.
        if (scope_->sampleRate != 0 && cbTimeUnits_->currentIndex() != 0) {
            // The capture's length chooses the unit that shows it best.
            const double seconds = 256.0 / scope_->sampleRate * d;
            // The capture is taken as 256 points. At 16000 samples a second and divider 1 it lasts
            // 0.016 s and gets item 2; with divider 100 it lasts 1.6 s and gets item 3.
            cbTimeUnits_->setCurrentIndex(seconds < 0.001 ? 1 : seconds < 1 ? 2 : 3);
            scope_->timeUnitItem = cbTimeUnits_->currentIndex();
        }
        ShowDividerBeforeCapture();
        // The drive records with the new divider only after a stop: the next start stops it first.
        if (bufDownloader_) bufDownloader_->SetRestartFirst();
    }
}

void TScopePage::ShowDividerBeforeCapture()
{
    // With a capture on screen its own divider must stay, as the picture is drawn and measured
    // with it. Only an empty buffer view follows the edit box.
    if (!scope_ || scope_->Kind() != 'B' || scope_->HasCapture()) return;
    scope_->divider = static_cast<float>(DelimiterValue(editDelimiter_));
    scope_->Redraw();
}

void TScopePage::cbTimeUnitsChange(int item)
{
    if (!scope_) return;
    // A combo box with nothing selected reports -1, which is taken as the first item.
    scope_->timeUnitItem = std::max(0, item);
    scope_->Redraw();
}

void TScopePage::Edit_Change(QLineEdit* edit)
{
    // Typing on in the same box only starts the wait again, so a number is applied once, a second
    // after its last key. When another box is edited meanwhile, the waiting one is applied at
    // once, since only one edit can be pending.
    if (EditBoxChangedTimer->isActive()) {
        EditBoxChangedTimer->stop();
        if (pendingEdit_ == edit) {
            EditBoxChangedTimer->start();
            return;
        }
        ApplyScopeEdit(pendingEdit_);
    }
    pendingEdit_ = edit;
    EditBoxChangedTimer->start();
}

void TScopePage::EditBoxChangedTimerTimer()
{
    // Stopped before applying, because the timer repeats and would otherwise apply the same text
    // each second.
    EditBoxChangedTimer->stop();
    ApplyScopeEdit(pendingEdit_);
}

bool TScopePage::Edit_KeyPress(QLineEdit* edit, QKeyEvent* key)
{
    // A comma is entered as a point. Returning true tells the caller that the key has been dealt
    // with.
    if (key->text() == ",") {
        edit->insert(".");
        Edit_Change(edit);
        return true;
    }
    // Escape applies the text just as Enter does; it does not bring back the old value.
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Escape) {
        if (pendingEdit_ == edit) EditBoxChangedTimer->stop();
        ApplyScopeEdit(edit);
        return true;
    }
    return false;
}

void TScopePage::Edit_Exit(QLineEdit* edit)
{
    // Leaving the box applies it now, so a wait still running for it is cancelled to avoid a
    // second application.
    if (pendingEdit_ == edit) EditBoxChangedTimer->stop();
    ApplyScopeEdit(edit);
}

// ---- the tick -----------------------------------------------------------------------------------

void TScopePage::ScopeUpdate()
{
    if (!scope_) return;
    // Comes first because it may switch the page from the buffer back to the continuous recording.
    // The kind is therefore tested afresh for each branch below.
    FinishStop();
    if (scope_->Kind() == 'B') ScopeUpdateBuffer();
    if (scope_->Kind() == 'A') {
        // After ticks without a sample the traces do not join across the pause.
        if (skippedTicks_) scope_->MarkNewSegment();
        skippedTicks_ = false;
        ScopeSamples values{};
        ScopeAnswered answered;
        // All slots start as answered; only those whose reading has failed are cleared in the
        // loop.
        answered.set();
        bool any = false;
        for (int slot = 0; slot < kScopeSlots; ++slot) {
            const SosSlot& s = scope_->Slot(slot);
            WatchedChannel& w = answerWatch_[size_t(slot)];
            if (!s.inUse) {
                // Forgetting the node of an empty slot makes the watch start afresh when a channel
                // is put there again.
                w.node = -1;
                continue;
            }
            any = true;
            const TNodeRecord* record = s.id.node >= 0 && s.id.node < kNodeCount ? &CO_OD[size_t(s.id.node)] : nullptr;
            const AbsIndexEntry* at = record ? record->AbsEntry(s.id.absIndex) : nullptr;
            if (at && at->slot >= 0)
                CO_UPDATE_ELEMENT(static_cast<uint8_t>(s.id.node), at->slot, at->position, ScopeWin().TextMode());
            const TOdElement* e = record ? record->ElementAt(s.id.absIndex) : nullptr;
            // NaN stands for a missing element, so that it is not mistaken for a measured zero.
            values[size_t(slot)] = e ? e->realValue : std::nan("");
            // A value the drive no longer confirms is not recorded: a silent drive is no flat line.
            if (w.node != s.id.node || w.absIndex != s.id.absIndex) w = WatchedChannel{s.id.node, s.id.absIndex, {}};
            if (e && w.answers.ReadFailed(*e)) answered.reset(size_t(slot));
        }
        // With no channel in use nothing is appended to the recording and the picture is only
        // refreshed.
        if (any) scope_->AppendSamples(values, answered);
        else scope_->Redraw();
    }
    UpdateCursorCells(false);
}

void TScopePage::TabSheet4Show()
{
    // Carries out the height that SetGridPanelHeight could not apply while the splitter was
    // hidden.
    if (pendingGridHeight_ > 0) SetGridPanelHeight(pendingGridHeight_);
    if (scope_) scope_->Redraw();
}

// ---- the channel grid ---------------------------------------------------------------------------

void TScopePage::RebuildGrid()
{
    // The editor lies over a cell of the old layout and remembers its row, which may belong to
    // another channel after the rebuild.
    HideScaleOffsetEditor();
    const std::vector<int> listed = scope_ ? scope_->Listed() : std::vector<int>();
    grid_->clearContents();
    // One row remains even without channels; it has no slot data, so it is painted blank and
    // clicks on it are ignored.
    grid_->setRowCount(std::max<int>(1, int(listed.size())));
    for (size_t r = 0; r < listed.size(); ++r) {
        const int slot = listed[r];
        const SosSlot& s = scope_->Slot(slot);
        auto cell = [&](int column, const std::string& text) {
            auto* item = new QTableWidgetItem(QString::fromStdString(text));
            grid_->setItem(int(r), column, item);
            return item;
        };
        // This item data is the only link from a row to its channel; SlotOfRow and the delegate
        // both depend on it.
        cell(ColNumber, std::to_string(slot + 1))->setData(kSlotRole, slot);
        cell(ColName, ExpandCaptionTemplate(s.id.group, s.id.name));
        cell(ColUnits, s.id.units);
        cell(ColScale, ChannelNumberText(s.scale));
        cell(ColOffset, ChannelNumberText(s.offset));
    }
    if (scope_) {
        // The box follows the engine's scale here, and blocking its signals keeps this from being
        // taken as input.
        QSignalBlocker quiet(editXScale_);
        editXScale_->setText(QString::number(scope_->msPerDiv));
    }
    UpdateCursorCells(false);
}

void TScopePage::UpdateCursorCells(bool clear)
{
    if (!scope_) return;
    for (const CursorCells& c : scope_->UpdateCursorCells(clear)) {
        const int row = FindScopeGridRow(c.slot);
        if (row < 1) continue;
        const std::string* texts[3] = {&c.cursor1, &c.cursor2, &c.difference};
        for (int k = 0; k < 3; ++k) {
            QTableWidgetItem* item = grid_->item(row - 1, ColCursor1 + k);
            // RebuildGrid leaves the cursor cells without items, so they are made when the first
            // values arrive.
            if (!item) grid_->setItem(row - 1, ColCursor1 + k, item = new QTableWidgetItem);
            item->setText(QString::fromStdString(*texts[k]));
        }
    }
}

void TScopePage::LayOutNameColumn()
{
    // Restores the flag on leaving. While it is set, the resize signals caused below do not call
    // this method again.
    const QScopedValueRollback<bool> busy(layingOutNames_, true);
    // The fixed columns, wide enough for their headers in this font.
    const QHeaderView* header = grid_->horizontalHeader();
    grid_->setColumnWidth(ColNumber, std::max(kNumberWidth, header->sectionSizeHint(ColNumber)));
    grid_->setColumnWidth(ColColour, std::max(kColourWidth, header->sectionSizeHint(ColColour)));
    int others = 0;
    for (int c = 0; c < kColumns; ++c)
        if (c != ColName) others += grid_->columnWidth(c);
    // The names get what the other columns leave: a viewport of 600 with 420 taken gives 178.
    // Below 40 the column no longer shrinks, and the grid becomes wider than its viewport.
    grid_->setColumnWidth(ColName, std::max(40, grid_->viewport()->width() - others - 2));
}

bool TScopePage::eventFilter(QObject* watched, QEvent* event)
{
    // Handles the events in addition to the widgets: the base class's result is returned, so they
    // still receive them.
    if ((watched == grid_ && event->type() == QEvent::Show) ||
        (watched == gridViewport_ && event->type() == QEvent::Resize))
        LayOutNameColumn();
    return QObject::eventFilter(watched, event);
}

void TScopePage::panelScopeVarsResize()
{
    LayOutNameColumn();
    if (sbAdjust_->isChecked()) {
        // The button is released silently, because its click handler would otherwise change the
        // panel's height.
        QSignalBlocker quiet(sbAdjust_);
        sbAdjust_->setChecked(false);
    }
    // With the remembered height gone, releasing the fit button later has nothing to restore.
    fittedHeight_ = 0;
}

void TScopePage::sgScopeVarsMouseUp(int row, int column)
{
    if (!scope_) return;
    if (row == 0) {
        panelScopeVarsResize();
        return;
    }
    const int slot = SlotOfRow(row);
    if (slot < 0 || !scope_->Slot(slot).inUse) return;
    switch (column) {
    case ColNumber:
        scope_->SetChannelVisible(slot, !scope_->Slot(slot).visible);
        grid_->viewport()->update();
        break;
    case ColColour: {
        // The dialog starts from the colour as it is stored, while the one chosen is taken as a
        // colour seen on the current scheme and complemented if that is the light one.
        QColor colour = ColorFromBGR(scope_->Slot(slot).color);
        if (!ColorDialog(colour, QString(), page_)) break;
        const uint32_t chosen = ColorToBGR(colour);
        scope_->SetChannelColor(slot, Inverted() ? InvertColor(chosen) : chosen);
        grid_->viewport()->update();
        break;
    }
    case ColScale:
    case ColOffset: {
        const QRect cell = grid_->visualRect(grid_->model()->index(row - 1, column));
        editScaleOffset_->setGeometry(cell.left() + 2, cell.top() + 3, cell.width() - 3, cell.height() - 6);
        // Row and column share one number, the row in the upper 16 bits: row 3 with ColScale,
        // which is 6, gives 196614. The key handler splits it again.
        editTag_ = row << 16 | column;
        const QTableWidgetItem* item = grid_->item(row - 1, column);
        editScaleOffset_->setText(item ? item->text() : QString());
        editScaleOffset_->show();
        editScaleOffset_->setFocus();
        break;
    }
    default: break;
    }
}

void TScopePage::HideScaleOffsetEditor()
{
    // Only hides: text not confirmed with Enter is dropped, both on Escape and when the box is
    // left.
    if (!editScaleOffset_ || editScaleOffset_->isHidden()) return;
    editScaleOffset_->hide();
}

bool TScopePage::editScopeScaleOffsetKeyPress(QKeyEvent* key)
{
    const QString t = key->text();
    // False leaves the key to the edit box, true means it has been used or swallowed. Copy and
    // paste are let through before the characters are checked.
    if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Paste)) return false;
    if (key->key() == Qt::Key_Backspace) return false;
    if (t.size() == 1 && (t[0].isDigit() || t[0] == '-')) return false;
    if (t == "." || t == ",") {
        // Whichever separator is typed, the one set for the program is inserted.
        editScaleOffset_->insert(QString(QChar(DecimalSeparator.load())));
        return true;
    }
    if (key->key() == Qt::Key_Escape) {
        HideScaleOffsetEditor();
        return true;
    }
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return true;  // dropped
    const int row = editTag_ >> 16, column = editTag_ & 0xFFFF;
    const int slot = SlotOfRow(row);
    const std::string text = editScaleOffset_->text().toLower().toStdString();
    double value = 0;
    if (scope_ && slot >= 0 && scope_->Slot(slot).inUse && StrToFloatAnySep(text, value)) {
        const bool scale = column == ColScale;
        // A scale at or beyond the limit is ignored just like text that is no number: the channel
        // keeps its value and the editor closes.
        if (!scale || std::fabs(value) < kScaleLimit) {
            if (scale) scope_->SetChannelScale(slot, static_cast<float>(value));
            else scope_->SetChannelOffset(slot, static_cast<float>(value));
            // The cell is written directly, so the user sees the number as typed until the grid is
            // next rebuilt.
            if (QTableWidgetItem* item = grid_->item(row - 1, column)) item->setText(editScaleOffset_->text());
        }
    }
    HideScaleOffsetEditor();
    return true;
}

void TScopePage::editScopeScaleOffsetExit() { HideScaleOffsetEditor(); }

void TScopePage::pmScopeVarsPopup(const QPoint& point)
{
    if (CurrentNode.load() == -1) return;
    const QModelIndex cell = grid_->indexAt(point);
    const int row = cell.isValid() ? cell.row() + 1 : -1;
    const bool onRow = cell.isValid() && cell.column() >= 0 && row >= 1 && row <= grid_->rowCount();
    miDeleteScopeVar->setEnabled(onRow);
    // The row is kept on the delete action, counted from 1, and is read from there by the copy
    // command as well as by the deletion.
    if (onRow) miDeleteScopeVar->setProperty("Tag", row);
}

void TScopePage::miDeleteScopeVarClick()
{
    const int node = CurrentNode.load();
    const int slot = SlotOfRow(miDeleteScopeVar->property("Tag").toInt());
    if (node == -1 || slot < 0 || !scope_ || !scope_->Slot(slot).inUse) return;
    // The element leaves the list of the channel's own node: the same absolute index of the
    // current node is another element.
    const ChannelIdentity& id = scope_->Slot(slot).id;
    // The channel is not removed here itself: its element is taken off the monitor list and the
    // change is announced.
    MUF_DELETE_ELEMENT_MONITOR_REQUEST_LIST(static_cast<uint8_t>(id.node), id.absIndex);
    ScopeWin().MonitorListChanged();
}

void TScopePage::miDeleteAllScopeVarsClick()
{
    const int node = CurrentNode.load();
    if (node == -1 || !scope_) return;
    // A channel whose element is not on the monitor list stays; the command ends all the same.
    for (;;) {
        // Always the first row, since the rows move up as channels go. The comparison below ends
        // the loop when a deletion has closed no channel, which would otherwise repeat forever.
        const int slot = SlotOfRow(1);
        if (slot < 0 || !scope_->Slot(slot).inUse) break;
        const size_t before = scope_->Listed().size();
        const ChannelIdentity& id = scope_->Slot(slot).id;
        MUF_DELETE_ELEMENT_MONITOR_REQUEST_LIST(static_cast<uint8_t>(id.node), id.absIndex);
        if (scope_->Listed().size() == before) break;
    }
    ScopeWin().MonitorListChanged();
}

void TScopePage::miAdjustColWidthsClick()
{
    const QFontMetrics metrics = grid_->fontMetrics();
    // The names and the two fixed columns are left out; the call after the loop gives the names
    // whatever width remains.
    for (int c = ColCursor1; c <= ColOffset; ++c) {
        int widest = metrics.horizontalAdvance(grid_->horizontalHeaderItem(c) ? grid_->horizontalHeaderItem(c)->text()
                                                                              : QString());
        for (int r = 0; r < grid_->rowCount(); ++r)
            if (const QTableWidgetItem* item = grid_->item(r, c))
                widest = std::max(widest, metrics.horizontalAdvance(item->text()));
        if (widest > 0) grid_->setColumnWidth(c, widest + 4);
    }
    panelScopeVarsResize();
}

void TScopePage::miScopeVarCopyGroupNameClick()
{
    const int slot = SlotOfRow(miDeleteScopeVar->property("Tag").toInt());
    if (CurrentNode.load() == -1 || slot < 0 || !scope_) return;
    const SosSlot& s = scope_->Slot(slot);
    const TOdElement* e = ElementOf(s.id.node, s.id.absIndex);
    if (!e) return;
    std::string group = e->groupText.str();
    // Index and subindex are added in hexadecimal, so index 0x2001 with subindex 3 becomes
    // "[2001.03]" after the name.
    const std::string named = FormatC("%s [%.4X.%.2X]", e->displayName.str().c_str(), unsigned(e->index),
                                      unsigned(e->subindex));
    // Strips the spaces on both sides. A group made up of spaces alone becomes empty, as each
    // erase then takes everything that is left.
    group.erase(0, group.find_first_not_of(' '));
    group.erase(group.find_last_not_of(' ') + 1);
    CopyTextToClipboard(ExpandCaptionTemplate(group, named));
}

void TScopePage::ScrollScopeVarsGrid(float step)
{
    const int rowHeight = std::max(1, grid_->verticalHeader()->defaultSectionSize());
    const int visible = std::max(1, grid_->viewport()->height() / rowHeight);
    // The position is kept as a fraction, so that steps smaller than a row add up over several
    // calls.
    float pos = ScopeVarsScrollPos + step;
    if (pos < 1) pos = 1;
    const float last = float(GridRowCount() - visible);
    // With 17 rows, header included, and 5 visible, the last position is 12. When all rows fit,
    // the position stays at 1.
    if (pos > last) pos = std::max(1.0f, last);
    ScopeVarsScrollPos = pos;
    grid_->scrollTo(grid_->model()->index(std::max(0, int(pos) - 1), 0), QAbstractItemView::PositionAtTop);
}

// The table's rows plus one for the header, which the page counts as row 0.
int TScopePage::GridRowCount() const { return grid_->rowCount() + 1; }

// ---- the strip ----------------------------------------------------------------------------------

void TScopePage::btnMinimizeScopeControlClick()
{
    const char* boxes[] = {"grpBoxProfiles", "grpBoxScreenshot", "grpBoxMisc"};
    // A height other than 0 means the strip is folded, and it is also the height to go back to.
    if (foldedHeight_ != 0) {
        // The limit set by folding is lifted first, or the resize after it would be cut to the
        // folded height.
        panelScopeControl_->setMaximumHeight(QWIDGETSIZE_MAX);
        panelScopeControl_->resize(panelScopeControl_->width(), foldedHeight_);
        foldedHeight_ = 0;
        btnMinimize_->setText("v");
        for (const char* name : boxes) {
            QWidget* box = Control<QWidget>(name);
            // Boxes whose commands are not built stay hidden.
            if (box->property("folded").toBool()) box->show();
            box->setProperty("folded", false);
        }
        return;
    }
    foldedHeight_ = panelScopeControl_->height();
    btnMinimize_->setText("^");
    for (const char* name : boxes) {
        QWidget* box = Control<QWidget>(name);
        // Remembers which boxes were visible, because unfolding shows only those. It has to be
        // read before the box is hidden.
        box->setProperty("folded", box->isVisible());
        box->hide();
    }
    // The button's place in the strip without the boxes: on their row, where a narrow strip had
    // put it on a row below them.
    if (QLayout* layout = panelScopeControl_->layout()) layout->setGeometry(panelScopeControl_->rect());
    // Read only after the layout has run again, as the button may have moved to another row.
    panelScopeControl_->setMaximumHeight(btnMinimize_->y() + btnMinimize_->height());
}

void TScopePage::SetGridPanelHeight(int height)
{
    auto* splitter = qobject_cast<QSplitter*>(panelScopeVars_->parentWidget());
    if (!splitter) return;
    // A splitter never laid out (the page not shown yet) has no sizes to share: the height waits
    // for the page to be shown.
    if (!splitter->isVisible()) {
        // Only the latest height is kept; TabSheet4Show applies it, and StoreLayoutSettings saves
        // it if the page was never shown.
        pendingGridHeight_ = height;
        return;
    }
    pendingGridHeight_ = 0;
    QList<int> sizes = splitter->sizes();
    const int index = splitter->indexOf(panelScopeVars_);
    // The height is taken from the neighbour above, so a panel that comes first in the splitter
    // cannot be resized this way.
    if (index < 1 || sizes.size() <= index) return;
    // The panel keeps its lower edge: the traces above take or give the difference.
    sizes[index - 1] += sizes[index] - height;
    sizes[index] = height;
    splitter->setSizes(sizes);
}

void TScopePage::sbAdjustScopeVarsPanelHeightClick()
{
    if (sbAdjust_->isChecked()) {
        // The height before fitting is kept so that releasing the button can bring it back, unless
        // panelScopeVarsResize has cleared it in the meantime.
        fittedHeight_ = panelScopeVars_->height();
        // Each row counts one pixel more for its grid line, and five are added for the frame:
        // 24-pixel rows and 7 rows give 25 * 7 + 5 = 180.
        SetGridPanelHeight((grid_->verticalHeader()->defaultSectionSize() + 1) * GridRowCount() + 1 + 4);
    } else if (fittedHeight_ != 0) {
        SetGridPanelHeight(fittedHeight_);
    }
}

void TScopePage::btnScrollToStartClick() { scrollBar_->setValue(scrollBar_->minimum()); }

void TScopePage::btnScrollToEndClick() { scrollBar_->setValue(scrollBar_->maximum()); }

QColor TScopePage::GridColour() const { return Inverted() ? Qt::white : Qt::black; }

void TScopePage::sbInvertOscClick()
{
    // The setting is stored first because SetInvertOsc reads its colours from there, not from its
    // argument.
    ProgramSettings.InvertOscWindow = sbInvertOsc_->isChecked();
    SetInvertOsc(ProgramSettings.InvertOscWindow);
}

void TScopePage::SetInvertOsc(bool down)
{
    {
        // The button is also set from code, after loading a channel set for example, and that must
        // not count as a click.
        QSignalBlocker quiet(sbInvertOsc_);
        sbInvertOsc_->setChecked(down);
    }
    QPalette palette = grid_->palette();
    palette.setColor(QPalette::Base, GridColour());
    grid_->setPalette(palette);
    grid_->viewport()->update();
    grid_->horizontalHeader()->viewport()->update();
    if (scope_) scope_->Redraw();
}

void TScopePage::MouseWheel(bool shift, bool ctrl, int delta)
{
    // The wheel acts on the continuous recording only; on the buffer tab it is ignored.
    if (scope_ && pageOS_->currentIndex() == 0) scope_->MouseWheel(shift, ctrl, delta);
}

bool TScopePage::PaintBoxContains(const QPoint& globalPoint) const
{
    return paintBox_->isVisible() && paintBox_->rect().contains(paintBox_->mapFromGlobal(globalPoint));
}

bool TScopePage::GridContains(const QPoint& globalPoint) const
{
    return grid_->isVisible() && grid_->rect().contains(grid_->mapFromGlobal(globalPoint));
}

// ---- pictures, tables and the clipboard ---------------------------------------------------------

std::vector<int> TScopePage::GridSlots() const
{
    std::vector<int> rows;
    // Gives one entry for each grid row, so the list follows the order on screen. The placeholder
    // row of an empty grid counts as slot 0.
    for (int row = 1; row <= grid_->rowCount(); ++row) rows.push_back(std::max(0, SlotOfRow(row)));
    return rows;
}

QImage TScopePage::Picture(bool withStatus, bool withLegend)
{
    if (!scope_) return {};
    // Draws at once, so that the images copied below show the current state and not the last one
    // painted.
    scope_->RedrawNow();
    const QImage& trace = scope_->TraceImage();
    const QImage& status = scope_->StatusImage();
    if (trace.isNull()) return {};
    const int legend = (grid_->verticalHeader()->defaultSectionSize() + 1) * GridRowCount() + 1 + 4;
    // The status strip is included whenever the legend is, even if only the legend was asked for.
    const int traceAndStatus = trace.height() + (withStatus || withLegend ? status.height() : 0);
    // The legend overlaps by three pixels: a trace of 400, a status of 40 and a legend of 180 give
    // a height of 617.
    QImage picture(trace.width(), traceAndStatus + (withLegend ? legend - 3 : 0), QImage::Format_RGB32);
    picture.fill(Qt::black);
    QPainter p(&picture);
    p.drawImage(0, 0, trace);
    if (withStatus || withLegend) p.drawImage(0, trace.height(), status);
    if (withLegend) {
        // The grid is laid out at the legend's height for the picture, then given its own back.
        const QSize size = grid_->size();
        grid_->resize(size.width(), legend);
        grid_->render(&p, QPoint(1, traceAndStatus));
        grid_->resize(size);
    }
    return picture;
}

bool TScopePage::RefuseIncompleteCapture(QWidget* parent) const
{
    // True means refused, with the message already shown. The continuous recording is never
    // refused.
    if (!scope_ || scope_->Kind() != 'B' || scope_->captureComplete) return false;
    MessageBox(TranslateText("Последняя загрузка осциллограммы не завершена"), TranslateText("Ошибка"), MsgButtons::Ok,
               MsgIcon::Warning, parent ? parent : page_);
    return true;
}

bool TScopePage::Export(char mode, const QString& file, const CsvRequest& csv)
{
    if (!scope_ || RefuseIncompleteCapture()) return false;
    if (mode == 'S' || mode == 'A') {
        CsvRequest request = csv;
        // The mode decides the range and overrides the one in the request: 'A' writes all data,
        // 'S' the part on screen.
        request.range = mode == 'A' ? CsvRange::AllData : CsvRange::Screen;
        return ExportScopeCsv(*scope_, GridSlots(), request, PathFromText(file.toStdString()));
    }
    const QImage picture = Picture(true, true);
    // 'B' selects a bitmap here; any other mode that gets this far is written as PNG.
    if (SaveBitmapAsImage(picture, file, mode == 'B' ? "bmp" : "png")) return true;
    ShowMessage(TranslateText("Не могу открыть файл"));
    return false;
}

void TScopePage::CopyToClipboard(bool withLegend)
{
    if (RefuseIncompleteCapture()) return;
    // The status strip is copied only when it matters: for a buffer capture or with at least one
    // cursor active.
    const bool withStatus = scope_ && (scope_->Kind() == 'B' || scope_->cursor1.active || scope_->cursor2.active);
    const QImage picture = Picture(withStatus, withLegend);
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (picture.isNull() || !clipboard) {
        MessageBox(TranslateText("Не удалось скопировать изображение в буфер обмена"), TranslateText("Ошибка"),
                   MsgButtons::Ok, MsgIcon::Error, page_);
        return;
    }
    clipboard->setImage(picture);
}

// ---- the change of the current node -------------------------------------------------------------

void TScopePage::KeepSettings(TOscSettings& settings) const
{
    if (scope_) {
        // Unused slots are written too, so settings kept earlier do not leave old channels behind.
        for (int slot = 0; slot < kScopeSlots; ++slot) {
            const SosSlot& s = scope_->Slot(slot);
            TOscChannelSettings& c = settings.channels[size_t(slot)];
            c.inUse = s.inUse;
            c.visible = s.visible;
            c.absIndex = s.id.absIndex;
            c.scale = s.scale;
            c.offset = s.offset;
            c.colour = s.color;
        }
    }
    int32_t n = 0;
    // The numbers are kept without limits, only unreadable text being replaced by defaults;
    // RestoreTiming limits the time scale when it hands it to the engine.
    settings.timeScale = TryStrToInt(editXScale_->text().toStdString(), n) ? n : kXScaleDefault;
    settings.divider = TryStrToInt(editDelimiter_->text().toStdString(), n) ? n : 1;
    settings.timeUnits = cbTimeUnits_->currentIndex();
    settings.trigger = ScopeTrigger;
}

void TScopePage::ResetForSwitch()
{
    // Channels whose elements were not on the monitor list leave too: the grid and the engine
    // always show the same channels.
    if (scope_)
        for (int slot = 0; slot < kScopeSlots; ++slot) scope_->RemoveChannel(slot);
    // The engine's channels were removed directly rather than through ScopeRemoveChannel, which
    // avoids restarting a download or changing tabs for each of them. The grid is therefore
    // rebuilt here, once.
    RebuildGrid();
    ScopeTrigger.Reset();
}

void TScopePage::RestoreChannel(int node, int32_t absIndex, int slot, const TOscChannelSettings& channel)
{
    if (!scope_) return;
    ScopeAddChannel(node, absIndex, slot, channel.visible);
    // The channel may have been refused, and a slot that is not in use must not be given the kept
    // look.
    if (!scope_->Slot(slot).inUse) return;
    scope_->SetChannelScale(slot, channel.scale);
    scope_->SetChannelOffset(slot, channel.offset);
    // The kept colour is the channel's own: it is not complemented again.
    scope_->SetChannelColor(slot, channel.colour);
    // ScopeAddChannel filled the grid before the kept scale and offset were set, so the cells have
    // to be written again.
    RebuildGrid();
}

void TScopePage::RestoreTiming(const TOscSettings& settings)
{
    Xscale_event_change(settings.timeScale);
    if (scope_) scope_->SetTimeScale(std::clamp<int64_t>(settings.timeScale, 1, kXScaleMax));
    {
        // Silent, so that restoring the divider is not taken for an edit by the user.
        QSignalBlocker quiet(editDelimiter_);
        editDelimiter_->setText(QString::number(settings.divider));
    }
    // An item the list does not have is ignored and the current choice stays.
    if (settings.timeUnits >= 0 && settings.timeUnits < cbTimeUnits_->count()) cbTimeUnits_->setCurrentIndex(settings.timeUnits);
    if (scope_) scope_->timeUnitItem = std::max(0, cbTimeUnits_->currentIndex());
    ScopeTrigger = settings.trigger;
}

void TScopePage::Relayout()
{
    panelScopeVarsResize();
    triggerControls_->UpdateTriggerLabel();
}

void TScopePage::ApplyLayoutSettings()
{
    // The order follows the columns from ColCursor1 to ColOffset and has to match the list in
    // StoreLayoutSettings.
    const int32_t widths[6] = {ProgramSettings.sgScopeVarsCursor1ColWidth, ProgramSettings.sgScopeVarsCursor2ColWidth,
                               ProgramSettings.sgScopeVarsCursor21ColWidth, ProgramSettings.sgScopeVarsUnitsColWidth,
                               ProgramSettings.sgScopeVarsScaleColWidth, ProgramSettings.sgScopeVarsOffsetColWidth};
    // A width of 0 or less means none was stored, and the column keeps the one it has.
    for (int k = 0; k < 6; ++k)
        if (widths[k] > 0) grid_->setColumnWidth(ColCursor1 + k, widths[k]);
    // Without a height of its own the grid shows a few channels.
    const int rows = (grid_->verticalHeader()->defaultSectionSize() + 1) * 6 + 5;
    SetGridPanelHeight(ProgramSettings.panelScopeVarsHeight > 0 ? ProgramSettings.panelScopeVarsHeight : rows);
    panelScopeVarsResize();
}

void TScopePage::StoreLayoutSettings() const
{
    // Pointers into the settings, in the same order as ApplyLayoutSettings reads them, so each
    // width returns to its own column.
    int32_t* widths[6] = {&ProgramSettings.sgScopeVarsCursor1ColWidth, &ProgramSettings.sgScopeVarsCursor2ColWidth,
                          &ProgramSettings.sgScopeVarsCursor21ColWidth, &ProgramSettings.sgScopeVarsUnitsColWidth,
                          &ProgramSettings.sgScopeVarsScaleColWidth, &ProgramSettings.sgScopeVarsOffsetColWidth};
    for (int k = 0; k < 6; ++k) *widths[k] = grid_->columnWidth(ColCursor1 + k);
    // A page never shown keeps the height it was given.
    ProgramSettings.panelScopeVarsHeight = pendingGridHeight_ > 0 ? pendingGridHeight_ : panelScopeVars_->height();
}
