// The adapter and driver parameters: "settings\coDrvParams.xml" keeps, per adapter, a set of current
// values and a set of defaults, and the adapter used last; the dialog TFormConnectParametrs edits
// them. The connection step reads the current adapter and its values from here.
#pragma once

#include "CAN_OPEN_DLL.h"
#include "common/xmlParser.h"

#include <QDialog>
#include <functional>
#include <string>

namespace Ui {
class TFormConnectParametrs;
}

class TFormConnectParametrs : public QDialog {
    Q_OBJECT

public:
    // Loads "settings\coDrvParams.xml"; a missing or damaged file is reported and the values of
    // the table serve until OK or Apply writes a new file.
    explicit TFormConnectParametrs(QWidget* parent = nullptr);
    ~TFormConnectParametrs() override;

    // The adapter used last, or the first listed adapter when the driver does not list that one.
    uint8_t ReadCurrentDevice();
    // Fills the seventeen values for the adapter in params.device from its current or default set;
    // false (with one message per change of adapter) when the file has no such adapter.
    bool ReadDeviceParams(CO_DRV_PARAMS& params, bool defaults);
    // Stores the adapter as the current one and its seventeen values as its current set, and saves
    // the file; false when the file has no such adapter or cannot be written (both reported).
    bool WriteDeviceParams(const CO_DRV_PARAMS& params);
    uint8_t SelectedAdapterId();
    void ShowDeviceParams(const CO_DRV_PARAMS& params);
    bool FormToParams(CO_DRV_PARAMS& params);

    // Run by OK and Apply after the values are stored: the connection is dropped and opened again.
    std::function<void()> onParamsApplied;

    CO_DEVICE_LIST AdapterList{};
    XMLNode ParamsDocument;  // the element `root` of the file; empty when it could not be read

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void CB_deviceChange();
    void Button_Restore_defsClick();
    void ButtonOKClick();
    void ButtonApplyClick();
    void ButtonCancelClick();

    void RefreshAdapterList();
    void ReadSelected(bool defaults);
    bool Store();
    XMLNode FindDevice(int id) const;

    Ui::TFormConnectParametrs* ui;
    int missingReported_ = -1;  // adapter whose missing set was reported last
    bool fileDamaged_ = false;  // the file exists but could not be read
};

// The one dialog, created at start-up.
extern TFormConnectParametrs* FormConnectParametrs;
