// The quick load window: a parameter-set file read and compared with the current device as the
// window is shown, and on request its marked values written into the device with read-back. The
// main window's quick-load button chooses the file and shows the window modally:
//   QuickParamsLoadForm->FileName = path; QuickParamsLoadForm->exec();
// Reading, comparison and upload messages appear only in the window's message pane.
#pragma once

#include "paramsets/ParamsUploader.h"

#include <QDialog>
#include <memory>
#include <string>

namespace Ui {
class TQuickParamsLoadForm;
}

class TQuickParamsLoadForm : public QDialog {
    Q_OBJECT
public:
    explicit TQuickParamsLoadForm(QWidget* parent = nullptr);
    ~TQuickParamsLoadForm() override;

    Ui::TQuickParamsLoadForm* ui() const { return ui_.get(); }

    // ---- commands (the buttons' handlers) ----
    // "Загрузить": the marks left by the comparison are written into the current device.
    void btnLoadClick();
    void btnCloseClick();
    // The upload's progress and end.
    void QuickLoadProgress(int percent);
    void QuickLoadEnd(int success, int problem);

    // ---- state ----
    std::string FileName;                       // the file to load, set by the opener
    std::unique_ptr<TParamsUploader> Uploader;  // the set read from FileName; null when none

    // True while the set is being written into the device: the window cannot be closed then.
    bool IsBusy() const { return Uploader && Uploader->IsBusy(); }
    // Tests step the upload themselves (TodUploader::TimerCalc) instead of its timer.
    void StepManually(bool manual) { manualSteps_ = manual; }

public slots:
    void done(int result) override;
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void FormClose();
    void AddLine(const std::string& text);
    // The uploader goes once the call that reported its end has returned.
    void ReleaseUploaderLater();

    std::unique_ptr<Ui::TQuickParamsLoadForm> ui_;
    bool manualSteps_ = false;
};

// The one window, created at start-up.
extern TQuickParamsLoadForm* QuickParamsLoadForm;
