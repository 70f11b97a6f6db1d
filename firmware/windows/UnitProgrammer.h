// "Программирование": the first programmer's window. The user picks the firmware file, the
// processor type, the code-security key and the options, starts and stops the run and follows it
// in the state line, the counters, the progress bar and the log. The run itself is ProgrammerV1
// (headless, on its timer thread); the window takes its setup at Go and shows what the run posts
// and, every 250 ms, its counters.
//
// The group operations drive the window without a user: AutoOpen and AutoFilePath load a file
// without a dialog and without the mask question, GoOnNode starts the run on the node the group chose
// (the machine's state is set before it returns), Machine().State() and ProgrammingDone() tell the
// end. A run keeps its node from Go to its end, whatever tab becomes current meanwhile.
#pragma once

#include "firmware/ProgrammerV1.h"
#include "firmware/SectionList.h"
#include "firmware/windows/ProgrammerDialog.h"

#include <memory>
#include <string>

class QTimer;

namespace Ui {
class TFormProgrammer;
}

class TFormProgrammer : public ProgrammerDialog, private ProgrammerV1Sink {
    Q_OBJECT
public:
    explicit TFormProgrammer(QWidget* parent = nullptr,
                             std::shared_ptr<ProgrammerLink> link = LibraryProgrammerLink());
    ~TFormProgrammer() override;

    Ui::TFormProgrammer* ui() const { return ui_.get(); }
    ProgrammerV1& Machine() { return *machine_; }

    void ButtonOpenClick();
    // "Прошить": a run on the current node.
    void ButtonGoClick();
    // Go for a node named by the caller (a group run's), whichever tab is current; refused with a
    // line when that node's dictionary is not loaded.
    void GoOnNode(int node);
    void ButtonStopClick();
    void ButtonRebootClick();
    void ButtonHowToClick();
    void CB_CPUTypeChange();
    void cbSetErasableSectorsMaskClick();
    void Timer1Timer();
    // Loads the firmware file (converter, HEX, sections): the log shows how, "Прошить" is enabled
    // when the image holds something.
    void OpenOutfile(const std::string& path);
    void ResetProgress();

    // ---- state ----
    std::shared_ptr<SectionList> Sections;
    int AutoOpen = 0;
    std::string AutoFilePath;
    int ProgrammingDone() const { return machine_->ProgrammingDone(); }
    // The help text of "Как правильно прошить?" (translated).
    static QString HowToText();

private:
    void FormCreate();
    void FormShow() override;
    void FollowRun() override;
    bool RunIdle() const override;
    void FormClose() override;
    // The fixed size, grown to whatever the texts of the interface language need.
    void FitSize();
    QString Filter() const;
    void AddMemoLine(const QString& line);

    // What the run shows (ProgrammerV1Sink), on the GUI thread.
    void AddLine(const std::string& line) override;
    void ReplaceLastLine(const std::string& line) override;
    void SmartModeOff() override;
    void SetMaskText(const std::string& text) override;
    void SetKeyTexts(const std::array<std::string, 8>& texts) override;
    void RunEnded() override;

    std::unique_ptr<Ui::TFormProgrammer> ui_;
    std::shared_ptr<ProgrammerLink> link_;
    std::unique_ptr<ProgrammerV1> machine_;
    QTimer* timer1_ = nullptr;
    int filterIndex_ = 1;
    bool goAllowed_ = false;  // a file is loaded and no run has taken Go since
    bool unattendedOpen_ = false;  // the open of AutoFilePath: no box
};

// The one window, created at start-up.
extern TFormProgrammer* FormProgrammer;
