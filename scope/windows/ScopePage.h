// The oscilloscope page of the main window: the engine with its remembered scales, the channel grid
// that mirrors the engine's channels, the edit boxes of the time base, the commands of the page and
// of the element grids that put elements on channels, the per-tick recording, and what a change of
// the current node keeps and gives back. The main window owns one page and forwards its controls'
// signals here; every element on a channel is also on the node's monitor list.
#pragma once

#include "scope/DoubleFileDB.h"
#include "scope/Oscilloscope.h"
#include "scope/OscSettings.h"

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

    // ---- the tick ----
    // One main-timer tick with the current node ready and present: kind A records a sample of
    // every channel.
    void ScopeUpdate();
    // A tick without ScopeUpdate: the next records start new segments of the traces.
    void ScopeSkipped() { skippedTicks_ = true; }
    void PageControlOSChange();
    void TabSheet4Show();

    // ---- the channel grid ----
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

private:
    void SetTexts();
    void SetGridPanelHeight(int height);
    template <typename T>
    T* Control(const char* name) const;
    QColor GridColour() const;
    void HideScaleOffsetEditor();
    int SlotOfRow(int row) const;

    QWidget* page_;
    std::unique_ptr<Toscilloscope> scope_;
    ScopePaintBox* paintBox_;
    QScrollBar* scrollBar_;
    QTableWidget* grid_;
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
    bool skippedTicks_ = false;
};
