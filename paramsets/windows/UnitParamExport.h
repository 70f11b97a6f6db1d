// The export window: the values of a parameter set the load window has read from a file, listed as
// plain text lines grouped by parameter group or by object, for the user to copy. It writes no file.
//
// The load window hands over a copy of the set of the window's own (ShowSet), so the listing stays
// valid when the set there is closed or replaced.
#pragma once

#include "paramsets/windows/UnitParamLoad.h"

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

namespace Ui {
class TFormParamExport;
}

// The listing of a set, one entry per line. Tree modes 0 and 1 list by group (the groups numbered
// 0 .. G-1 of the set's group enumeration that some object starts with, G its number of items),
// mode 2 by object; any other mode lists nothing. Each header is an empty line, eleven hyphens and
// the group's name (in `textLanguage`) or the object's caption; then "caption = value" for each
// element of the object (an object of several elements without its header entry). The value is
// the element's info text with `realValues`, else its raw value as a signed decimal number;
// `writableOnly` leaves read-only elements out (the headers are written all the same).
std::vector<std::string> ParamExportLines(const TNodeRecord& record, int treeMode, bool writableOnly, bool realValues,
                                          int textLanguage);

class TFormParamExport : public QDialog {
    Q_OBJECT
public:
    // Installs itself as the load window's export (when that window exists).
    explicit TFormParamExport(QWidget* parent = nullptr);
    ~TFormParamExport() override;

    Ui::TFormParamExport* ui() const { return ui_.get(); }

    // "Поехали": the listing of the set for the current choices, in place of the last one.
    void GoClick();
    // The load window's export: the set, the records of its tree items and its tree mode; the
    // window is shown.
    void ShowSet(ParamSetExport set);

    // ---- state ----
    TNodeRecord Record;  // a copy of the set's dictionary of this window's own
    std::vector<OdTreeRecord> TreeRecords;
    int TreeMode = OD_TREE_MODE_GROUPS;

private:
    void FormCreate();

    std::unique_ptr<Ui::TFormParamExport> ui_;
};

// The one window, created at start-up.
extern TFormParamExport* FormParamExport;
