/*
 * Keeps the driver's parameters per adapter in an XML tree and moves them between that tree, a
 * CO_DRV_PARAMS structure and the dialog's controls. The constructor loads the tree once; a null
 * ParamsDocument afterwards means that the built-in defaults serve. ShowDeviceParams puts a
 * structure on display and FormToParams collects it again, while ReadDeviceParams and
 * WriteDeviceParams exchange it with the tree. OK and Apply both go through Store, which fills the
 * shared co_drv_params, writes the file and then runs the callback. The adapter list is fetched
 * from the driver again before each use, so an index into it must not be kept between calls.
 */
#include "canopen/windows/ConnectParametrsUnit.h"

#include "canopen/DriverBinding.h"
#include "canopen/DriverParams.h"
#include "common/Dialogs.h"
#include "common/Language.h"
#include "common/windows/FormTexts.h"
#include "common/Logger.h"
#include "common/Numbers.h"
#include "common/Paths.h"
#include "ui_ConnectParametrsUnit.h"

#include <QCheckBox>
#include <QLineEdit>
#include <array>

TFormConnectParametrs* FormConnectParametrs = nullptr;

namespace {

constexpr const char* kFileName = "settings\\coDrvParams.xml";

// A text that TryStrToInt rejects gives the fallback. File attributes and user edits share this
// rule, so a bad number does not stop a load or a save.
int32_t DecimalOr(const std::string& text, int32_t fallback)
{
    // Left unset because it is read only after a successful conversion.
    int32_t v;
    return TryStrToInt(text, v) ? v : fallback;
}

// The element named `name` under `parent`, appended when it is missing.
XMLNode ChildOrNew(XMLNode& parent, const char* name, int position = -1)
{
    XMLNode child = parent.findChild(name);
    return child.isNull() ? parent.newChild(name, 0, position) : child;
}

}  // namespace

TFormConnectParametrs::TFormConnectParametrs(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint), ui(new Ui::TFormConnectParametrs)
{
    // Creates the widgets, so it has to run before the connections that use their pointers.
    ui->setupUi(this);
    // QComboBox::activated is not emitted by clear, addItem or setCurrentIndex. ShowDeviceParams
    // can therefore refill the list without starting CB_deviceChange again, which would recurse
    // through ReadSelected.
    connect(ui->CB_device, &QComboBox::activated, this, [this] { CB_deviceChange(); });  // the user's choice only
    connect(ui->Button_Restore_defs, &QPushButton::clicked, this, [this] { Button_Restore_defsClick(); });
    connect(ui->ButtonOK, &QPushButton::clicked, this, [this] { ButtonOKClick(); });
    connect(ui->ButtonApply, &QPushButton::clicked, this, [this] { ButtonApplyClick(); });
    connect(ui->ButtonCancel, &QPushButton::clicked, this, [this] { ButtonCancelClick(); });

    const fs::path file = AppPath(kFileName);
    std::string reason;
    try {
        ParamsDocument = LoadXmlFile(file);
    } catch (const XMLException& e) {
        LogLineF(2, "TFormConnectParametrs: %s", e.what());
        std::error_code ec;
        // Tells a file that is there but unreadable, which WriteDeviceParams has to move aside
        // first, from one that is simply missing. The error_code form of exists does not throw; an
        // error counts as missing.
        fileDamaged_ = fs::exists(file, ec);
        if (fileDamaged_) reason = e.what();
    }
    // The file's place as the system writes it, and why a file that is there could not be read.
    if (ParamsDocument.isNull())
        ShowMessage(TranslateText("Ошибка открытия файла параметров модулей связи ") +
                        QString::fromStdString(PathText(file) + (reason.empty() ? std::string() : "\n" + reason)),
                    this);
    FormCreate();
}

// Frees only the structure of pointers. The widgets are children of the dialog and are deleted by
// QWidget.
TFormConnectParametrs::~TFormConnectParametrs() { delete ui; }

void TFormConnectParametrs::FormCreate() { TranslateForm(this); }

// The controls are refilled from co_drv_params on every show, so edits abandoned with Cancel do
// not reappear.
void TFormConnectParametrs::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TFormConnectParametrs::FormShow()
{
    // Brings the two centres together. A parent at (100, 100) of 800 x 600 has its centre at (499,
    // 399), a dialog of 400 x 300 has (199, 149), so the dialog moves to (300, 250).
    if (parentWidget()) move(parentWidget()->geometry().center() - rect().center());
    ShowDeviceParams(co_drv_params);
}

void TFormConnectParametrs::RefreshAdapterList()
{
    AdapterList = CO_DEVICE_LIST{};
    // The driver function is reached through a pointer that may be null. If it is, or if the call
    // reports failure, the list is cleared once more because the call may have filled part of it;
    // count is then 0.
    if (!dll_CO_drv_get_available_devices || !dll_CO_drv_get_available_devices(&AdapterList)) AdapterList = {};
    // The loops index entry up to count, so this limit holds for all of them: a reported 12 is
    // treated as 10.
    if (AdapterList.count > 10) AdapterList.count = 10;
}

XMLNode TFormConnectParametrs::FindDevice(int id) const
{
    // findChild continues from this position and advances it, so each call gives the next device
    // element. An element whose DeviceNum is missing or not a number counts as -1. The first match
    // wins, and no match gives a null node.
    int position = 0;
    for (XMLNode device = ParamsDocument.findChild("device", &position); !device.isNull();
         device = ParamsDocument.findChild("device", &position))
        if (DecimalOr(device.attributeText("DeviceNum"), -1) == id) return device;
    return {};
}

// With 5 stored and adapters 3 and 5 listed the result is 5; with only 3 and 4 listed it is 3. An
// empty list gives 0.
uint8_t TFormConnectParametrs::ReadCurrentDevice()
{
    RefreshAdapterList();
    int id = 0;
    if (!ParamsDocument.isNull()) id = DecimalOr(ParamsDocument.findChild("current_device").attributeText("value"), -1);
    // Without a document the first adapter serves, as for an adapter the driver does not list.
    for (int k = 0; k < AdapterList.count; ++k)
        if (AdapterList.entry[k].id == id) return static_cast<uint8_t>(id);
    return AdapterList.count ? AdapterList.entry[0].id : 0;
}

// The caller sets params.device first. The two false results differ: without a document the values
// become the table's defaults, while an adapter missing from the file leaves params as it came in.
// ReadSelected relies on the second case.
bool TFormConnectParametrs::ReadDeviceParams(CO_DRV_PARAMS& params, bool defaults)
{
    if (ParamsDocument.isNull()) {
        // No file to read: the values of the table, until OK or Apply writes one.
        for (const DriverParamKey& k : kDriverParamKeys) params.*k.field = k.defaultValue;
        return false;
    }
    const XMLNode device = FindDevice(params.device);
    if (device.isNull()) {
        // Once per change of adapter: the connection step asks again every second.
        if (missingReported_ != params.device) {
            missingReported_ = params.device;
            ShowMessage(TranslateText("Невозможно прочитать параметры модуля связи номер ") + QString::number(params.device),
                        this);
        }
        return false;
    }
    // A successful read forgets the reported adapter, so a later failure for the same one is shown
    // again.
    missingReported_ = -1;
    const XMLNode set = device.findChild(defaults ? "default_settings" : "current_settings");
    // A key that is absent or not a number takes the table's default, not the value params held
    // before.
    for (const DriverParamKey& k : kDriverParamKeys)
        params.*k.field = DecimalOr(set.findChild(k.name).attributeText("value"), k.defaultValue);
    return true;
}

// The tree is changed before it is saved. After a failed save the new values therefore stay in
// memory, and the next call writes them again.
bool TFormConnectParametrs::WriteDeviceParams(const CO_DRV_PARAMS& params)
{
    if (ParamsDocument.isNull()) {
        // A new file with this adapter, defaults and all; a damaged one is kept beside it.
        const fs::path file = AppPath(kFileName);
        std::error_code ec;
        // symlink_status looks at the entry itself, so a link whose target is gone still counts as
        // something to move aside.
        if (fileDamaged_ && fs::exists(fs::symlink_status(file, ec))) {
            // Beside the copies kept before ("x.damaged", "x.damaged1", ...), never over one; a
            // file that cannot be moved is not written over.
            const fs::path kept = MoveAside(file, [&](int n) {
                return fs::path(file.string() + (n == 0 ? std::string(".damaged") : ".damaged" + std::to_string(n)));
            });
            // An empty path means the move failed. ParamsDocument is still null on this return, so
            // the next OK or Apply tries the move again.
            if (kept.empty()) {
                LogLineF(2, "TFormConnectParametrs: the damaged %s cannot be moved aside; it is not written over",
                         PathText(file).c_str());
                ShowError(TranslateText("Не удалось сохранить файл параметров модулей связи ") + kFileName + "\n" +
                              QString::fromStdString("the damaged file " + PathText(file) +
                                                     " cannot be moved aside; it is not written over"),
                          TranslateText("Ошибка"), this);
                return false;
            }
            LogLineF(2, "TFormConnectParametrs: the damaged %s is kept as %s", PathText(file).c_str(),
                     PathText(kept).c_str());
        }
        // ParamsDocument has to be the element directly above device and current_device, because
        // FindDevice and ReadCurrentDevice search only its children.
        ParamsDocument = MakeXmlFileTop().childAt(0);
        ParamsDocument.newChild("current_device").newAttribute("value", std::to_string(params.device));
        XMLNode device = ParamsDocument.newChild("device");
        // Needed before the FindDevice call below, which finds the new element by this number.
        device.newAttribute("DeviceNum", std::to_string(params.device));
        XMLNode defaults = device.newChild("default_settings");
        for (const DriverParamKey& k : kDriverParamKeys)
            defaults.newChild(k.name).newAttribute("value", std::to_string(k.defaultValue));
    }
    XMLNode device = FindDevice(params.device);
    // An adapter that a loaded file lacks is refused, not added. Nothing in the tree has been
    // changed at this point.
    if (device.isNull()) {
        ShowMessage(TranslateText("Невозможно записать параметры модуля связи номер ") + QString::number(params.device),
                    this);
        return false;
    }
    // Every key the user edited is stored: a missing element is created rather than the value lost.
    ChildOrNew(ParamsDocument, "current_device", 0).setAttribute(std::to_string(params.device), "value", "value");
    // XMLNode acts as a handle: what is set here lands in ParamsDocument, which is saved below.
    // Only the current set is written, so the defaults stay available for restoring.
    XMLNode set = ChildOrNew(device, "current_settings");
    for (const DriverParamKey& k : kDriverParamKeys)
        ChildOrNew(set, k.name).setAttribute(std::to_string(params.*k.field), "value", "value");
    try {
        SaveXmlFile(ParamsDocument, AppPath(kFileName));
    } catch (const XMLException& e) {
        LogLineF(2, "TFormConnectParametrs: %s", e.what());
        ShowError(TranslateText("Не удалось сохранить файл параметров модулей связи ") + kFileName + "\n" +
                      QString::fromUtf8(e.what()),
                  TranslateText("Ошибка"), this);
        return false;
    }
    // The file now comes from this tree and no longer counts as damaged.
    fileDamaged_ = false;
    return true;
}

namespace {

// The name an adapter is shown by: the simulated network's in the interface language, the others'
// as the driver gives them.
QString AdapterName(const CO_DEVICE_ENTRY& entry)
{
    // SelectedAdapterId compares this text with the combo box, so both the list and the search
    // must take their names from here.
    if (entry.id == CO_ADAPTER_SIMULATED) return TranslateText("Симулированная сеть CANopen");
    return QString::fromUtf8(entry.name);
}

}  // namespace

// Matches by text and not by index, since the driver's list may have changed after the combo box
// was filled. With nothing chosen, or the chosen adapter gone, the result is 0.
uint8_t TFormConnectParametrs::SelectedAdapterId()
{
    RefreshAdapterList();
    const QString selected = ui->CB_device->currentText();
    uint8_t id = 0;
    for (int k = 0; k < AdapterList.count; ++k)
        if (selected == AdapterName(AdapterList.entry[k])) id = AdapterList.entry[k].id;
    return id;
}

namespace {

// The edits and check boxes of the seventeen values (the baud rate has its combo box).
struct ParamControls {
    // Pairs a control with a pointer to member, so one table serves both directions, display and
    // collection.
    struct Edit {
        QLineEdit* edit;
        int32_t CO_DRV_PARAMS::*field;
    };
    struct Check {
        QCheckBox* box;
        int32_t CO_DRV_PARAMS::*field;
    };
    // Thirteen edits, three check boxes and the baud rate make up the seventeen values.
    std::array<Edit, 13> edits;
    std::array<Check, 3> checks;
};

ParamControls Controls(const Ui::TFormConnectParametrs* ui)
{
    ParamControls c;
    // The array sizes must match these lists. A slot left over would hold a null control, which
    // the loops dereference.
    c.edits = {{{ui->LE_can_fifo_size, &CO_DRV_PARAMS::can_fifo_size},
                {ui->LE_node_info_repeat_limit, &CO_DRV_PARAMS::node_info_repeat_limit},
                {ui->LE_request_fifo_size, &CO_DRV_PARAMS::request_fifo_size},
                {ui->LE_request_buffer_size, &CO_DRV_PARAMS::request_buffer_size},
                {ui->LE_msg_repeat_limit, &CO_DRV_PARAMS::msg_repeat_limit},
                {ui->LE_com_r_count_max, &CO_DRV_PARAMS::com_r_count_max},
                {ui->LE_buf_time_out, &CO_DRV_PARAMS::buf_time_out},
                {ui->LE_SDO_time_out, &CO_DRV_PARAMS::SDO_time_out},
                {ui->LE_consumer_heartbeat_time, &CO_DRV_PARAMS::consumer_heartbeat_time},
                {ui->LE_EXPOS_time_out, &CO_DRV_PARAMS::EXPOS_time_out},
                {ui->leditChComNum, &CO_DRV_PARAMS::ChComNum},
                {ui->LE_zero_traffic_time, &CO_DRV_PARAMS::zero_traffic_time},
                {ui->LE_zero_traffic_period, &CO_DRV_PARAMS::zero_traffic_period}}};
    c.checks = {{{ui->CheckBox29ID, &CO_DRV_PARAMS::Frame29ID},
                 {ui->CheckBoxCANLogEnable, &CO_DRV_PARAMS::CANLogEnable},
                 {ui->CheckBoxCANLogAutoDelete, &CO_DRV_PARAMS::CANLogAutoDelete}}};
    return c;
}

}  // namespace

void TFormConnectParametrs::ShowDeviceParams(const CO_DRV_PARAMS& params)
{
    RefreshAdapterList();
    ui->CB_device->clear();
    // Stays at the first entry when the driver does not list params.device.
    int selected = 0;
    for (int k = 0; k < AdapterList.count; ++k) {
        ui->CB_device->addItem(AdapterName(AdapterList.entry[k]));
        if (AdapterList.entry[k].id == params.device) selected = k;
    }
    ui->CB_device->setCurrentIndex(AdapterList.count ? selected : -1);
    // Baud rates count from 1 and combo items from 0: 3 selects item 2. A 0 or a number above the
    // item count selects nothing.
    ui->CB_baudrate->setCurrentIndex(params.baudrate >= 1 && params.baudrate <= ui->CB_baudrate->count()
                                         ? params.baudrate - 1
                                         : -1);
    const ParamControls c = Controls(ui);
    for (const auto& e : c.edits) e.edit->setText(QString::number(params.*e.field));
    for (const auto& b : c.checks) b.box->setChecked(params.*b.field != 0);
}

// params must be filled beforehand, because an edit that is not a number keeps the value already
// there: with 500 in the field and "abc" typed, 500 remains. In ReadSelected, which starts from
// zeros, it becomes 0.
bool TFormConnectParametrs::FormToParams(CO_DRV_PARAMS& params)
{
    params.device = SelectedAdapterId();
    params.baudrate = ui->CB_baudrate->currentIndex() + 1;  // -1 (nothing chosen) gives 0
    const ParamControls c = Controls(ui);
    for (const auto& e : c.edits) params.*e.field = DecimalOr(e.edit->text().toStdString(), params.*e.field);
    for (const auto& b : c.checks) params.*b.field = b.box->isChecked() ? 1 : 0;
    return true;
}

// Works on a local structure, so choosing an adapter or restoring defaults changes only the
// display. co_drv_params and the file wait for Store.
void TFormConnectParametrs::ReadSelected(bool defaults)
{
    // What is on display stays where the file has no values for the chosen adapter.
    CO_DRV_PARAMS local{};
    FormToParams(local);
    local.device = SelectedAdapterId();
    ReadDeviceParams(local, defaults);
    ShowDeviceParams(local);
}

void TFormConnectParametrs::CB_deviceChange() { ReadSelected(false); }

void TFormConnectParametrs::Button_Restore_defsClick() { ReadSelected(true); }

bool TFormConnectParametrs::Store()
{
    FormToParams(co_drv_params);
    const bool stored = WriteDeviceParams(co_drv_params);
    // Runs even when the file could not be saved, since co_drv_params already holds the new
    // values.
    if (onParamsApplied) onParamsApplied();
    return stored;
}

void TFormConnectParametrs::ButtonOKClick()
{
    // The result is not needed: WriteDeviceParams has already reported a failure, and the dialog
    // closes either way.
    Store();
    accept();
}

void TFormConnectParametrs::ButtonApplyClick() { Store(); }

// There is nothing to undo, as edits live in the controls only. What Apply stored earlier stays.
void TFormConnectParametrs::ButtonCancelClick() { reject(); }
