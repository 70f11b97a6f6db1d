/*
 * Moves check marks between a tree and a CheckedVector and changes them on the way, for the
 * windows that save and load parameter sets. RebuildCheckTree and SelectInCheckTree both read the
 * tree into the vector first, do their work and then write the vector back, so the tree ends up
 * showing what the vector holds. ApplySelection works on the vector alone. The path functions at
 * the end share ProgramSettings.OD_ParamsDir, which RememberParamsFolder sets from a chosen file.
 */
#include "paramsets/windows/CheckTreeCommands.h"

#include "canopen/AccessLevels.h"
#include "common/Language.h"
#include "common/Numbers.h"
#include "common/Paths.h"
#include "common/UnitSettings.h"
#include "paramsets/ServiceObjects.h"

#include <QAbstractButton>
#include <QDir>
#include <QTreeWidgetItem>

namespace {

constexpr int32_t kLastStandardIndex = 0x2500;

}  // namespace

NameChoice NameChoiceOf(NameButton button)
{
    switch (button) {
    case NameButton::Full: return {0, 0};
    case NameButton::English: return {1, 2};
    // The text mode depends on the interface language, 3 when ProgLanguage is not 0 and 2 when it
    // is; the name mode is 1 either way.
    case NameButton::Short: return {ProgramSettings.ProgLanguage != 0 ? 3 : 2, 1};
    }
    return {};
}

NameButton InitialNameButton() { return ProgramSettings.ProgLanguage == 0 ? NameButton::Full : NameButton::English; }

void ShowTreeModeButtons(QAbstractButton* groups, QAbstractButton* groupsObjects, QAbstractButton* objects, int mode)
{
    groups->setChecked(mode == OD_TREE_MODE_GROUPS);
    groupsObjects->setChecked(mode == OD_TREE_MODE_GROUPS_OBJECTS);
    objects->setChecked(mode == OD_TREE_MODE_OBJECTS);
}

void ApplySelection(const TNodeRecord& od, CheckedVector& bits, SelectionRule rule,
                    std::span<const ElementAddress> keptOff, QString* problem, int serviceNode)
{
    // Looked up once for the whole pass. The default node -1 gives no services, so only keptOff
    // can hold an element back then.
    const ServiceObjects* services = serviceNode >= 0 ? InstalledServiceObjects() : nullptr;
    if (problem) problem->clear();
    for (size_t k = 0; k < bits.size(); ++k) {
        if (rule == SelectionRule::All || rule == SelectionRule::None) {
            bits[k] = rule == SelectionRule::All;
            continue;
        }
        // The position in the vector serves as the element's absolute index, so the vector must be
        // in the dictionary's order.
        const TOdElement* e = od.ElementAt(static_cast<int32_t>(k));
        if (!e) {
            if (problem && problem->isEmpty())
                *problem = TranslateText("Ошибка, ((index>=LocalCO_OD.num_index) || "
                                         "(subindex>=LocalCO_OD.index[index].num_items ))\n") +
                           " CheckedVector.size()=" + QString::number(bits.size()) + "\n" +
                           "LocalCO_OD.num_items=" + QString::number(od.num_items) + "\n";
            continue;
        }
        const bool standard = e->index <= kLastStandardIndex;
        bool kept = false;
        for (const ElementAddress& a : keptOff) kept = kept || (e->index == a.index && e->subindex == a.subindex);
        // Commands and handshakes of the device's services are no parameters.
        kept = kept || (services && services->ServiceObjectReason(serviceNode, e->index, e->subindex));
        // Under NotStandard 0x2500 goes off, 0x2501 goes on unless it is kept, and 0x250F:0 goes
        // off when keptOff lists it. Standard takes no notice of kept.
        bits[k] = rule == SelectionRule::Standard ? standard : !standard && !kept;
    }
}

void RebuildCheckTree(TNodeRecord& od, QTreeWidget* tree, OdTreeMap& map, CheckedVector& marks, int mode,
                      int textMode, const std::function<void()>& beforeBuild)
{
    TreeChecksToVector(od, tree, map, marks);
    // Runs once the marks are out of the old tree and before the new one is built, so changed
    // names show up in the new items without costing a mark.
    if (beforeBuild) beforeBuild();
    BuildCheckTree(od, tree, mode, map, textMode, CurrentAccess.Level);
    VectorToTreeChecks(od, tree, map, marks);
}

QString SelectInCheckTree(const TNodeRecord& od, QTreeWidget* tree, const OdTreeMap& map, CheckedVector& marks,
                          SelectionRule rule, std::span<const ElementAddress> keptOff, int serviceNode)
{
    TreeChecksToVector(od, tree, map, marks);
    QString problem;
    ApplySelection(od, marks, rule, keptOff, &problem, serviceNode);
    VectorToTreeChecks(od, tree, map, marks);
    return problem;
}

bool ToggleCheckItem(QTreeWidgetItem* item)
{
    const int image = ItemImage(item);
    if (!item || image == CHECK_DISABLED || image < 0) return false;
    const int state = image == CHECK_ON ? CHECK_OFF : CHECK_ON;
    // The item itself is set first, then its children, and last the parents, whose state follows
    // from the items below them.
    SetItemImage(item, state, true);
    if (item->childCount() > 0) SetTreeCheckState(item->child(0), state);
    UpdateParentCheckState(item);
    return true;
}

bool CheckTreeFits(const TNodeRecord& od) { return od.num_items <= kCheckTreeMaxElements; }

QString CheckTreeTooLargeText(const TNodeRecord& od)
{
    return QString::fromStdString(
        FormatTranslated("Словарь слишком велик для выбора параметров: %d элементов, допускается не более %d.",
                         od.num_items, kCheckTreeMaxElements));
}

QString ParamsDialogPath(const std::string& fileName)
{
    const fs::path folder = AppPath(ProgramSettings.OD_ParamsDir);
    return QString::fromStdString(PathText(fileName.empty() ? folder : folder / PathFromText(fileName)));
}

QString UserParamsDialogPath(const std::string& fileName)
{
    std::error_code ec;
    fs::path folder;
    if (!ProgramSettings.OD_ParamsDir.empty()) folder = AppPath(ProgramSettings.OD_ParamsDir);
    // A folder removed since it was stored fails is_directory; the error code keeps a failed check
    // from throwing, and the home folder is used instead.
    if (folder.empty() || !fs::is_directory(folder, ec)) folder = PathFromText(QDir::homePath().toStdString());
    return QString::fromStdString(PathText(fileName.empty() ? folder : folder / PathFromText(fileName)));
}

void RememberParamsFolder(const QString& chosenFile)
{
    // Only the folder is kept: /data/sets/a.par leaves /data/sets.
    ProgramSettings.OD_ParamsDir = PathText(PathFromText(chosenFile.toStdString()).parent_path());
}
