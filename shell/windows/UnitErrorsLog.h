// The error journal window: every problem reported to the user (ReportError) as a numbered row with
// its date, time, node and text, the newest at the bottom above one empty row. It shows the rows
// the journal holds, also those reported before it existed, and follows each new one; when the
// journal drops its oldest rows, the window drops them too.
#pragma once

#include <QDialog>
#include <cstddef>
#include <memory>

namespace Ui {
class TErrorsLogForm;
}
class ErrorJournal;
struct ErrorJournalRow;

class TErrorsLogForm : public QDialog {
    Q_OBJECT
public:
    // Grid columns.
    enum Column { COL_NUMBER, COL_DATE, COL_TIME, COL_NODE, COL_TEXT, COL_COUNT };

    // Builds the window, shows the journal's rows and becomes the journal's listener (the
    // program's journal unless another is given).
    explicit TErrorsLogForm(QWidget* parent = nullptr);
    TErrorsLogForm(QWidget* parent, ErrorJournal& journal);
    ~TErrorsLogForm() override;

    Ui::TErrorsLogForm* ui() const { return ui_.get(); }

    void FormCreate();
    // The description column takes the width the other columns leave.
    void FormResize();
    // Shown: the journal's indicator stops blinking.
    void FormShow();

    // A row added to the journal, after `dropped` of the oldest went.
    void AddJournalRow(const ErrorJournalRow& row, size_t dropped);
    // Shows exactly the journal's rows.
    void FillFromJournal();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void WriteRow(int gridRow, const ErrorJournalRow& row);
    // The empty last row becomes the current one.
    void SelectLastRow();

    std::unique_ptr<Ui::TErrorsLogForm> ui_;
    ErrorJournal& journal_;
    bool widthTaken_ = false;
};

// The one journal window, created second at start-up, right after the main window.
extern TErrorsLogForm* ErrorsLogForm;
