// "Программирование" of the dual-core controllers: the second programmer's window. One panel per
// core opens a dual-core firmware file and shows what it says about itself; start, stop and the
// manual reboot drive the run (ProgrammerV2, headless, on its timer thread); the status area and the
// buttons follow the run every 250 ms, the log shows what the run posts.
#pragma once

#include "firmware/ProgrammerV2.h"
#include "firmware/SectionList.h"
#include "firmware/windows/ProgrammerDialog.h"

#include <array>
#include <memory>
#include <string>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace Ui {
class TFormProgrammerV2;
}

class TFormProgrammerV2 : public ProgrammerDialog, private ProgrammerV2Sink {
    Q_OBJECT
public:
    explicit TFormProgrammerV2(QWidget* parent = nullptr,
                               std::shared_ptr<ProgrammerLink> link = LibraryProgrammerLink());
    ~TFormProgrammerV2() override;

    Ui::TFormProgrammerV2* ui() const { return ui_.get(); }
    ProgrammerV2& Machine() { return *machine_; }

    // The controls of one core's panel, in the order the window addresses them.
    struct CorePanel {
        QPushButton* open;
        QPushButton* cancel;
        QLineEdit* path;
        QGroupBox* info;
        QLabel* date;
        QLabel* cpuType;
        QLabel* coreNum;
        QLabel* programmerVer;
        QLabel* sectionsNum;
        QLabel* size;
        QPlainTextEdit* description;
        QProgressBar* progress;
        QCheckBox* updateBootloader;
    };
    const CorePanel& Panel(int core) const { return CorePanels[static_cast<size_t>(core - 1)]; }

    void btnOpenFileClick(int core);
    void btnCancel1Click();
    void btnCancel2Click();
    void btnStartClick();
    void btnStopClick();
    void btnRebootClick();
    void Timer1Timer();
    // Loads a core's file into its image and panel; false when the file was refused.
    bool LoadEfwFile(const std::string& path, int core);
    // Unloads a core (0: both); only while no run goes on.
    void ResetCoreImage(int core);
    // The image of a core (never null; empty when nothing is loaded).
    const SectionList& CoreImage(int core) const { return *images_[static_cast<size_t>(core - 1)]; }

private:
    void FormCreate();
    void FormShow() override;
    void FollowRun() override;
    bool RunIdle() const override;
    void FormClose() override;
    void ResetCorePanel(const CorePanel& panel);
    void ResetProgressCounters();
    bool AnyCoreLoaded() const;
    // The run's setup from the current node and the options; false (with a log line) when the
    // node cannot take a run.
    bool TakeSetup(ProgrammerV2Setup& setup);

    // What the run shows (ProgrammerV2Sink), on the GUI thread.
    void AddLine(const std::string& line) override;
    void ReplaceLastLine(const std::string& line) override;
    void SetProgress(int core, int percent) override;
    void UncheckSmartMode() override;
    void RunEnded() override;

    std::unique_ptr<Ui::TFormProgrammerV2> ui_;
    std::unique_ptr<ProgrammerV2> machine_;
    std::array<CorePanel, 2> CorePanels{};
    std::array<std::shared_ptr<SectionList>, 2> images_;
    std::array<bool, 2> withoutFirmware_{false, false};  // the core's file was taken without firmware
    QTimer* timer1_ = nullptr;
};

// The one window, created at start-up.
extern TFormProgrammerV2* FormProgrammerV2;
