/*
 * Reads the chosen file into an uploader as the window is shown, compares it with the current
 * device and, on request, writes the marked values. Uploader carries the set from FormShow through
 * btnLoadClick to QuickLoadEnd, which gives it up, so one showing allows one upload. While it is
 * busy, closeEvent and reject refuse to close the window.
 */
#include "paramsets/windows/UnitQuickParamsLoad.h"

#include "canopen/DeviceList.h"
#include "common/GuiThread.h"
#include "common/Language.h"
#include "common/windows/FormTexts.h"
#include "common/Paths.h"
#include "paramsets/windows/CheckTreeCommands.h"
#include "ui_UnitQuickParamsLoad.h"

#include <QCloseEvent>
#include <QTextCursor>

TQuickParamsLoadForm* QuickParamsLoadForm = nullptr;

TQuickParamsLoadForm::TQuickParamsLoadForm(QWidget* parent)
    : QDialog(parent, Qt::Tool), ui_(std::make_unique<Ui::TQuickParamsLoadForm>())
{
    ui_->setupUi(this);
    connect(ui_->btnLoad, &QPushButton::clicked, this, &TQuickParamsLoadForm::btnLoadClick);
    connect(ui_->btnClose, &QPushButton::clicked, this, &TQuickParamsLoadForm::btnCloseClick);
    FormCreate();
}

TQuickParamsLoadForm::~TQuickParamsLoadForm()
{
    Uploader.reset();  // a running upload stops first
    if (QuickParamsLoadForm == this) QuickParamsLoadForm = nullptr;
}

void TQuickParamsLoadForm::FormCreate() { TranslateForm(this); }

void TQuickParamsLoadForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

// Carriage returns are dropped, so "a\r\nb" shows as two lines. An empty text still adds an empty
// line, which btnLoadClick uses.
void TQuickParamsLoadForm::AddLine(const std::string& text)
{
    QString line = QString::fromStdString(text);
    line.replace("\r\n", "\n");
    line.remove('\r');
    ui_->Memo1->appendPlainText(line);
}

void TQuickParamsLoadForm::FormShow()
{
    ui_->Memo1->clear();
    // Stays disabled on each early return below; only the result of Compare can enable it.
    ui_->btnLoad->setEnabled(false);
    ui_->btnClose->setEnabled(true);
    RememberParamsFolder(QString::fromStdString(FileName));
    Uploader.reset();
    Uploader = std::make_unique<TParamsUploader>(
        PathFromText(FileName), [this](const std::string& line) { AddLine(line); }, true);
    if (!Uploader->Result()) {
        Uploader.reset();  // the reason is in the pane
        return;
    }
    Uploader->StepManually(manualSteps_);
    // Read once, so the node checked is also the node copied and compared.
    const int node = CurrentNode.load();
    if (node < 1 || node >= kNodeCount || CO_OD[node].ready != 1) {
        // Without the device's dictionary there is nothing to compare with, and nothing to write to.
        AddLine(TranslateText("Подключитесь к устройству!").toStdString());
        return;
    }
    // A copy private to this call: it is filled after the last early return and freed once Compare
    // is done.
    TNodeRecord device;
    CopyNodeOd(CO_OD[node], device);
    ui_->btnLoad->setEnabled(Uploader->Compare(device, node, false, true, false));
    FreeNodeOd(device);
}

void TQuickParamsLoadForm::btnLoadClick()
{
    if (!Uploader || IsBusy()) return;
    ui_->btnLoad->setEnabled(false);
    AddLine("");
    // The first empty line separates; the second is the one QuickLoadProgress overwrites. Without
    // it the first progress report would replace the last comparison message.
    AddLine("");
    const bool started = Uploader->StartUpload([this](int percent) { QuickLoadProgress(percent); },
                                               [this](int success, int problem) { QuickLoadEnd(success, problem); });
    // Refused, the reason is in the pane and the window may be closed.
    ui_->btnClose->setEnabled(!started);
}

void TQuickParamsLoadForm::QuickLoadProgress(int percent)
{
    // Selects from the end back to the start of the last line, and insertText replaces the
    // selection, so the percentage counts up in place.
    QTextCursor cursor(ui_->Memo1->document());
    cursor.movePosition(QTextCursor::End);
    cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(TranslateText("Загрузка выбранных параметров на текущее устройство: ") + QString::number(percent) +
                      "%");
}

void TQuickParamsLoadForm::QuickLoadEnd(int, int)
{
    AddLine("");
    if (const std::vector<std::string>* lines = Uploader ? Uploader->UploaderMessages() : nullptr)
        for (const std::string& line : *lines) AddLine(line);
    ui_->btnClose->setEnabled(true);
    // The messages belong to the uploader, so it is let go only after they are copied into the
    // pane.
    ReleaseUploaderLater();
}

void TQuickParamsLoadForm::ReleaseUploaderLater()
{
    // Called from the uploader's own end report: it must not be deleted under that call.
    std::shared_ptr<TParamsUploader> ended(Uploader.release());
    // The function does no work: its captured pointer keeps the uploader alive until the queued
    // call is dropped. Uploader itself is already null, so IsBusy() is false from here on.
    RunOnGuiThread([ended] {});
}

void TQuickParamsLoadForm::btnCloseClick() { close(); }

void TQuickParamsLoadForm::closeEvent(QCloseEvent* event)
{
    // Closing would stop the upload half way: the device would keep part of the set.
    if (IsBusy()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Escape calls reject directly without a close event, so the check in closeEvent alone would not
// hold it back.
void TQuickParamsLoadForm::reject()
{
    if (IsBusy()) return;  // Escape while the set is being written
    QDialog::reject();
}

void TQuickParamsLoadForm::done(int result)
{
    FormClose();
    QDialog::done(result);
}

void TQuickParamsLoadForm::FormClose() { Uploader.reset(); }
