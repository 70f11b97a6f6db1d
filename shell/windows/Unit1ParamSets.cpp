// The main window's commands of the parameter-set windows: save, load and the two-sided comparison.
#include "shell/windows/Unit1.h"

#include "canopen/DeviceList.h"
#include "canopen/NodeOd.h"
#include "common/Dialogs.h"
#include "common/Language.h"
#include "panels/ProfileStore.h"
#include "paramsets/windows/UnitParamLoad.h"
#include "paramsets/windows/UnitParamSave.h"
#include "paramsets/windows/UnitParamsCompare.h"
#include "ui_Unit1.h"

// Connects three menu actions to the parameter-set windows and makes them visible. Saving and
// comparing run through exec and hold their handler until the dialog closes, while loading uses
// show and returns at once. Each handler tests its window pointer before using it.
void TForm1::InitParamSetsArea()
{
    Ui::TForm1& u = *ui_;
    connect(u.N9, &QAction::triggered, this, &TForm1::N9Click);
    connect(u.N18, &QAction::triggered, this, &TForm1::N18Click);
    connect(u.miCompareParams, &QAction::triggered, this, &TForm1::miCompareParamsClick);
    for (QAction* item : {u.N9, u.N18, u.miCompareParams}) item->setVisible(true);
}

int TForm1::LoadProgress() const { return ui_->CGauge1->value(); }

void TForm1::UpdateParamSetTreeButtons()
{
    if (FormParamSave) FormParamSave->UpdateTreeModeButtons();
    if (FormParamLoad) FormParamLoad->UpdateTreeModeButtons();
}

void TForm1::N9Click()
{
    const int node = CurrentNode.load();
    const TDeviceEntry* entry = CurrentDeviceEntry();
    // The range test has to stand before CO_OD[node]: short-circuiting keeps a number such as 0 or
    // kNodeCount from reaching the array as an index.
    if (!FormParamSave || !entry || node < 1 || node >= kNodeCount || CO_OD[node].ready != 1) {
        ShowMessage(TranslateText("Подключитесь к устройству!"), this);
        return;
    }
    // A device of unknown type is named by its profile.
    FormParamSave->DeviceName = DeviceNameForFiles(entry->typeName.str());
    // Set before exec, since that call returns only after the dialog has closed.
    FormParamSave->NodeNumber = entry->node;
    FormParamSave->exec();
}

void TForm1::N18Click()
{
    if (!RequireServiceLevel(TRANSLATABLE("Для загрузки параметров нужен уровень доступа Наладчик или Мастер.")) ||
        !FormParamLoad)
        return;
    // On a repeated command the window may already be open, where show changes nothing; raise and
    // activateWindow then bring it forward.
    FormParamLoad->show();
    FormParamLoad->raise();
    FormParamLoad->activateWindow();
}

void TForm1::miCompareParamsClick()
{
    if (FormParamsCompare) FormParamsCompare->exec();
}
