// The oscilloscope page of the main window: the engine with its remembered scales, the channel grid
// that mirrors the engine's channels, the edit boxes of the time base, the commands of the page and
// of the element grids that put elements on channels, the per-tick recording, and what a change of
// the current node keeps and gives back. The main window owns one page and forwards its controls'
// signals here; every element on a channel is also on the node's monitor list.
#pragma once

#include "canopen/AnswerWatch.h"
#include "scope/BufDownloader.h"
#include "scope/DoubleFileDB.h"
#include "scope/ScopeExport.h"
#include "scope/Oscilloscope.h"
#include "scope/OscSettings.h"

#include <QImage>
#include <QObject>
#include <QPoint>
#include <memory>

class QComboBox;
class QKeyEvent;
class QLineEdit;
class QMenu;
class QAction;
class QScrollBar;
class QTabWidget;
class QTableWidget;
class QTimer;
class QToolButton;
class QWidget;
class ScopePaintBox;
class TScopeTriggerControls;

class TScopePage : public QObject {
    Q_OBJECT
public:
    // The page's controls are found by their names below `page` (TabSheet4).
    explicit TScopePage(QWidget* page);
    ~TScopePage() override;

    // ---- start and end ----
    // The engine on PaintBox1 and ScrollBar1, the recording folder, the time base; the texts of the
    // grid and its menu in the interface language.
    void ScopeCreate();
    void ScopeDestroy();
    Toscilloscope* Scope() const { return scope_.get(); }
    // The settings button and the check box of the device trigger with their timer.
    TScopeTriggerControls* TriggerControls() const { return triggerControls_; }
    TDoubleFileDB ScaleDb;

    // ---- channels ----
    // Puts the node's element on the slot: refused for an element the node does not have or when
    // the node's channels are all listed. A channel that cannot record is reported and its element
    // leaves the monitor list.
    void ScopeAddChannel(int node, int32_t absIndex, int slot, bool visible);
    // The node's element left its monitor list: its channel closes.
    void ScopeRemoveChannel(int node, int32_t absIndex);
    void ScopeResetChannelColors();
    // The element on the channel (popup items): it leaves any channel it is on, the channel's element
    // leaves the monitor list, and the element joins it on the channel.
    void PutOnChannel(int node, int32_t absIndex, int slot);
    // The element on the first free channel of the node, unless a channel shows it already.
    void PutOnFreeChannel(int node, int32_t absIndex);
    // The slot showing the node's element, -1 when none.
    int SlotOfElement(int node, int32_t absIndex) const;
    // The grid row of a slot (the first channel is row 1), -1 when none.
    int FindScopeGridRow(int slot) const;
    // The channel a key held while clicking names ("1"-"9", "A"-"F", "0"), -1 for any other key.
    static int ChannelOfKey(int key);
    // The popup item's caption of a channel: "Канал k (key + ЛКМ)", " - " and the name when in use.
    QString ChannelItemCaption(int slot) const;

    // ---- value handlers ----
    void offset_event_change(int slot, float offset);
    void scale_event_change(int slot, float scale);
    void color_event_change(int slot, uint32_t colour);
    void Xscale_event_change(int64_t msPerDiv);

    // ---- the edit boxes of the time base ----
    int DelimiterValue(QLineEdit* edit);
    void ApplyScopeEdit(QLineEdit* edit);
    void Edit_Change(QLineEdit* edit);
    void EditBoxChangedTimerTimer();
    // True when the key was taken.
    bool Edit_KeyPress(QLineEdit* edit, QKeyEvent* key);
    void Edit_Exit(QLineEdit* edit);
    QTimer* EditBoxChangedTimer = nullptr;
    // The time unit of the buffer tab: the labels, the cursors' times and frequencies follow it.
    void cbTimeUnitsChange(int item);

    // ---- the tick ----
    // One main-timer tick with the current node ready and present: kind A records a sample of
    // every channel.
    void ScopeUpdate();
    // A tick without ScopeUpdate: the next records start new segments of the traces.
    void ScopeSkipped() { skippedTicks_ = true; }
    void PageControlOSChange();
    void TabSheet4Show();

    // ---- the drive's recording buffer (tab 1, kind B) ----
    // The downloader of the node's recorder (created when none) with the channels' elements
    // (absIndexes by slot, -1 = slot not used), then a restart.
    void ScopeStartBufferMode(int node, const std::array<int32_t, kScopeSlots>& absIndexes);
    // Kind B only: the divider, the question skipped when forced (or by "принуд." or while loading),
    // a new download.
    void ScopeRestartBufferDownload(bool force);
    // The active profile names the recorder's request, control and first address objects and the
    // node's dictionary has them.
    static bool ProfileHasScopeObjects(int node);
    // The download's state as the status label shows it; a drive that let an exchange time out
    // and has not answered since is said to be silent whatever the state. A failed download says
    // "Ошибка." whatever the reason (group runs wait for that text); the reason is its hint.
    static QString BufStatusText(int32_t state, int status, bool noAnswer = false);
    // "Обновить" / "Стоп" (F5 too): a new download when free, else the running one stops without
    // its capture.
    void ButtonUpdateOsClick();
    void CheckBox1Click(bool checked) { autoRestart_ = checked; }
    // F5 on the page: a new download while the buffer tab is shown and the downloader is free.
    // True when it started one.
    bool RefreshKey();
    // The main loop's side of a recording the drive held and the user chose to see: the channels
    // take its variables, and once the buffer mode is free a new download fetches it.
    void TakeTriggeredCapture(int node);
    // The download as a group run sees it.
    TBufDownloader::Load BufferLoadState() const;
    TBufDownloader* BufDownloader() const { return bufDownloader_.get(); }
    // The status beside the buffer's controls, in a width of its own so that they never move: a
    // text wider than it is cut and shown whole as the tooltip (with `hint` after it).
    void ShowStatusText(const QString& text, const QString& hint);
    TScopeHandOver ScopeHandOver;
    // Tests step the downloader themselves.
    bool runDownloadTimer = true;

    // ---- channel sets and capture dumps ----
    // The buttons of the channel sets: Tag 1..4 saves set Tag, -1..-4 loads set -Tag (the light
    // scheme switched off first); the pressed button's caption becomes bold.
    void SaveLoadChannelsClick(int tag);
    void SaveQuickOsProfile(int n);
    // Set n replaces the channels, the time base, the divider, the time unit and the trigger; a set
    // that cannot be read changes nothing.
    void LoadQuickOsProfile(int n);
    // The load buttons' hints from the file.
    void LoadQuickOsHints();
    // The dump of the captured channels; the file written, empty when none (and in kind B while the
    // traces show no completed capture).
    std::filesystem::path SaveOscBDump();

    // ---- the channel grid ----
    // The name column takes the width the other columns leave; the panel's fit button is released.
    void panelScopeVarsResize();
    // A left click on a cell (row 0 is the header).
    void sgScopeVarsMouseUp(int row, int column);
    void pmScopeVarsPopup(const QPoint& point);
    void miDeleteScopeVarClick();
    void miDeleteAllScopeVarsClick();
    void miAdjustColWidthsClick();
    void miScopeVarCopyGroupNameClick();
    bool editScopeScaleOffsetKeyPress(QKeyEvent* key);
    void editScopeScaleOffsetExit();
    void ScrollScopeVarsGrid(float step);
    QMenu* pmScopeVars = nullptr;
    QAction* miDeleteScopeVar = nullptr;
    float ScopeVarsScrollPos = 0.0f;

    // ---- the strip of controls ----
    void btnMinimizeScopeControlClick();
    void sbAdjustScopeVarsPanelHeightClick();
    void btnScrollToStartClick();
    void btnScrollToEndClick();
    void sbInvertOscClick();
    // The light scheme switched from elsewhere (the settings): the button and the grid follow.
    void SetInvertOsc(bool down);
    // The wheel over the traces (continuous tab only).
    void MouseWheel(bool shift, bool ctrl, int delta);
    bool PaintBoxContains(const QPoint& globalPoint) const;
    bool GridContains(const QPoint& globalPoint) const;
    int GridRowCount() const;  // the header row counted

    // ---- pictures, tables and the clipboard ----
    // The slot of every grid row (a row without a channel counts as the free slot 0).
    std::vector<int> GridSlots() const;
    // The traces drawn anew; with the status line under them, and the channel grid under both.
    QImage Picture(bool withStatus, bool withLegend);
    // The picture with its legend as a BMP ('B') or PNG ('P') file, the screen's points ('S') or all
    // the day's data ('A') as CSV. A file that cannot be written is told ("Не могу открыть файл").
    // Refused as RefuseIncompleteCapture says.
    bool Export(char mode, const QString& file, const CsvRequest& csv = {});
    // The traces to the clipboard: with the grid, or with the status line in the buffer kind or
    // while a cursor is placed. Refused as RefuseIncompleteCapture says.
    void CopyToClipboard(bool withLegend);
    // Kind B while the traces show no completed capture: not before the first download, not while
    // the points of the next one come, and not after one that failed or was stopped in its fetch,
    // until another completes (the traces keep what was fetched). The user is told "Последняя
    // загрузка осциллограммы не завершена" and true; false when the traces may leave the page.
    bool RefuseIncompleteCapture(QWidget* parent = nullptr) const;

    // ---- the change of the current node ----
    // Channels in use with their elements, scales, offsets and colours, the time base and the
    // device trigger.
    void KeepSettings(TOscSettings& settings) const;
    // The grid back to its empty row; the device trigger reset.
    void ResetForSwitch();
    void RestoreChannel(int node, int32_t absIndex, int slot, const TOscChannelSettings& channel);
    void RestoreTiming(const TOscSettings& settings);
    void Relayout();

    // The grid's column widths and the panel's height (settings).
    void ApplyLayoutSettings();
    void StoreLayoutSettings() const;

    // Rebuilds the grid from the engine's channels.
    void RebuildGrid();
    // The cursor columns from the engine's cursors (with `clear` both cursors are made inactive).
    void UpdateCursorCells(bool clear);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetTexts();
    void LayOutNameColumn();
    // Until a capture is shown, the buffer tab's status line shows the divider of the edit.
    void ShowDividerBeforeCapture();
    void SetGridPanelHeight(int height);
    template <typename T>
    T* Control(const char* name) const;
    QColor GridColour() const;
    void HideScaleOffsetEditor();
    int SlotOfRow(int row) const;
    void ScopeUpdateBuffer();
    void ShowBufferStatus();
    void FitStatusWidth();
    // A stop asked for by leaving the buffer tab ends once the download is free (or 10 ticks on).
    void FinishStop();
    // The profile's objects in the node's dictionary (-1 when absent).
    static std::array<int32_t, 4> ProfileObjects(int node);
    void DisarmStoppedTrigger();
    void ConnectChannelSetButtons();
    // Kind B: the node is the downloader's (else reported).
    bool BufferNodeAccepts(int node) const;

    QWidget* page_;
    std::unique_ptr<Toscilloscope> scope_;
    ScopePaintBox* paintBox_;
    QScrollBar* scrollBar_;
    QTableWidget* grid_;
    QWidget* gridViewport_ = nullptr;
    bool layingOutNames_ = false;
    QWidget* panelScopeVars_;
    QWidget* panelScopeControl_;
    QTabWidget* pageOS_;
    QLineEdit* editXScale_;
    QLineEdit* editDelimiter_;
    QComboBox* cbTimeUnits_;
    QToolButton* sbAdjust_;
    QToolButton* btnMinimize_;
    QToolButton* sbInvertOsc_;
    QLineEdit* editScaleOffset_ = nullptr;
    QLineEdit* pendingEdit_ = nullptr;  // the edit the debounce timer applies
    int editTag_ = 0;                   // row << 16 | column of the scale or offset being edited
    int foldedHeight_ = 0;              // the strip's height before it was folded (0: unfolded)
    int fittedHeight_ = 0;              // the grid panel's height before it was fitted
    int pendingGridHeight_ = 0;         // the grid panel's height given before the page was shown
    bool skippedTicks_ = false;
    // Whether each channel's element still answers its cyclic reads (from when it went on the slot).
    struct WatchedChannel {
        int node = -1;
        int32_t absIndex = -1;
        ElementAnswerWatch answers;
    };
    std::array<WatchedChannel, kScopeSlots> answerWatch_;
    TScopeTriggerControls* triggerControls_;
    std::unique_ptr<TBufDownloader> bufDownloader_;
    bool bufferProcessed_ = false;        // the ended download was taken over
    bool saveDumpAfterDownload_ = false;  // cleared when the user stops the download
    bool autoRestart_ = false;            // "авт."
    bool handingOver_ = false;            // the channels take over a recording the drive holds
};
