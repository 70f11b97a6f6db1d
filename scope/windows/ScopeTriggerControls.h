// The oscilloscope page's controls of the device trigger: the settings button, whose caption names
// the source, the check box that arms and disarms the drive's trigger, and the 20 ms timer that
// steps the trigger's exchanges with the drive and blinks the button once it fired. Shown only for
// a node whose dictionary holds the active profile's trigger object.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>

class QCheckBox;
class QPushButton;
class QTimer;
class QWidget;
class TScopePage;
struct TNodeRecord;

class TScopeTriggerControls : public QObject {
    Q_OBJECT
public:
    // The controls are found by their names below `page` (TabSheet4); the page owns this.
    TScopeTriggerControls(TScopePage& scopePage, QWidget* page);

    // The trigger object of the active profile, 0 when there is none.
    static int TriggerObjectIndex();
    // Whether the node's dictionary has an element of that index (any subindex).
    static bool HasTriggerObject(const TNodeRecord& record, int triggerIndex);
    // A caption longer than the button takes ends in "...".
    static QString FitCaption(const QString& caption);

    // The caption of the settings button and the check box from the trigger.
    void UpdateTriggerLabel();
    // Shows or hides the settings button and the check box.
    void ShowControls(bool shown);

    void btnEditTriggerClick();
    void cbActivateTriggerClick();
    void ScopeTriggerTimerTimer();
    // The node's element becomes the trigger's source (switched off until the user chooses a mode).
    void SetAsTrigger(int node, int32_t absIndex);

    QTimer* ScopeTriggerTimer = nullptr;
    int TriggerBlinkCount = 0;

private:
    void SetBold(bool bold);

    TScopePage& scopePage_;
    QPushButton* btnEditTrigger_;
    QCheckBox* cbActivateTrigger_;
};
