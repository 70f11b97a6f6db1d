// The control panels of the active device profile on the main window: the main panel in the
// window's panel area (a scroll box at the right edge), every further panel on a page of its own
// after the window's fixed pages. Each apply builds them from the profile, binds their components
// to the current node's dictionary by the access level, and lists their objects for cyclic
// reading; every tick refreshes them from the dictionary; the components' actions write to the
// device through the request layer.
//
// The main window owns one host and forwards to it; what only the main window can do (its grid
// editors, the clock window, the designer) it lends through PanelsHostHooks. GUI thread only.
#pragma once

#include "panels/PanelBinding.h"
#include "panels/windows/ControlPanel.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QScrollArea;
class QSplitter;
class QTabWidget;
struct TControlPanel;
class TProfileStore;
class TControlPanelButton;
class TControlPanelCheckBox;
class TControlPanelSlider;
class TControlPanelVariable;

// The page of a further panel: paints the panel's background picture at its top left corner, in
// the picture's own size, and nothing else of its own.
class TPanel2 : public QWidget {
    Q_OBJECT

public:
    TPanel2(QWidget* parent, TControlPanel* panel);
    TControlPanel* Panel() const { return panel_; }
    // The panel is going away: the page paints nothing more.
    void DropPanel() { panel_ = nullptr; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TControlPanel* panel_;
};

struct PanelsHostHooks {
    // The main window's in-place editors: hidden and given back to the window (before components
    // that may hold one are destroyed), and moved into a value field to edit its element.
    std::function<void()> hideEditors;
    std::function<void(TControlPanelVariable& field, int32_t absIndex)> editValue;
    // The clock window for a value field that holds a device date-time word.
    std::function<void(int32_t absIndex, uint32_t word)> editDateTime;
    // The item "Редактировать панель" of a shown panel's container; none when not set.
    std::function<void(TControlPanel& panel)> editPanel;
    // The name and language choice of element values (0-3).
    std::function<int()> textMode;
};

class TControlPanelsHost : public QObject {
    Q_OBJECT

public:
    static constexpr int kCheckBoxHoldOff = 10;
    static constexpr int kAreaMargin = 10;

    // The main panel's area (`panelControl`) holds the scroll box whose widget takes the
    // components; further panels become pages of `pages` from position `firstProfilePage` on.
    TControlPanelsHost(QWidget* panelControl, QScrollArea* scrollBox, QSplitter* splitter, QTabWidget* pages,
                       PanelsHostHooks hooks, QObject* parent = nullptr);
    ~TControlPanelsHost() override;

    // The apply: the shown components destroyed and the pages freed, the named profile activated
    // in the store (an empty name or "0": none), its panels built and bound for the current node,
    // the main panel's objects listed for cyclic reading. While an edit of the active profile is
    // open (BeginEdit), or during another apply, it waits and runs once when that ends.
    void Apply(TProfileStore& store, const std::string& profileName);
    // Destroys the components of the main panel and of every profile page (the grid editors given
    // back to the window first).
    void DeletePanelComponents();
    // Frees the profile pages, drops the panel references and empties PanelElements.
    void FreeProfilePages();
    // Everything shown let go: what precedes a change of the active profile by another road.
    void ReleasePanels();
    // The shown page changed: PanelElements holds the objects of the profile page shown (none for
    // another page).
    void ShownPageChanged();
    // Each tick with the current node's dictionary ready: every shown panel from the dictionary.
    void RefreshShownPanels();
    // Each tick on which the shown panels are not refreshed (the current node's dictionary not
    // ready, the node not present): the held check-box clicks whose device has gone, or whose node's
    // tab is no longer the one chosen, are dropped and said; the others wait.
    void HeldClicksStep();
    const std::vector<int32_t>& PanelElements() const { return panelElements_; }

    // An edit of the active profile (designer, quick-add, configuration dialog) holds applies back.
    void BeginEdit() { ++editing_; }
    void EndEdit();
    bool Editing() const { return editing_ > 0; }

    // The components' actions on a shown panel.
    void OnPanelButtonClick(TControlPanelButton& button);
    void OnPanelSliderChanged(TControlPanelSlider& slider);
    void OnPanelVariableClick(TControlPanelVariable& field);
    void OnPanelCheckBoxClick(TControlPanelCheckBox& box);

    // Binds one component built for `panel` (the factory's register callback).
    bool BindPanelControl(TControlPanel& panel, QWidget* control);

    // The main panel's reference and the profile pages (page widget, its TPanel2).
    TControlPanel* MainPanel() const { return mainPanel_; }
    QWidget* ComponentsArea() const;
    std::vector<TPanel2*> ProfilePages() const;
    // The further panel of a page of `pages`; nullptr for a page that shows none.
    TControlPanel* PagePanel(int pageIndex) const;
    // The width the main panel's area was given by the last apply (0: no components).
    int MainAreaWidth() const { return areaWidth_; }
    // What the shown components tell of themselves for a capture dump: the main panel's.
    std::vector<PanelComponentText> MainPanelTexts() const;

    int CheckBoxHoldOff = 0;

private:
    void ShowControlPanel(TControlPanel& panel, QWidget* container, QWidget* popupHolder);
    void CollectPanelElements(TControlPanel& panel);
    void RefreshControlPanel(TControlPanel& panel);
    // Sets the click's bit in the element's value (or in the one queued for it in this life) and
    // queues the write, bound to the drive's present life.
    void WriteCheckBox(const PanelWriteMemory::HeldClick& click, TOdElement& e);
    // The clicks held back until their object was read since the drive's restart: written once it
    // was (only when `mayWrite`: the current node's dictionary ready and the node present); dropped,
    // each with a journal line, with their device, when another node's tab was chosen, or when the
    // read failed.
    void WriteHeldCheckBoxClicks(bool mayWrite);
    void FitMainArea();
    // The splitter gives the area its width once it is laid out.
    void ApplyAreaWidth();
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The current node's element of an object, refreshed from the driver's copy; nullptr when the
    // node or the object is missing.
    TOdElement* UpdatedElement(int32_t index, int32_t subindex, int32_t* absIndex = nullptr);
    // The current node's element of an absolute index, refreshed so; nullptr when it has none.
    TOdElement* UpdatedElementAt(int32_t absIndex);
    TOdElement* Element(int32_t index, int32_t subindex, int32_t* absIndex = nullptr) const;

    QPointer<QWidget> panelControl_;
    QPointer<QScrollArea> scrollBox_;
    QPointer<QSplitter> splitter_;
    QPointer<QTabWidget> pages_;
    PanelsHostHooks hooks_;
    TControlPanel* mainPanel_ = nullptr;
    struct Page {
        QPointer<QWidget> page;
        QPointer<TPanel2> panel;
    };
    std::vector<Page> profilePages_;
    std::vector<int32_t> panelElements_;
    PanelWriteMemory writes_;
    int node_ = -1;  // the node of the last apply
    int areaWidth_ = 0;
    bool areaPending_ = false;
    int editing_ = 0;
    bool applying_ = false;
    bool applyWaiting_ = false;
    TProfileStore* waitingStore_ = nullptr;
    std::string waitingName_;
};
