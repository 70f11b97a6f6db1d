/*
 * Turns a parameter set into text lines and shows them in a window. The constructor registers a
 * handler with the load window; a call of it lands in ShowSet, which takes over the set and clears
 * the old listing. The new set is not listed until GoClick, which passes the kept record, the tree
 * mode and the two choices to ParamExportLines and puts the result into the text box. The load
 * window must exist before this one is built, or no handler is registered.
 */
#include "paramsets/windows/UnitParamExport.h"

#include "canopen/DeviceList.h"
#include "canopen/OdTree.h"
#include "canopen/TextBase.h"
#include "common/Language.h"
#include "common/windows/FormTexts.h"
#include "ui_UnitParamExport.h"

TFormParamExport* FormParamExport = nullptr;

namespace {

const char* const kHeaderRule = "-----------";

void AddElementLines(const TOdIndexSlot& slot, bool writableOnly, bool realValues, std::vector<std::string>& out)
{
    // An object of several elements is listed without its header entry (position 0).
    const size_t from = slot.elements.size() > 1 ? 1 : 0;
    // With three elements, positions 1 and 2 are gone through; with one, position 0; an empty slot
    // gives nothing.
    for (size_t p = from; p < slot.elements.size(); ++p) {
        const TOdElement& e = slot.elements[p];
        if (!OdElementStored(e)) continue;
        if (writableOnly && (e.flags & OD_FLAG_READ_ONLY)) continue;
        out.push_back(ElementCaption(e) + " = " + (realValues ? e.infoText.str() : std::to_string(e.value)));
    }
}

void AddHeader(const std::string& title, std::vector<std::string>& out)
{
    out.push_back(std::string());
    out.push_back(kHeaderRule);
    out.push_back(title);
}

}  // namespace

std::vector<std::string> ParamExportLines(const TNodeRecord& record, int treeMode, bool writableOnly, bool realValues,
                                          int textLanguage)
{
    std::vector<std::string> out;
    if (treeMode == OD_TREE_MODE_GROUPS || treeMode == OD_TREE_MODE_GROUPS_OBJECTS) {
        // A set whose key has no text base, or whose base lacks the enumeration, has no groups.
        const TextBasePtr texts = FindTextBase(record.manufacturerKey);
        // Points into the sets of texts, which therefore stays in scope for the whole listing.
        // Left null, it makes count 0 and the result empty.
        const TSetContainer* groups = nullptr;
        if (texts) {
            const auto found = texts->sets.find(record.groupEnum);
            if (found != texts->sets.end()) groups = &found->second;
        }
        const int32_t count = groups ? static_cast<int32_t>(groups->size()) : 0;
        for (int32_t g = 0; g < count; ++g) {
            bool used = false;
            // A first pass looks for one object of the group and stops at it, so that a group
            // without objects gets no header.
            for (int32_t s = 0; s < record.num_index && !used; ++s) {
                const TOdIndexSlot* slot = record.Slot(s);
                const TOdElement* first = slot ? SlotFirstElement(*slot) : nullptr;
                used = first && first->group == g;
            }
            if (!used) continue;
            AddHeader(TranslateText("Группа - ").toStdString() + SelectLangText((*groups)[g], textLanguage), out);
            for (int32_t s = 0; s < record.num_index; ++s) {
                const TOdIndexSlot* slot = record.Slot(s);
                const TOdElement* first = slot ? SlotFirstElement(*slot) : nullptr;
                // The first element decides for the whole object: the groups of its other elements
                // are not looked at, and an object whose group is outside 0 to count - 1 is not
                // listed.
                if (first && first->group == g) AddElementLines(*slot, writableOnly, realValues, out);
            }
        }
    } else if (treeMode == OD_TREE_MODE_OBJECTS) {
        for (int32_t s = 0; s < record.num_index; ++s) {
            const TOdIndexSlot* slot = record.Slot(s);
            const TOdElement* first = slot ? SlotFirstElement(*slot) : nullptr;
            if (!first) continue;
            AddHeader(TranslateText("Индекс - ").toStdString() + ElementCaption(*first), out);
            AddElementLines(*slot, writableOnly, realValues, out);
        }
    }
    return out;
}

TFormParamExport::TFormParamExport(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint), ui_(std::make_unique<Ui::TFormParamExport>())
{
    ui_->setupUi(this);
    connect(ui_->Go, &QPushButton::clicked, this, &TFormParamExport::GoClick);
    FormCreate();
    if (FormParamLoad) FormParamLoad->SetExportHandler([this](ParamSetExport set) { ShowSet(std::move(set)); });
}

TFormParamExport::~TFormParamExport()
{
    // The handler holds a pointer to this window, so it has to go before the window does; an empty
    // one also hides the load window's export button.
    if (FormParamLoad) FormParamLoad->SetExportHandler(nullptr);
    if (FormParamExport == this) FormParamExport = nullptr;
}

void TFormParamExport::FormCreate() { TranslateForm(this); }

void TFormParamExport::ShowSet(ParamSetExport set)
{
    Record = std::move(set.record);
    TreeRecords = std::move(set.treeRecords);
    TreeMode = set.treeMode;
    // A listing of the set shown before would pass for this one's.
    ui_->RichEditParams->clear();
    show();
    raise();
    activateWindow();
}

void TFormParamExport::GoClick()
{
    ui_->RichEditParams->clear();
    // The text language is read at each click, so a listing made after a change of MainTextMode
    // uses the new one.
    const std::vector<std::string> lines =
        ParamExportLines(Record, TreeMode, ui_->CheckBoxRW->isChecked(), ui_->RB_RealValue->isChecked(),
                         MainTextMode.load());
    QStringList text;
    text.reserve(static_cast<qsizetype>(lines.size()));
    for (const std::string& line : lines) text << QString::fromStdString(line);
    ui_->RichEditParams->setPlainText(text.join('\n'));
}
