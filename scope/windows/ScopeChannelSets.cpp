// The oscilloscope page's channel sets (four save and four load buttons over "QuickOsSave.xml") and
// the capture dump written after a complete download of the drive's recording buffer.
#include "scope/windows/ScopePage.h"

#include "canopen/DeviceList.h"
#include "canopen/ErrorReporter.h"
#include "canopen/NodeOd.h"
#include "canopen/RequestLayer.h"
#include "common/DateTime.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/Paths.h"
#include "common/UnitSettings.h"
#include "scope/CaptureDump.h"
#include "scope/ChannelSets.h"
#include "scope/ScopeChannels.h"
#include "scope/ScopeTrigger.h"
#include "scope/ScopeWindow.h"
#include "scope/windows/ScopeTriggerControls.h"

#include <QComboBox>
#include <QLineEdit>
#include <QToolButton>

namespace {

// Null when the page has no such button; callers test for that, so a page may offer fewer sets.
QToolButton* SetButton(QObject* page, bool save, int n)
{
    return page->findChild<QToolButton*>(QString(save ? "SpeedButtonSaveChannels%1" : "SpeedButtonLoadChannels%1").arg(n));
}

void SetBold(QToolButton* button, bool bold)
{
    if (!button) return;
    QFont font = button->font();
    font.setBold(bold);
    button->setFont(font);
}

// The values are matched by position, so their order must follow the field order of
// ChannelSetTrigger.
ChannelSetTrigger TriggerSettings(const TScopeTrigger& t)
{
    return {t.sourceType, t.channel, t.index, t.subIndex, t.mode, t.minimum, t.maximum, t.prehistory};
}

}  // namespace

void TScopePage::ConnectChannelSetButtons()
{
    for (int n = 1; n <= kChannelSets; ++n) {
        for (const bool save : {true, false}) {
            QToolButton* button = SetButton(page_, save, n);
            if (!button) continue;
            // The sign carries the direction: 3 saves set 3 and -3 loads it. The tag is captured
            // by value, since the loop variable is gone when the button is clicked.
            const int tag = save ? n : -n;
            button->setProperty("Tag", tag);
            connect(button, &QToolButton::clicked, this, [this, tag] { SaveLoadChannelsClick(tag); });
        }
    }
}

void TScopePage::SaveLoadChannelsClick(int tag)
{
    if (tag == 0 || tag < -kChannelSets || tag > kChannelSets) return;
    const bool save = tag > 0;
    // Only the buttons of the same direction lose their bold face, so the last set saved and the
    // last set loaded stay marked side by side.
    for (int n = 1; n <= kChannelSets; ++n) SetBold(SetButton(page_, save, n), false);
    if (save) {
        SaveQuickOsProfile(tag);
    } else {
        // A set's colours are the channels' own: the light scheme would show their complements.
        ProgramSettings.InvertOscWindow = false;
        // Must follow the change of the setting, because the colours it applies are read from
        // there. It must also precede the load, as color_event_change complements colours while
        // the scheme is inverted.
        SetInvertOsc(false);
        LoadQuickOsProfile(-tag);
    }
    SetBold(SetButton(page_, save, save ? tag : -tag), true);
}

void TScopePage::SaveQuickOsProfile(int n)
{
    if (!scope_ || n < 1 || n > kChannelSets) return;
    ChannelSet set;
    // Ends up as the node of the last listed channel and stays -1 with no channels, in which case
    // the set is saved with an empty hint.
    int hintNode = -1;
    std::string names;
    // The grid lists the channels in slot order.
    for (int slot : scope_->Listed()) {
        const SosSlot& s = scope_->Slot(slot);
        ChannelSetItem item;
        item.slot = slot;
        item.visible = s.visible;
        item.absIndex = s.id.absIndex;
        // An element that cannot be found leaves index and subindex at their defaults, and the set
        // then has only the absolute index to go by.
        const TOdElement* e = IsNodeNumber(s.id.node) ? CO_OD[size_t(s.id.node)].ElementAt(s.id.absIndex) : nullptr;
        if (e) {
            item.coIndex = e->index;
            item.coSubindex = e->subindex;
        }
        item.scale = ChannelNumberText(s.scale);
        item.offset = ChannelNumberText(s.offset);
        item.color = s.color;
        set.items.push_back(item);
        hintNode = s.id.node;
        names += "\n" + s.id.name;
    }
    if (hintNode >= 0) set.hint = TranslateText("Сохранено с узла #").toStdString() + std::to_string(hintNode) + names;
    // The texts are stored as they stand in the boxes, without the limits that ApplyScopeEdit puts
    // on them.
    set.scaleX = editXScale_->text().toStdString();
    set.delimiter = editDelimiter_->text().toStdString();
    set.timeUnits = cbTimeUnits_->currentIndex();
    set.trigger = TriggerSettings(ScopeTrigger);

    const fs::path file = AppPath(kChannelSetFile);
    const ChannelSetSave result = SaveChannelSet(file, n, set);
    // This can be reported even though the save succeeds: the unreadable file was set aside and a
    // new one written.
    if (!result.keptAside.empty())
        ReportError(FormatTranslated("Файл %s не удалось прочитать; он сохранён как %s", PathText(file).c_str(),
                                     PathText(result.keptAside).c_str()),
                    true);
    if (!result.saved) {
        ReportError(FormatTranslated("Не удалось сохранить профиль каналов в файл %s: %s", PathText(file).c_str(),
                                     result.error.c_str()),
                    true);
        return;
    }
    // Reached only after a successful save, so the load button's tooltip describes what the file
    // holds.
    if (QToolButton* load = SetButton(page_, false, n)) load->setToolTip(QString::fromStdString(set.hint));
}

void TScopePage::LoadQuickOsProfile(int n)
{
    if (!scope_ || n < 1 || n > kChannelSets) return;
    LoadedChannelSet set;
    std::string error;
    // The set is read and checked whole before the page changes: a missing or broken set keeps the
    // channels the user has.
    const ChannelSetRead read = ReadChannelSet(AppPath(kChannelSetFile), n, set, &error);
    if (read == ChannelSetRead::Unreadable) LogLine(3, "LoadQuickOsProfile: " + error);
    if (read == ChannelSetRead::TooManyChannels) LogLine(3, "LoadQuickOsProfile: set " + std::to_string(n) + " has more than 16 channels");
    // From here on the page is changed; each reading failure has returned before this line.
    if (read != ChannelSetRead::Loaded) return;

    for (int slot = 0; slot < kScopeSlots; ++slot) {
        const SosSlot& s = scope_->Slot(slot);
        if (!s.inUse) continue;
        // Node and index are copied because the slot behind the reference may already be emptied
        // when the monitor list drops the element.
        const int node = s.id.node;
        const int32_t abs = s.id.absIndex;
        if (IsNodeNumber(node)) MUF_DELETE_ELEMENT_MONITOR_REQUEST_LIST(static_cast<uint8_t>(node), abs);
        // A channel whose element was not on the monitor list closes all the same.
        if (scope_->Slot(slot).inUse) ScopeRemoveChannel(node, abs);
    }

    // The set goes to the node that is current now, whichever node it was saved from. With no
    // valid node the old channels are closed and none are added, but the timing and trigger are
    // still loaded.
    const int node = CurrentNode.load();
    if (IsNodeNumber(node)) {
        const TNodeRecord& record = CO_OD[size_t(node)];
        for (const LoadedChannel& c : set.channels) {
            int32_t abs = c.absIndex;
            // Index and subindex find the element even when the dictionary was numbered anew.
            if (c.coIndex >= 0 && c.coSubindex >= 0) abs = FindOdElement(c.coIndex, c.coSubindex, record);
            if (!c.enabled || abs < 0 || abs >= record.num_items) continue;
            // The first of two channels on one slot or of one element wins.
            if (scope_->Slot(c.slot).inUse || SlotOfElement(node, abs) >= 0) continue;
            ScopeAddChannel(node, abs, c.slot, c.visible);
            // ScopeAddChannel may refuse, for example when the node's channel limit is reached.
            // Such a channel is neither monitored nor given a look.
            if (!scope_->Slot(c.slot).inUse) continue;
            MUF_ADD_ELEMENT_MONITOR_REQUEST_LIST(static_cast<uint8_t>(node), abs);
            // These replace the scale, offset and colour that ScopeAddChannel has just given the
            // new channel.
            scale_event_change(c.slot, static_cast<float>(c.scale));
            offset_event_change(c.slot, static_cast<float>(c.offset));
            color_event_change(c.slot, c.color);
        }
    }
    ScopeWin().MonitorListChanged();

    // This only writes the text of the box, with its signals blocked, so the engine needs the call
    // after it to take the same value.
    Xscale_event_change(set.msPerDiv);
    scope_->SetTimeScale(set.msPerDiv);
    editDelimiter_->setText(QString::number(set.divider));
    if (set.timeUnits < cbTimeUnits_->count()) cbTimeUnits_->setCurrentIndex(set.timeUnits);
    scope_->timeUnitItem = std::max(0, cbTimeUnits_->currentIndex());

    // The reset comes first so that nothing of the earlier trigger's state survives; only settings
    // are copied after it, and the loaded trigger is not armed here.
    ScopeTrigger.Reset();
    const ChannelSetTrigger& t = set.trigger;
    ScopeTrigger.sourceType = t.sourceType;
    ScopeTrigger.channel = t.channel;
    ScopeTrigger.index = static_cast<uint16_t>(t.index);
    ScopeTrigger.subIndex = static_cast<uint16_t>(t.subIndex);
    ScopeTrigger.mode = static_cast<int8_t>(t.mode);
    ScopeTrigger.minimum = t.minimum;
    ScopeTrigger.maximum = t.maximum;
    ScopeTrigger.prehistory = t.prehistory;
    RebuildGrid();
    panelScopeVarsResize();
    triggerControls_->UpdateTriggerLabel();
}

void TScopePage::LoadQuickOsHints()
{
    // The hints are indexed from 0 and the buttons from 1. A set without a hint leaves its
    // button's tooltip as it is.
    const auto hints = ReadChannelSetHints(AppPath(kChannelSetFile));
    for (int n = 1; n <= kChannelSets; ++n)
        if (QToolButton* load = SetButton(page_, false, n); load && hints[size_t(n - 1)])
            load->setToolTip(QString::fromStdString(*hints[size_t(n - 1)]));
}

fs::path TScopePage::SaveOscBDump()
{
    // An empty path tells the caller that no dump was written.
    if (!scope_) return {};
    if (scope_->Kind() == 'B' && !scope_->captureComplete) {
        LogLine(2, "SaveOscBDump: the last download of the recording did not complete; no dump written");
        return {};
    }
    CaptureDumpInfo info;
    info.deviceName = ScopeWin().DeviceName();
    info.node = CurrentNode.load();
    // A buffer capture carries the time it was recorded; continuous data is stamped with the
    // moment of saving.
    info.captureTime = scope_->Kind() == 'B' ? scope_->captureTime : Now();
    info.panel = ScopeWin().PanelSnapshot();
    return WriteCaptureDump(*scope_, info, Now());
}
