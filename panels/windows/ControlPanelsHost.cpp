/*
 * Builds the active profile's control panels, the main one in the scroll area and the others as
 * tabs, and joins their components to the current node's object dictionary. Apply tears the old
 * components down, activates the profile, loads the new ones and collects the objects they show.
 * RefreshShownPanels then carries dictionary values to the components, while the click handlers
 * carry the user's actions back as writes. Components hold callbacks into this object and the
 * panels live in the profile store, so pages and pointers must be let go before the store replaces
 * its profile. Two guards, editing_ and applying_, put off an Apply that arrives while a modal
 * loop is still using the components.
 */
#include "panels/windows/ControlPanelsHost.h"

#include "canopen/AccessLevels.h"
#include "canopen/DeviceList.h"
#include "canopen/DriveLife.h"
#include "canopen/ErrorReporter.h"
#include "canopen/NodeOd.h"
#include "canopen/RequestLayer.h"
#include "canopen/ValueEntry.h"
#include "canopen/ValueTexts.h"
#include "common/Dialogs.h"
#include "common/Helpers.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/Numbers.h"
#include "common/Paths.h"
#include "panels/Profile.h"
#include "panels/ProfileStore.h"
#include "panels/windows/ControlPanelButton.h"
#include "panels/windows/ControlPanelCheckBox.h"
#include "panels/windows/ControlPanelLabel.h"
#include "panels/windows/ControlPanelPanel.h"
#include "panels/windows/ControlPanelSlider.h"
#include "panels/windows/ControlPanelVariable.h"
#include "paramsets/windows/UnitParamLoad.h"

#include <QAction>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

// The widget only points at the panel, which lives in the store's active profile. FreeProfilePages
// makes it let go of that pointer before the profile is replaced.
TPanel2::TPanel2(QWidget* parent, TControlPanel* panel) : QWidget(parent), panel_(panel) {}

void TPanel2::paintEvent(QPaintEvent*)
{
    // A repaint can come when there is no panel to draw from, so the pointer is tested before the
    // image is.
    if (!panel_ || panel_->Background.isNull()) return;
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), panel_->Background);
}

TControlPanelsHost::TControlPanelsHost(QWidget* panelControl, QScrollArea* scrollBox, QSplitter* splitter,
                                       QTabWidget* pages, PanelsHostHooks hooks, QObject* parent)
    : QObject(parent), panelControl_(panelControl), scrollBox_(scrollBox), splitter_(splitter), pages_(pages),
      hooks_(std::move(hooks))
{
    // The area is as large as its components: the scroll box scrolls it, never stretches it.
    if (scrollBox_) scrollBox_->setWidgetResizable(false);
    // A larger window widens the pages; the panel's area keeps the width its components need.
    if (splitter_) {
        for (int i = 0; i < splitter_->count(); ++i) splitter_->setStretchFactor(i, splitter_->widget(i) == panelControl_ ? 0 : 1);
        // Watching the splitter lets a width that could not be set yet be applied when the
        // splitter is shown or gets its size.
        splitter_->installEventFilter(this);
    }
}

TControlPanelsHost::~TControlPanelsHost() = default;

QWidget* TControlPanelsHost::ComponentsArea() const { return scrollBox_ ? scrollBox_->widget() : nullptr; }

std::vector<TPanel2*> TControlPanelsHost::ProfilePages() const
{
    std::vector<TPanel2*> out;
    for (const Page& p : profilePages_)
        if (p.panel) out.push_back(p.panel);
    return out;
}

// The tab is matched by its widget and not by its number, so a tab that belongs to no panel gives
// null and the order of the tabs does not matter.
TControlPanel* TControlPanelsHost::PagePanel(int pageIndex) const
{
    if (!pages_ || pageIndex < 0) return nullptr;
    QWidget* page = pages_->widget(pageIndex);
    for (const Page& p : profilePages_)
        if (page && p.page == page && p.panel) return p.panel->Panel();
    return nullptr;
}

std::vector<PanelComponentText> TControlPanelsHost::MainPanelTexts() const
{
    return PanelComponentTexts(ComponentsArea());
}

// Closes one BeginEdit. Edits may nest, so only the outermost end releases a waiting Apply: with
// two open, 2 becomes 1 and returns, then 1 becomes 0 and posts it. An end without a begin leaves
// the count at 0.
void TControlPanelsHost::EndEdit()
{
    if (editing_ > 0) --editing_;
    if (editing_ != 0 || !applyWaiting_) return;
    // Not from here: the edit may have been opened by a component that is still in its own event.
    QTimer::singleShot(0, this, [this] {
        // Everything is tested again because an edit or an Apply may have started since the timer
        // was posted. The flag then stays set, and the end of that edit or Apply picks the request
        // up.
        if (editing_ != 0 || applying_ || !applyWaiting_ || !waitingStore_) return;
        applyWaiting_ = false;
        Apply(*waitingStore_, waitingName_);
    });
}

// Replaces everything shown with the named profile. The order matters: components go first, then
// the pages and pointers, then the profile itself, and only then are new components loaded and
// their objects collected. While the host is busy just the latest request is remembered, so of
// several waiting profiles the last one wins.
void TControlPanelsHost::Apply(TProfileStore& store, const std::string& profileName)
{
    if (editing_ > 0 || applying_) {
        // A tick inside an edit's or the activation's own modal loop: the panels are rebuilt once
        // that loop has ended, not under the code that is still using them.
        applyWaiting_ = true;
        waitingStore_ = &store;
        waitingName_ = profileName;
        return;
    }
    // From here to the reset below, refreshes and held clicks do nothing and a nested Apply only
    // leaves its request.
    applying_ = true;
    DeletePanelComponents();
    // A hold-off begun by a click on an old check box must not delay the first values of the new
    // ones.
    CheckBoxHoldOff = 0;
    writes_.ForgetQueued();
    node_ = CurrentNode.load();
    // The pages and the area let go of the panels before the activation replaces them: its message
    // box runs ticks, whose refresh must find nothing of the old profile.
    FreeProfilePages();
    store.ActivateProfile(profileName);

    // This pointer leads into the store's active profile and holds only until the next activation.
    // CollectPanelElements also uses it to tell the main panel from the others, so it must be set
    // before the collecting.
    mainPanel_ = &store.ActiveProfile.MainPanel;
    if (QWidget* area = ComponentsArea()) ShowControlPanel(*mainPanel_, area, panelControl_);
    FitMainArea();

    if (pages_) {
        // Taken by reference because the page, the binding callback and the menu item all keep
        // this address for as long as the page is shown. A copy would leave them dangling.
        for (TControlPanel& panel : store.ActiveProfile.Panels) {
            auto* page = new QWidget;
            auto* layout = new QVBoxLayout(page);
            layout->setContentsMargins(0, 0, 0, 0);
            auto* shown = new TPanel2(page, &panel);
            shown->setObjectName("TPanel2");
            layout->addWidget(shown);
            // Entered before addTab, which may make the new page current at once: PagePanel then
            // already knows it.
            profilePages_.push_back({page, shown});
            pages_->addTab(page, QString::fromStdString(panel.Name()));
            ShowControlPanel(panel, shown, shown);
        }
    }
    // Emptied before the main panel adds its objects, otherwise those of the previous profile
    // would still be requested.
    if (IsNodeNumber(node_)) MUF_CLEAR_PROG_REQUEST_LIST(static_cast<uint8_t>(node_));
    CollectPanelElements(*mainPanel_);
    // A tab that became current while the pages were being added had no components loaded yet, so
    // the shown page is collected again now that its lists are full.
    ShownPageChanged();
    applying_ = false;
    // A request left during the activation runs now, once applying_ is down; otherwise it would
    // only be put off again. With an edit open, EndEdit takes it over.
    if (applyWaiting_ && editing_ == 0) {
        applyWaiting_ = false;
        Apply(*waitingStore_, waitingName_);
    }
}

// Deletes the components but leaves their containers standing. It must run before
// FreeProfilePages, which forgets the pages this loop walks.
void TControlPanelsHost::DeletePanelComponents()
{
    // A grid editor parked in a value field would die with it.
    if (hooks_.hideEditors) hooks_.hideEditors();
    if (QWidget* area = ComponentsArea()) DeleteControlPanelComponents(area);
    for (const Page& p : profilePages_)
        if (p.panel) DeleteControlPanelComponents(p.panel);
}

// Forgets the main panel and removes the tabs with their widgets. The panels themselves belong to
// the store and are not freed here.
void TControlPanelsHost::FreeProfilePages()
{
    mainPanel_ = nullptr;
    std::vector<Page> pages;
    // The member list is empty before the first tab is removed. Removal can change the current
    // tab, and a lookup through PagePanel must then find no page that is half gone.
    pages.swap(profilePages_);
    for (Page& p : pages) {
        // The pointer is dropped first, so a repaint during the removal draws nothing from the old
        // panel.
        if (p.panel) p.panel->DropPanel();
        if (!p.page) continue;
        if (pages_) {
            const int i = pages_->indexOf(p.page);
            if (i >= 0) pages_->removeTab(i);
        }
        delete p.page.data();
    }
    panelElements_.clear();
}

// Takes the panels down without activating another profile. With no component left the fitted
// width is 0, so FitMainArea hides the panel's area.
void TControlPanelsHost::ReleasePanels()
{
    DeletePanelComponents();
    FreeProfilePages();
    FitMainArea();
}

// Loads one panel's components into the container. Loading calls registerControl for the
// components, and that fills the panel's lists, so they are cleared first: otherwise entries of an
// earlier load would stay among the new ones. popupHolder gets the context menu and may be null.
void TControlPanelsHost::ShowControlPanel(TControlPanel& panel, QWidget* container, QWidget* popupHolder)
{
    panel.PanelList.clear();
    panel.VariableList.clear();
    panel.SliderList.clear();
    panel.CheckBoxList.clear();
    panel.LabelList.clear();

    // One set of callbacks is shared by the panel's components. It captures this host and the
    // panel by address, so both must outlive the components.
    auto h = std::make_shared<ControlPanelHandlers>();
    h->buttonPress = [this](TControlPanelButton& b) { OnPanelButtonClick(b); };
    h->sliderWrite = [this](TControlPanelSlider& s) { OnPanelSliderChanged(s); };
    h->valueEdit = [this](TControlPanelVariable& v) { OnPanelVariableClick(v); };
    h->checkBoxClick = [this](TControlPanelCheckBox& c) { OnPanelCheckBoxClick(c); };
    h->registerControl = [this, &panel](QWidget* control) { return BindPanelControl(panel, control); };
    // The components get a dictionary only if the node number is valid and its record is ready;
    // otherwise they are loaded with a null one.
    h->dictionary = IsNodeNumber(node_) && CO_OD[static_cast<size_t>(node_)].ready == 1 ? &CO_OD[static_cast<size_t>(node_)]
                                                                                        : nullptr;
    h->textLanguage = hooks_.textMode ? hooks_.textMode() : 0;
    LoadControlPanelComponents(container, panel.Xml, h);

    // The container's menu: one item that opens the designer on this panel.
    if (popupHolder) {
        // The main panel's holder stays the same widget through successive applies, so without
        // this removal each apply would add one more item to its menu. The loop walks a copy of
        // the action list, which makes removing inside it possible.
        for (QAction* old : popupHolder->actions())
            if (old->objectName() == "miEditPanel") {
                popupHolder->removeAction(old);
                old->deleteLater();
            }
        if (hooks_.editPanel) {
            auto* edit = new QAction(TranslateText("Редактировать панель"), popupHolder);
            edit->setObjectName("miEditPanel");
            // Used as a bare address until it is found among the shown panels. Only then is it
            // dereferenced, as the panel may have been freed since the menu was built.
            TControlPanel* target = &panel;
            QObject::connect(edit, &QAction::triggered, this, [this, target] {
                // After the menu's own event: the edit ends with an apply that frees this item.
                QTimer::singleShot(0, this, [this, target] {
                    // Only a panel still shown is edited (an apply in between frees the old ones).
                    if (target == mainPanel_ || std::any_of(profilePages_.begin(), profilePages_.end(), [&](const Page& p) {
                            return p.panel && p.panel->Panel() == target;
                        }))
                        hooks_.editPanel(*target);
                });
            });
            popupHolder->addAction(edit);
            popupHolder->setContextMenuPolicy(Qt::ActionsContextMenu);
        }
    }
}

// Decides how one loaded component starts: visible, enabled, marked as missing its object, and
// entered in the list that refreshes walk. The component's kind selects the cast, so Kind must
// agree with the real class. The result tells the caller whether the component was bound.
bool TControlPanelsHost::BindPanelControl(TControlPanel& panel, QWidget* control)
{
    IControlPanelComponent* component = GetControlPanelComponent(control);
    PanelBindInput in;
    in.tag = component ? component->Kind() : 0;
    switch (in.tag) {
    case TAG_BUTTON: {
        const ButtonAttrs a = static_cast<TControlPanelButton*>(control)->Attributes();
        in.index = a.index, in.subindex = a.subindex, in.buttonType = a.type, in.caption = a.caption;
        break;
    }
    case TAG_VARIABLE: {
        const VariableAttrs a = static_cast<TControlPanelVariable*>(control)->Attributes();
        in.index = a.index, in.subindex = a.subindex, in.editable = a.editable, in.caption = a.caption;
        break;
    }
    case TAG_SLIDER: {
        const SliderAttrs a = static_cast<TControlPanelSlider*>(control)->Attributes();
        in.index = a.index, in.subindex = a.subindex, in.caption = a.caption;
        break;
    }
    case TAG_CHECKBOX: {
        const CheckBoxAttrs a = static_cast<TControlPanelCheckBox*>(control)->Attributes();
        in.index = a.index, in.subindex = a.subindex, in.editable = a.editable, in.caption = a.caption;
        break;
    }
    case TAG_LABEL: {
        const LabelAttrs a = static_cast<TControlPanelLabel*>(control)->Attributes();
        in.index = a.index, in.subindex = a.subindex, in.caption = a.caption;
        break;
    }
    default: break;
    }
    // Panels and group boxes are not looked up here, since their index was not copied into the
    // input. The object of a panel's rule is looked up at each refresh instead.
    const TOdElement* e = in.tag != TAG_PANEL && in.tag != TAG_GROUPBOX ? Element(in.index, in.subindex) : nullptr;
    const PanelBinding b = BindPanelComponent(in, e, CurrentAccess.Level);
    if (b.unknownKind) {
        LogLine(2, "TControlPanelsHost::BindPanelControl: Unknown type of control");
        return false;
    }
    // These two lines only switch off. A component already hidden or disabled by its loading is
    // not turned on again.
    if (!b.visible) control->setVisible(false);
    if (!b.enabled) control->setEnabled(false);
    if (b.missing) {
        // The address is shown in hexadecimal: index 8192 with subindex 1 reads 2000.01.
        control->setToolTip(QString::fromStdString(
            FormatTranslated("Объект %04X.%02X не найден", static_cast<unsigned>(in.index), static_cast<unsigned>(in.subindex))));
        ReportError(MissingObjectJournalText(in), true);
    }
    // Being listed is separate from being bound. A component left out of the lists is neither
    // refreshed nor has its object collected for reading.
    if (b.listed) {
        switch (in.tag) {
        case TAG_PANEL: panel.PanelList.emplace_back(static_cast<TControlPanelPanel*>(control)); break;
        case TAG_VARIABLE: panel.VariableList.emplace_back(static_cast<TControlPanelVariable*>(control)); break;
        case TAG_SLIDER: panel.SliderList.emplace_back(static_cast<TControlPanelSlider*>(control)); break;
        case TAG_CHECKBOX: panel.CheckBoxList.emplace_back(static_cast<TControlPanelCheckBox*>(control)); break;
        case TAG_LABEL: panel.LabelList.emplace_back(static_cast<TControlPanelLabel*>(control)); break;
        default: break;
        }
    }
    return b.bound;
}

// Sizes the main area to the farthest right and bottom edges of its components, measured from its
// origin. With one at x 100, width 80, and another at x 150, width 60, the right edge is 210 and
// the wanted width is 210 plus the margin.
void TControlPanelsHost::FitMainArea()
{
    QWidget* area = ComponentsArea();
    int right = 0, bottom = 0;
    if (area)
        for (IControlPanelComponent* c : ContainerComponents(area)) {
            const QRect g = c->GetControl()->geometry();
            right = std::max(right, g.x() + g.width());
            bottom = std::max(bottom, g.y() + g.height());
        }
    if (area) area->resize(std::max(right, 0), std::max(bottom, 0));
    areaWidth_ = 0;
    if (right > 0) {
        areaWidth_ = right + kAreaMargin;
        // Components taller than the view bring up a vertical scroll bar, and its width is added
        // so that it does not cover the right edge and force a horizontal one too.
        if (scrollBox_ && bottom > scrollBox_->maximumViewportSize().height())
            areaWidth_ += scrollBox_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scrollBox_);
    }
    if (!panelControl_) return;
    // A panel with no extent gives width 0, and its whole area is hidden rather than shown empty.
    panelControl_->setVisible(areaWidth_ > 0);
    areaPending_ = true;
    ApplyAreaWidth();
}

// Gives the panel its wanted width and shares the rest equally among the other panes. With sizes
// 300, 500 and 200, the panel first and 240 wanted, the others get (1000 - 240) / 2 = 380 each.
// The request is cleared once applied, so later resizes do not undo a width the user has dragged.
void TControlPanelsHost::ApplyAreaWidth()
{
    if (!areaPending_ || !panelControl_) return;
    if (areaWidth_ <= 0 || !splitter_) {
        areaPending_ = false;
        return;
    }
    // A splitter not laid out yet would share the width out in proportion: it waits for its size.
    if (!splitter_->isVisible() || splitter_->width() <= 0) return;
    const int index = splitter_->indexOf(panelControl_);
    QList<int> sizes = splitter_->sizes();
    if (index < 0 || index >= sizes.size()) return;
    int total = 0;
    for (int s : sizes) total += s;
    // At least 1, so a splitter with a single pane does not divide by zero.
    const int others = std::max(1, static_cast<int>(sizes.size()) - 1);
    // When the panel wants more than the total, the others are given 0 instead of a negative size.
    for (int i = 0; i < sizes.size(); ++i) sizes[i] = i == index ? areaWidth_ : std::max(0, (total - areaWidth_) / others);
    splitter_->setSizes(sizes);
    areaPending_ = false;
}

// Only listens: the event goes on to the base class and is not consumed.
bool TControlPanelsHost::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == splitter_ && (event->type() == QEvent::Show || event->type() == QEvent::Resize)) ApplyAreaWidth();
    return QObject::eventFilter(watched, event);
}

// Finds an object in the current node's dictionary without refreshing its value. Null means no
// valid node, a record that is not ready, or no such object. absIndex is left untouched in the
// first two cases and receives the negative search result in the last, so callers start it at -1.
TOdElement* TControlPanelsHost::Element(int32_t index, int32_t subindex, int32_t* absIndex) const
{
    const int node = CurrentNode.load();
    if (!IsNodeNumber(node)) return nullptr;
    TNodeRecord& record = CO_OD[static_cast<size_t>(node)];
    if (record.ready != 1) return nullptr;
    const int32_t a = FindOdElement(index, subindex, record);
    if (absIndex) *absIndex = a;
    return a >= 0 ? record.ElementAt(a) : nullptr;
}

// As Element, but the value is brought up to date first, and absIndex is written only when the
// object is found.
TOdElement* TControlPanelsHost::UpdatedElement(int32_t index, int32_t subindex, int32_t* absIndex)
{
    int32_t a = -1;
    if (!Element(index, subindex, &a)) return nullptr;
    if (absIndex) *absIndex = a;
    return UpdatedElementAt(a);
}

// Takes the position found earlier, so a held click needs no new search. The position has meaning
// only for the node it was found on: callers must make sure that node is still the current one.
TOdElement* TControlPanelsHost::UpdatedElementAt(int32_t absIndex)
{
    const int node = CurrentNode.load();
    if (!IsNodeNumber(node) || CO_OD[static_cast<size_t>(node)].ready != 1) return nullptr;
    TNodeRecord& record = CO_OD[static_cast<size_t>(node)];
    TOdElement* e = record.ElementAt(absIndex);
    if (!e) return nullptr;
    // Without an entry the element is still returned, with the value it already had.
    if (const AbsIndexEntry* where = record.AbsEntry(absIndex))
        CO_UPDATE_ELEMENT(static_cast<uint8_t>(node), where->slot, where->position, hooks_.textMode ? hooks_.textMode() : 0);
    return e;
}

// Gathers the objects a panel needs read. Those of the main panel go to the node's program request
// list, those of a tab to panelElements_, which follows the shown tab. Objects absent from the
// dictionary are skipped, as are panels without a rule and labels without an object.
void TControlPanelsHost::CollectPanelElements(TControlPanel& panel)
{
    const bool main = &panel == mainPanel_;
    const int node = CurrentNode.load();
    auto add = [&](int32_t index, int32_t subindex) {
        int32_t a = -1;
        if (!Element(index, subindex, &a)) return;
        if (main)
            MUF_ADD_ELEMENT_PROG_REQUEST_LIST(static_cast<uint8_t>(node), a);
        else
            panelElements_.push_back(a);
    };
    for (const auto& p : panel.PanelList)
        if (p) {
            const PanelAttrs a = p->Attributes();
            if (PanelRuleBound(a)) add(a.index, a.subindex);
        }
    for (const auto& v : panel.VariableList)
        if (v) {
            const VariableAttrs a = v->Attributes();
            add(a.index, a.subindex);
        }
    for (const auto& s : panel.SliderList)
        if (s) {
            const SliderAttrs a = s->Attributes();
            add(a.index, a.subindex);
        }
    for (const auto& c : panel.CheckBoxList)
        if (c) {
            const CheckBoxAttrs a = c->Attributes();
            add(a.index, a.subindex);
        }
    for (const auto& l : panel.LabelList)
        if (l) {
            const LabelAttrs a = l->Attributes();
            if (a.Bound()) add(a.index, a.subindex);
        }
}

// Keeps panelElements_ to the objects of the current tab; a tab without a panel leaves it empty.
// The main panel's objects are in the other list and are not affected.
void TControlPanelsHost::ShownPageChanged()
{
    panelElements_.clear();
    if (!pages_) return;
    if (TControlPanel* panel = PagePanel(pages_->currentIndex())) CollectPanelElements(*panel);
}

void TControlPanelsHost::RefreshShownPanels()
{
    if (applying_) return;
    // Held clicks go first: one that is written starts the hold-off again, so the refresh below
    // does not put its box back to the old bit.
    WriteHeldCheckBoxClicks(true);
    if (mainPanel_) RefreshControlPanel(*mainPanel_);
    for (const Page& p : profilePages_)
        if (p.panel && p.panel->Panel()) RefreshControlPanel(*p.panel->Panel());
}

// Carries the dictionary's values into one panel. A component whose object is not found is passed
// over and keeps what it last showed.
void TControlPanelsHost::RefreshControlPanel(TControlPanel& panel)
{
    for (const auto& p : panel.PanelList) {
        if (!p) continue;
        const PanelAttrs a = p->Attributes();
        if (!PanelRuleBound(a)) continue;
        const TOdElement* e = UpdatedElement(a.index, a.subindex);
        if (!e) continue;
        const PanelActivation act = PanelActivationOf(a, e->value, e->valueText.str());
        // A rule either hides the panel or disables it. Only a disabled panel shows a hint,
        // because a hidden one has nowhere to show it.
        if (a.visibilityLogic) {
            p->setVisible(act.active);
            p->SetHintShown(false);
        } else {
            p->setEnabled(act.active);
            if (act.active) {
                // The hint's text is made when the panel becomes inactive and is kept while the
                // hint is shown, not rebuilt at each refresh.
                p->SetHintShown(false);
            } else if (!p->IsHintShown()) {
                if (act.mode == ActivationMode::None) {
                    p->SetHintShown(false);
                } else {
                    p->SetHintText(QString::fromStdString(PanelHintText(a, act.mode, *e)));
                    p->SetHintShown(true);
                }
            }
        }
    }
    const int node = CurrentNode.load();
    const int language = hooks_.textMode ? hooks_.textMode() : 0;
    for (const auto& v : panel.VariableList) {
        if (!v) continue;
        const VariableAttrs a = v->Attributes();
        int32_t abs = -1;
        const TOdElement* e = UpdatedElement(a.index, a.subindex, &abs);
        if (!e) continue;
        // The enumeration text is passed as a callable, so the text base need be searched only if
        // VariableValue asks for it.
        const VariableShown shown = VariableValue(a, *e, [&] {
            const AbsIndexEntry* where = CO_OD[static_cast<size_t>(node)].AbsEntry(abs);
            return where ? ElementEnumValueText(static_cast<uint8_t>(node), where->slot, where->position, a.enumId, language)
                         : std::string();
        });
        v->SetValueText(QString::fromStdString(shown.text));
        if (shown.colour && a.coloring) v->SetValueColor(VariableThresholdColor(a, shown.number));
    }
    for (const auto& s : panel.SliderList) {
        // A slider the user is holding is left alone, or the old device value would pull it back
        // under the hand.
        if (!s || s->IsSliderFocused()) continue;
        const SliderAttrs a = s->Attributes();
        if (const TOdElement* e = UpdatedElement(a.index, a.subindex)) s->SetValue(e->realValue);
    }
    for (const auto& c : panel.CheckBoxList) {
        if (!c) continue;
        const CheckBoxAttrs a = c->Attributes();
        if (!Element(a.index, a.subindex)) continue;
        // One count is shared by the check boxes of all panels, and each one with an object takes
        // 1 from it. A count of 6 with three such boxes therefore lasts two refreshes. Until it
        // reaches 0 the boxes keep the state the user gave them.
        if (CheckBoxHoldOff != 0) {
            --CheckBoxHoldOff;
            continue;
        }
        if (const TOdElement* e = UpdatedElement(a.index, a.subindex)) c->SetCheckedByRefresh(CheckBoxBit(e->value, a.bitNum));
    }
    for (const auto& l : panel.LabelList) {
        if (!l) continue;
        const LabelAttrs a = l->Attributes();
        if (!a.Bound()) continue;
        if (const TOdElement* e = UpdatedElement(a.index, a.subindex)) l->SetCaption(QString::fromStdString(ValueWithUnits(*e)));
    }
}

// ---- the components' actions ----

void TControlPanelsHost::OnPanelButtonClick(TControlPanelButton& button)
{
    const ButtonAttrs a = button.Attributes();
    const int node = CurrentNode.load();
    if (a.type == 0) {
        int32_t abs = -1;
        if (!Element(a.index, a.subindex, &abs)) return;
        const AbsIndexEntry* where = CO_OD[static_cast<size_t>(node)].AbsEntry(abs);
        if (!where) return;
        LogLineF(4, "TControlPanelsHost::OnPanelButtonClick: %04X.%02X <- %s", static_cast<unsigned>(a.index),
                 static_cast<unsigned>(a.subindex), a.value.c_str());
        double number = 0.0;
        // The number only proves that the text is one. What is written is the text itself.
        if (!StrToFloatAnySep(a.value, number)) {
            // A profile may carry anything: a value that is no number writes nothing, and says so.
            ReportError(FormatTranslated("Кнопка '%s': значение '%s' не является числом, запись не отправлена",
                                         a.caption.c_str(), a.value.c_str()),
                        true);
            return;
        }
        // The value goes to the device pressed only (the node may restart as another meanwhile).
        WriteElementText(static_cast<uint8_t>(node), where->slot, where->position, a.value, a.caption);
        return;
    }
    if (a.type != 1) return;
    // A relative name is taken from the program's folder, whatever the working folder is.
    std::error_code ec;
    const fs::path file = a.settingsFile.empty() ? fs::path() : AppPath(a.settingsFile);
    // With the error code passed in, a path that cannot be examined counts as no file instead of
    // throwing.
    if (a.settingsFile.empty() || !fs::is_regular_file(file, ec)) {
        MessageBox(TranslateText("Не могу найти файл ") + QString::fromStdString(a.settingsFile), TranslateText("Ошибка"),
                   MsgButtons::Ok, MsgIcon::Error, button.window());
        return;
    }
    // The load window runs the event loop (and so the ticks): an apply meanwhile would free this
    // button under its own click.
    BeginEdit();
    if (FormParamLoad) FormParamLoad->LoadCompareUpload(PathText(file));
    EndEdit();
}

// Writes the slider's position as text, by the same route as a button's value. Limits that allow
// no writing, or an absent object, end it silently.
void TControlPanelsHost::OnPanelSliderChanged(TControlPanelSlider& slider)
{
    if (!SliderWritable(slider.Limits())) return;
    const SliderAttrs a = slider.Attributes();
    int32_t abs = -1;
    if (!Element(a.index, a.subindex, &abs)) return;
    const int node = CurrentNode.load();
    const AbsIndexEntry* where = CO_OD[static_cast<size_t>(node)].AbsEntry(abs);
    if (!where) return;
    WriteElementText(static_cast<uint8_t>(node), where->slot, where->position, FloatToStr(slider.GetValue()), a.caption);
}

void TControlPanelsHost::OnPanelVariableClick(TControlPanelVariable& field)
{
    const VariableAttrs a = field.Attributes();
    if (!a.editable) return;
    int32_t abs = -1;
    // The value is refreshed before an editor opens, so editing starts from the driver's latest
    // copy.
    const TOdElement* e = UpdatedElement(a.index, a.subindex, &abs);
    if (!e) return;
    if (a.isDateTime) {
        if (hooks_.editDateTime) hooks_.editDateTime(abs, static_cast<uint32_t>(e->value));
        return;
    }
    if (hooks_.editValue) hooks_.editValue(field, abs);
}

void TControlPanelsHost::OnPanelCheckBoxClick(TControlPanelCheckBox& box)
{
    // A refresh also changes the box, and without this test that change would be written back to
    // the device as if the user had clicked.
    if (box.Refreshing()) return;
    const CheckBoxAttrs a = box.Attributes();
    if (!a.editable) return;
    int32_t abs = -1;
    TOdElement* e = Element(a.index, a.subindex, &abs);
    if (!e) return;
    const int node = CurrentNode.load();
    // The node and the hold on its device are taken now, at the moment of the click, so a click
    // that has to wait can later be checked against the device it was meant for.
    const PanelWriteMemory::HeldClick click{node, abs, a.bitNum, box.isChecked(), a.caption, DeviceHold::Of(node)};
    // The value the bit is set in is not the drive's since its restart (or the drive is not known
    // yet to be the device it was): read first.
    if (!CheckBoxWritable(node, *e)) {
        LogLineF(4, "TControlPanelsHost::OnPanelCheckBoxClick: %04X.%02X not read since the drive restarted, or the drive not identified again; the click waits",
                 static_cast<unsigned>(a.index), static_cast<unsigned>(a.subindex));
        // Started for a waiting click too, or the next refresh would turn the box back before the
        // write is made.
        CheckBoxHoldOff = kCheckBoxHoldOff;
        writes_.Hold(click);
        return;
    }
    WriteCheckBox(click, *e);
}

// Changes one bit by writing the whole value, so the other bits must come from a base that is
// right for the drive's present life. The base is asked of writes_ because an earlier write may
// still be on its way and not yet be seen in the element.
void TControlPanelsHost::WriteCheckBox(const PanelWriteMemory::HeldClick& click, TOdElement& e)
{
    DriveLife::Restarts restarts;
    const bool counted = DriveLife::DriverRestarts(static_cast<uint8_t>(click.node), restarts);
    const uint32_t life = restarts.Total();
    const uint32_t base = writes_.Base(click.node, e, life);
    const uint32_t written = static_cast<uint32_t>(CheckBoxWrittenValue(static_cast<int32_t>(base), click.bitNum, click.checked));
    if (!RawFitsElement(e.type, written)) {
        // A bit beyond the element's width would be cut off on the way: nothing is written.
        ReportError(ElementDisplayName(&e, true) + ": " +
                        FormatTranslated("бит %d флажка '%s' не помещается в тип параметра, запись не отправлена",
                                         static_cast<int>(click.bitNum & 31), click.caption.c_str()),
                    true);
        return;
    }
    CheckBoxHoldOff = kCheckBoxHoldOff;
    // The value is built on what the drive holds in this life: it goes to no other.
    if (CO_WRITE_ELEMENT(static_cast<uint8_t>(click.node), click.absIndex, static_cast<int32_t>(written),
                         counted ? std::optional<uint32_t>(life) : std::nullopt)) {
        // Only a write that was accepted is marked pending and remembered, so a refused one cannot
        // become the base of the next click.
        e.flags |= OD_FLAG_WRITE_PENDING;
        writes_.Queued(click.node, click.absIndex, written, life);
    }
}

// For times when values cannot be refreshed: clicks whose device or node has gone are dropped and
// reported, and the rest go on waiting.
void TControlPanelsHost::HeldClicksStep()
{
    if (!applying_) WriteHeldCheckBoxClicks(false);
}

// Settles the held clicks in the order they were made. A click is dropped if its device is lost,
// another node is current, its object is absent or its read failed; it waits while the read or the
// identification is still to come; otherwise it is written. With mayWrite false only the first two
// checks are made.
void TControlPanelsHost::WriteHeldCheckBoxClicks(bool mayWrite)
{
    std::vector<PanelWriteMemory::HeldClick>& held = writes_.Held();
    // The iterator moves by erase when a click leaves the list and by increment when it waits, so
    // none is skipped.
    for (auto it = held.begin(); it != held.end();) {
        // A copy, because the entry is erased before its caption is reported or its bit is
        // written.
        const PanelWriteMemory::HeldClick click = *it;
        // The device clicked has gone (off the network, restarted as another): nothing of the click
        // goes to the node's device now.
        if (const std::string lost = PanelWriteMemory::LostText(click); !lost.empty()) {
            it = held.erase(it);
            ReportError(lost, true);
            continue;
        }
        // Another node's tab was chosen: the click's object is read no more, the click cannot wait
        // for its read.
        if (click.node != CurrentNode.load()) {
            it = held.erase(it);
            LogLineF(3, "TControlPanelsHost: a held click on node %d is dropped: another node's tab was chosen", click.node);
            ReportError("'" + click.caption + "': " + TranslateText("Выбрана вкладка другого узла.").toStdString(), true);
            continue;
        }
        if (!mayWrite) {
            ++it;  // the node's dictionary is not ready now, or the node is not present: the click waits
            continue;
        }
        // The element as the driver's copy has it now: a read that failed shows before the next is sent.
        TOdElement* e = UpdatedElementAt(click.absIndex);
        if (!e) {
            it = held.erase(it);
            ReportError("'" + click.caption + "': " +
                            TranslateText("флажок не записан: параметра нет в словаре устройства").toStdString(),
                        true);
            continue;
        }
        // A reread that was asked for and ended in an error will not make the value usable, so the
        // click is given up instead of waiting on.
        const bool readFailed = e->valueLife == OD_VALUE_REREAD_ASKED && e->requestStatus == OD_REQUEST_ERROR;
        if (!readFailed && !CheckBoxWritable(click.node, *e)) {
            ++it;  // the read of the new life, or the drive's identification, is still to come
            continue;
        }
        // Removed before the write is tried, so a click is sent at most once, whatever the
        // outcome.
        it = held.erase(it);
        if (readFailed) {
            ReportError(ElementDisplayName(e, true) + ": " +
                            FormatTranslated("флажок '%s' не записан: значение не прочитано после перезапуска устройства",
                                             click.caption.c_str()),
                        true);
            continue;
        }
        WriteCheckBox(click, *e);
    }
}
