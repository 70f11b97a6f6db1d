// What the parameter save and load windows do alike with their check trees: the name choice, the
// tree-mode buttons, the selection buttons and the marking of one item by a right click; and where
// their file dialogs start. GUI thread.
#pragma once

#include "canopen/windows/OdTreeView.h"

#include <QObject>
#include <QRadioButton>
#include <QString>
#include <QToolButton>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

class QAbstractButton;
class QTreeWidget;
class QTreeWidgetItem;

// The name choice of a window ("Русс.", "English", "Корот."): the text language of the tree's
// group titles and the mode SelectElementNames takes for the element names.
struct NameChoice {
    int textMode = 0;
    int nameMode = 0;
};
enum class NameButton { Full, English, Short };
// Short names carry English units when the interface is English.
NameChoice NameChoiceOf(NameButton button);
// The choice the window starts with: full names in Russian, English names otherwise.
NameButton InitialNameButton();

// Exactly one of the three buttons shown down, by the tree mode 0, 1, 2.
void ShowTreeModeButtons(QAbstractButton* groups, QAbstractButton* groupsObjects, QAbstractButton* objects, int mode);

enum class SelectionRule { All, None, Standard, NotStandard };

struct ElementAddress {
    int32_t index;
    int32_t subindex;
};
// Elements the "not standard" choice leaves unmarked although their index lies above 0x2500.
inline constexpr ElementAddress kSaveKeepsUnmarked[] = {{0x250F, 0}};
inline constexpr ElementAddress kLoadKeepsUnmarked[] = {{0x250F, 0}, {0x2534, 1}};

// Sets the bits by the rule: every one, none, the standard objects (index 0x2500 or below) or the
// device's own (above 0x2500, except `keptOff` and, for a node given, the objects of that node's
// services, paramsets/ServiceObjects.h). A bit whose absolute index names no element of the
// dictionary keeps its value; the first such one is described in *problem (empty otherwise).
void ApplySelection(const TNodeRecord& od, CheckedVector& bits, SelectionRule rule,
                    std::span<const ElementAddress> keptOff, QString* problem, int serviceNode = -1);

// The tree rebuilt in another mode or text language with the marks it had (kept in `marks`);
// `beforeBuild` runs in between (another choice of names).
void RebuildCheckTree(TNodeRecord& od, QTreeWidget* tree, OdTreeMap& map, CheckedVector& marks, int mode,
                      int textMode, const std::function<void()>& beforeBuild = nullptr);
// A selection button: the tree's marks through `marks`, changed by the rule (see ApplySelection),
// back into the tree. The problem ApplySelection found, empty when none.
QString SelectInCheckTree(const TNodeRecord& od, QTreeWidget* tree, const OdTreeMap& map, CheckedVector& marks,
                          SelectionRule rule, std::span<const ElementAddress> keptOff, int serviceNode = -1);

// A right click on an item: unchecked or partly checked becomes checked, checked becomes
// unchecked, with all its children (disabled items keep theirs); the parents follow. A disabled
// item changes nothing: false.
bool ToggleCheckItem(QTreeWidgetItem* item);

// Whether a check tree can show the dictionary; the refusal names its size.
bool CheckTreeFits(const TNodeRecord& od);
QString CheckTreeTooLargeText(const TNodeRecord& od);

// The open and save dialogs of parameter-set files start in the folder of the setting OD_ParamsDir
// (the program's folder when it is empty), proposing `fileName`; the folder of a chosen file is
// stored back into the setting.
QString ParamsDialogPath(const std::string& fileName = std::string());
// The quick sets' dialogs: the folder of OD_ParamsDir, the last one the user chose, when it is set
// and there; the user's home folder otherwise (never the program's folder).
QString UserParamsDialogPath(const std::string& fileName = std::string());
void RememberParamsFolder(const QString& chosenFile);

// The controls both windows have, by their names in the form: the name choice (set by the
// interface language, its text mode returned), the tree-mode and the selection buttons.
template <typename Window, typename Form>
int ConnectCheckTreeControls(Window* w, Form& u)
{
    QObject::connect(u.RadioButtonFullText, &QRadioButton::clicked, w, &Window::RadioButtonFullTextClick);
    QObject::connect(u.RadioButtonEngText, &QRadioButton::clicked, w, &Window::RadioButtonEngTextClick);
    QObject::connect(u.RadioButtonShortText, &QRadioButton::clicked, w, &Window::RadioButtonShortTextClick);
    QObject::connect(u.TBTreeGroup, &QToolButton::clicked, w, &Window::TBTreeGroupClick);
    QObject::connect(u.TBTreeGroupInd, &QToolButton::clicked, w, &Window::TBTreeGroupIndClick);
    QObject::connect(u.TBTreeInd, &QToolButton::clicked, w, &Window::TBTreeIndClick);
    QObject::connect(u.TBSelectAll, &QToolButton::clicked, w, &Window::TBSelectAllClick);
    QObject::connect(u.TBSelectNone, &QToolButton::clicked, w, &Window::TBSelectNoneClick);
    QObject::connect(u.TBSelectStd, &QToolButton::clicked, w, &Window::TBSelectStdClick);
    QObject::connect(u.TBSelectNotStd, &QToolButton::clicked, w, &Window::TBSelectNotStdClick);
    u.TreeView1->setIconSize(QSize(16, 16));
    u.TreeView1->viewport()->installEventFilter(w);
    const NameButton initial = InitialNameButton();
    (initial == NameButton::Full ? u.RadioButtonFullText : u.RadioButtonEngText)->setChecked(true);
    return NameChoiceOf(initial).textMode;
}
