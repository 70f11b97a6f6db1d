// Editing values in place in the element grids: choosing a cell checks the access level and lays an
// edit box, or a list of the element's enumeration, over the value; Enter converts and checks the
// typed text and queues the write.
#include "shell/windows/Unit1.h"

#include "canopen/DeviceList.h"
#include "canopen/ErrorReporter.h"
#include "canopen/NetworkCore.h"
#include "canopen/NodeOd.h"
#include "canopen/TextBase.h"
#include "canopen/ValueEntry.h"
#include "canopen/ValueTexts.h"
#include "common/Dialogs.h"
#include "common/Language.h"
#include "common/windows/WidgetHelpers.h"
#include "common/Logger.h"
#include "common/Helpers.h"
#include "common/Numbers.h"
#include "common/UnitSettings.h"
#include "shell/ElementGrid.h"
#include "shell/windows/EventHook.h"
#include "canopen/AccessLevels.h"
#include "scope/windows/ScopePage.h"
#include "ui_Unit1.h"

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalBlocker>

namespace {

void UseEditorFont(QWidget* editor, const QFont& gridFont)
{
    editor->setFont(ProgramSettings.UseMonospacedFont ? MonospacedFont(9) : gridFont);
}

// Leaving an editor for a menu or another window (a question it asked) does not end the edit.
bool LeavesEditor(QEvent* e)
{
    if (e->type() != QEvent::FocusOut) return false;
    // The cast holds only for a focus event, so the type test above has to come first.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(e)->reason();
    return reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason;
}

// The change as the log keeps it.
void LogUserChange(int node, const TOdElement& e, const std::string& newText)
{
    // The element must still hold its old value here, since valueText is printed as the value
    // changed from. An index of 0x1A with subindex 3 is logged as [001A.03].
    LogLineF(5, "Node %d: Parameter '%s' --> '%s [%04X.%02X]' changed from '%s' to '%s' by user", node,
             e.groupText.c_str(), e.fullName.c_str(), static_cast<unsigned>(e.index), static_cast<unsigned>(e.subindex),
             e.valueText.c_str(), newText.c_str());
}

}  // namespace

// Creates one edit box and one list that all edits share. They start hidden as children of the
// form; ShowValueEditor and ShowEnumEditor move them into the viewport of the grid being edited.
void TForm1::InitEditArea()
{
    EditMainReplacer = new QLineEdit(this);
    EditMainReplacer->setObjectName("EditMainReplacer");
    EditMainReplacer->hide();
    ComboBoxMainReplacer = new QComboBox(this);
    ComboBoxMainReplacer->setObjectName("ComboBoxMainReplacer");
    ComboBoxMainReplacer->hide();

    // Hiding an editor that has the focus takes the focus away from it, so a focus loss seen while
    // hidingEditors_ is set does not start another hide from within the first. For key presses the
    // result tells whether the key was used up.
    new EventHook(EditMainReplacer, [this](QEvent* e) {
        if (e->type() == QEvent::KeyPress) return EditMainReplacerKeyPress(static_cast<QKeyEvent*>(e));
        if (LeavesEditor(e) && !hidingEditors_) EditMainReplacerExit();
        return false;
    });
    new EventHook(ComboBoxMainReplacer, [this](QEvent* e) {
        if (LeavesEditor(e) && !hidingEditors_) ComboBoxMainReplacerExit();
        return false;
    });
    // activated comes only from a choice by the user, not from setCurrentIndex, so filling the
    // list queues no write. It also comes when the item already selected is chosen again.
    connect(ComboBoxMainReplacer, &QComboBox::activated, this, [this](int) { ComboBoxMainReplacerChange(); });
}

// Looks the element up anew from the number kept in the editor's "Tag" property, so no pointer
// outlives a change of the dictionary. The tag names no node: the search runs in the current one.
// On a null result slot and position may be left unset and must not be used.
TOdElement* TForm1::EditedElement(const QWidget* editor, int32_t& slot, int32_t& position) const
{
    const int node = CurrentNode.load();
    if (!IsNodeNumber(node)) return nullptr;
    const AbsIndexEntry* where = CO_OD[static_cast<size_t>(node)].AbsEntry(editor->property("Tag").toInt());
    if (!where || where->slot < 0) return nullptr;
    slot = where->slot;
    position = where->position;
    return CO_OD[static_cast<size_t>(node)].Element(slot, position);
}

// Rows count from 1 here, because row 0 stands for the caption line: row 1 is entry 0 of the
// request list and row 0 of the table's model. The checks run from cheap to specific, and an
// editor opens only when all of them let the click through.
void TForm1::StringGridSelectCell(QTableWidget* grid, int column, int row)
{
    const int node = CurrentNode.load();
    if (!IsNodeNumber(node)) return;
    // Done before the remaining checks, so a click that is refused further down still ends the
    // edit that was open.
    HideInplaceEditors();
    if (MUF_CO_State.load() != STATE_NORMAL) return;

    const MUF_REQUEST_LIST& list = grid == ui_->StringGridMonitor ? MonitorRequestList[static_cast<size_t>(node)]
                                                                   : PageRequestList[static_cast<size_t>(node)];
    // With a count of 5, rows 1 to 5 pass and read entries 0 to 4.
    if (row < 1 || row - 1 >= list.count) return;
    const int32_t a = list.abs[static_cast<size_t>(row - 1)];
    const TNodeRecord& record = CO_OD[static_cast<size_t>(node)];
    const AbsIndexEntry* where = record.AbsEntry(a);
    const TOdElement* e = where && where->slot >= 0 ? record.Element(where->slot, where->position) : nullptr;
    if (!e) return;

    // Ctrl on the caption puts the element on the first free oscilloscope channel, a channel key
    // held on that channel.
    if (column == 1 && (QApplication::keyboardModifiers() & Qt::ControlModifier)) {
        ScopePage->PutOnFreeChannel(node, a);
        return;
    }
    if (const int channel = column == 1 ? HeldChannelKey(record.scopeChannels) : -1; channel >= 0) {
        ScopePage->PutOnChannel(node, a, channel);
        return;
    }

    // These refusals come after the oscilloscope shortcuts, so a read-only or protected element
    // can still be put on a channel.
    if (e->flags & OD_FLAG_READ_ONLY) {
        QApplication::beep();
        return;
    }
    // A null result means the present level is enough. The refusal is reported in either case; the
    // setting decides only whether a change of level is offered too.
    if (const char* required = RequiredLevelToEdit(CurrentAccess.Level, e->flags)) {
        const std::string refusal = EditRefusalText(e->index, e->subindex, required);
        ReportError(refusal, true);
        if (ProgramSettings.UserProtectedParamWarning) AskForAccessLevelChange(QString::fromStdString(refusal));
        return;
    }
    // A click on the caption or on the value opens the editor, and both place it over column 2.
    if (column != 1 && column != 2) return;
    // When no list can be filled for the enumeration, the result is -1 and the plain edit box
    // below takes over.
    if (e->displayKind == DISPLAY_ENUM && ShowEnumEditor(grid, 2, row, a, e->textNumber) == 0) return;
    ShowValueEditor(grid, 2, QString::fromStdString(e->valueText.str()), a, row);
}

// visualRect gives viewport coordinates, so the box must be a child of the viewport for its
// geometry to fit the cell. setParent also hides a widget, which is why show comes after it. The
// tag is what later leads Enter and the key filter back to the element.
void TForm1::ShowValueEditor(QTableWidget* grid, int column, const QString& text, int32_t absIndex, int row)
{
    QLineEdit* edit = EditMainReplacer;
    edit->setParent(grid->viewport());
    edit->setProperty("Tag", absIndex);
    // The model has no caption row: row 3 of the caller is model row 2.
    const QRect cell = grid->visualRect(grid->model()->index(row - 1, column));
    edit->setGeometry(cell.left(), cell.top() + 1, cell.width(), cell.height());
    edit->setText(text);
    UseEditorFont(edit, grid->font());
    edit->show();
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
}

// Returns 0 when the list is shown and -1 when there is nothing to list; the list is then neither
// moved nor shown, and the caller falls back to the edit box.
int TForm1::ShowEnumEditor(QTableWidget* grid, int column, int row, int32_t absIndex, int textNumber)
{
    QComboBox* combo = ComboBoxMainReplacer;
    // The tag has to be set before EditedElement is asked below, since that is where it finds the
    // element.
    combo->setProperty("Tag", absIndex);
    const QRect area = grid->visualRect(grid->model()->index(row - 1, column));
    QSignalBlocker quiet(combo);
    // The value as the element shows it, without the mark of a write still running.
    int32_t slot = 0, position = 0;
    const TOdElement* e = EditedElement(combo, slot, position);
    const QTableWidgetItem* cell = grid->item(row - 1, column);
    const QString current = e ? QString::fromStdString(e->valueText.str()) : cell ? cell->text() : QString();
    if (FillEnumEditor(textNumber, current, false) < 0) return -1;
    combo->setParent(grid->viewport());
    UseEditorFont(combo, grid->font());
    // The list may reach beyond the cell to fit its texts, but it is never narrower than the cell.
    combo->setGeometry(area.left(), area.top(), std::max(ComboDropDownWidth(combo), area.width()), area.height());
    combo->show();
    combo->setFocus(Qt::OtherFocusReason);
    return 0;
}

// Goes from the text number to its text entry, from there to the number of an enumeration, and
// then to that enumeration's items. Each item must be added, in the order of the set, because
// ComboBoxMainReplacerChange writes the position in the list as the value.
int TForm1::FillEnumEditor(int textNumber, const QString& current, bool quiet)
{
    QComboBox* combo = ComboBoxMainReplacer;
    QSignalBlocker blocked(combo);
    combo->clear();
    const TextBasePtr base = CurrentTextBase();
    // An unknown text number leaves 0 here. If no set is found under 0, the method fails without a
    // report, as no enumeration was named.
    int32_t enumId = 0;
    if (auto t = base->texts.find(textNumber); t != base->texts.end()) enumId = t->second.sets;
    const auto items = base->sets.find(enumId);
    if (items == base->sets.end()) {
        if (enumId != 0 && !quiet)
            ReportError(TranslateText("Не могу найти перечисление с номером ").toStdString() + std::to_string(enumId),
                        true);
        return -1;
    }
    // If no item equals the current text, the first one is selected; if several do, the last of
    // them is.
    int selected = 0;
    const int language = MainTextMode.load();
    for (size_t i = 0; i < items->second.size(); ++i) {
        const QString text = QString::fromStdString(SelectLangText(items->second[i], language));
        combo->addItem(text);
        if (text == current) selected = static_cast<int>(i);
    }
    combo->setCurrentIndex(selected);
    return 0;
}

// Returns true when the key is used up and false when the edit box is to handle it itself.
bool TForm1::EditMainReplacerKeyPress(QKeyEvent* key)
{
    // Tested first, because Ctrl+C and Ctrl+V can carry a control character as their text, which
    // the range check below would swallow.
    if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Paste)) return false;
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: EditMainReplacerEnter(); return true;
    case Qt::Key_Escape: HideInplaceEditors(); return true;
    case Qt::Key_Backspace:
    case Qt::Key_Delete: return false;
    default: break;
    }
    const QString text = key->text();
    // Keys without a character (arrows, Home, End) move the cursor as usual.
    if (text.isEmpty()) return false;
    int32_t slot = 0, position = 0;
    const TOdElement* e = EditedElement(EditMainReplacer, slot, position);
    // A text of several characters becomes a null character, which the next check swallows along
    // with everything outside printable ASCII, Cyrillic letters included.
    const QChar c = text.size() == 1 ? text.at(0) : QChar();
    if (!e || c.unicode() < 0x20 || c.unicode() > 0x7E) return true;
    const char typed = static_cast<char>(c.unicode());
    // The filter has three outcomes: 0 drops the key, the same character lets the box insert it as
    // usual, and a different character is inserted in its place while the original key is
    // swallowed. insert replaces a selection just as typing would.
    const char k = FilterEditKey(e->displayKind, typed, DecimalSeparator.load());
    if (k == 0) return true;
    if (k == typed) return false;
    EditMainReplacer->insert(QString(QChar(k)));
    return true;
}

// Converts the text, checks it against the limits, then logs and queues the write. Text that
// cannot be converted leaves the box open for correction, whereas a refused range question or a
// vanished element closes it.
void TForm1::EditMainReplacerEnter()
{
    const int node = CurrentNode.load();
    int32_t slot = 0, position = 0;
    const TOdElement* e = EditedElement(EditMainReplacer, slot, position);
    if (!e) {
        HideInplaceEditors();
        return;
    }
    // Copied now because e may no longer be valid once the question has been open; the copy tells
    // afterwards whether the same element is still there.
    const int32_t absIndex = e->absIndex;
    std::string text = EditMainReplacer->text().toStdString();
    if (!ConvertEnteredText(text)) return;  // a hexadecimal entry that is no number: the edit stays

    // Two limits of 0 mean that no range is given. With 0 and 100 the check runs: 100 passes
    // without a question, 120 asks, and OK still writes it.
    if (ProgramSettings.CheckParamRange && (e->min != 0 || e->max != 0)) {
        double value = 0.0;
        if (!StrToFloatAnySep(text, value)) return;  // no number: the edit stays open
        double minimum = 0.0, maximum = 0.0;
        // Limits without a number (a float limit that is NaN) bound nothing.
        if (TryStrToFloat(e->minText.str(), minimum) && TryStrToFloat(e->maxText.str(), maximum) &&
            (value < minimum || value > maximum)) {
            const std::string question =
                RangeQuestionText(value, minimum, maximum, LimitDecimals(e->minText.str(), DecimalSeparator.load()));
            if (MessageBox(QString::fromStdString(question), TranslateText("Внимание!"), MsgButtons::OkCancel,
                           MsgIcon::Warning, this) != MsgResult::Ok) {
                HideInplaceEditors();
                return;
            }
            // The ticks went on while the question was open: the element may be gone.
            e = CurrentNode.load() == node ? EditedElement(EditMainReplacer, slot, position) : nullptr;
            // The lookup has also refreshed slot and position, which the write below uses.
            if (!e || e->absIndex != absIndex) {
                HideInplaceEditors();
                return;
            }
        }
    }
    // Logged ahead of the write, while the element still shows the value being replaced.
    LogUserChange(node, *e, text);
    WriteElementText(static_cast<uint8_t>(node), slot, position, text);
    HideInplaceEditors();
}

// The value written is the position of the item, not its text: choosing the third item writes "2",
// while the log keeps the text the user saw. If the element is gone, the list just closes.
void TForm1::ComboBoxMainReplacerChange()
{
    const int node = CurrentNode.load();
    int32_t slot = 0, position = 0;
    if (const TOdElement* e = EditedElement(ComboBoxMainReplacer, slot, position)) {
        LogUserChange(node, *e, ComboBoxMainReplacer->currentText().toStdString());
        WriteElementText(static_cast<uint8_t>(node), slot, position, std::to_string(ComboBoxMainReplacer->currentIndex()));
    }
    HideInplaceEditors();
}

// Leaving an editor drops what was typed; only Enter, or a choice in the list, leads to a write.
void TForm1::EditMainReplacerExit() { HideInplaceEditors(); }
void TForm1::ComboBoxMainReplacerExit() { HideInplaceEditors(); }
