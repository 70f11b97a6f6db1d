/*
 * Replaces the texts of a window with their translations, looked up by a key made of object names
 * and by the current text. TranslateForm sets the title, then walks down the object tree and hands
 * named actions and widgets to the function for their kind, which reads a text, passes it through
 * TranslateComponentText and writes the result back. With dictionary language 0 nothing changes.
 * The walk down and the building of keys use the same test for a window, so both stop at the same
 * border.
 */
#include "common/windows/FormTexts.h"

#include "common/Language.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDockWidget>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolBox>
#include <QTreeWidget>

namespace {

bool IsInternalName(const QString& name) { return name.isEmpty() || name.startsWith(QLatin1String("qt_")); }

// Menus have the popup type: the walk goes down into them, and the keys of their actions continue
// up to the window that owns the menu.
bool IsPathWindow(const QObject* o)
{
    const auto* w = qobject_cast<const QWidget*>(o);
    return w && w->isWindow() && w->windowType() != Qt::Popup;
}

// Levels the window layout does not name: see ComponentPath.
bool IsTransparentLevel(const QObject* o)
{
    if (IsInternalName(o->objectName()) || qobject_cast<const QMenuBar*>(o)) return true;
    // The central widget is known by its main window, so it is left out even when it has a name.
    const auto* main = qobject_cast<const QMainWindow*>(o->parent());
    return main && main->centralWidget() == o;
}

}  // namespace

std::string ComponentPath(const QObject* component, std::string_view property)
{
    std::string prefix;
    // Climbs from the object and puts each name in front. For Label1 in an unnamed frame of the
    // window FormA the prefix is "Label1-", stays so at the frame and ends as "FormA-Label1-". The
    // window's own name is added before the loop stops.
    for (const QObject* o = component; o; o = o->parent()) {
        if (!IsTransparentLevel(o)) prefix = o->objectName().toStdString() + "-" + prefix;
        if (IsPathWindow(o)) break;
    }
    std::string prop(property);
    for (size_t pos; (pos = prop.find("->")) != std::string::npos;) prop.replace(pos, 2, "-");
    return prefix + prop;
}

QString TranslateComponentText(const QObject* component, std::string_view property, const QString& text)
{
    // An empty text stays empty, so an object without a hint is not looked up.
    if (DictionaryLanguage() == 0 || text.isEmpty() || !component) return text;
    return TranslateComponentEntry(ComponentPath(component, property), text);
}

namespace {

QString Tr(const QObject* o, const std::string& property, const QString& text)
{
    return TranslateComponentText(o, property, text);
}

std::string Indexed(const char* property, int i) { return property + std::to_string(i); }

// The tooltip Qt derives from an action's text when none was set.
QString DerivedToolTip(QString text)
{
    text.remove(QLatin1String("..."));
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        // A single "&" marks the shortcut letter and is dropped, while the character after it is
        // kept unread: "&Open..." gives "Open", and "A && B" gives "A & B".
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

void TranslateAction(QAction* a)
{
    if (a->isSeparator()) return;
    const QString tip = a->toolTip();
    // Has to be decided before setText, since a derived tooltip changes with the text. Such a
    // tooltip is not set here, so that it goes on following the translated caption.
    const bool ownTip = tip != DerivedToolTip(a->text());
    a->setText(Tr(a, "Caption", a->text()));
    if (ownTip) a->setToolTip(Tr(a, "Hint", tip));
}

void TranslateComboBox(QComboBox* box)
{
    // Read before the items change, because a new text for the current item also overwrites the
    // edit line. It is put back last.
    const QString text = box->isEditable() ? Tr(box, "Text", box->currentText()) : QString();
    const int index = box->currentIndex();
    for (int i = 0; i < box->count(); ++i)
        box->setItemText(i, Tr(box, Indexed("Items-Strings_", i), box->itemText(i)));
    box->setCurrentIndex(index);
    if (box->isEditable()) box->setEditText(text);
}

void TranslateItemViews(QWidget* w)
{
    if (auto* list = qobject_cast<QListWidget*>(w)) {
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setText(Tr(w, Indexed("Items-Strings_", i), list->item(i)->text()));
    } else if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
        // Of a tree only the header is translated; its rows keep their texts.
        if (QTreeWidgetItem* header = tree->headerItem())
            for (int c = 0; c < header->columnCount(); ++c)
                header->setText(c, Tr(w, Indexed("Columns-", c), header->text(c)));
    } else if (auto* table = qobject_cast<QTableWidget*>(w)) {
        for (int c = 0; c < table->columnCount(); ++c)
            if (QTableWidgetItem* item = table->horizontalHeaderItem(c))
                item->setText(Tr(w, Indexed("Columns-", c), item->text()));
        for (int r = 0; r < table->rowCount(); ++r)
            if (QTableWidgetItem* item = table->verticalHeaderItem(r))
                item->setText(Tr(w, Indexed("Rows-", r), item->text()));
    }
}

// A page of a tab widget or tool box carries its caption and hint in its container.
bool TranslatePage(QWidget* w)
{
    QWidget* stack = w->parentWidget();
    if (!qobject_cast<QStackedWidget*>(stack)) {
        // Tool-box pages sit in a scroll area's viewport.
        for (QWidget* p = stack; p; p = p->parentWidget()) {
            if (auto* box = qobject_cast<QToolBox*>(p)) {
                const int i = box->indexOf(w);
                // Controls deeper inside a page reach the tool box too. They are not pages, so
                // they return false and are translated as ordinary widgets.
                if (i < 0) return false;
                box->setItemText(i, Tr(w, "Caption", box->itemText(i)));
                box->setItemToolTip(i, Tr(w, "Hint", box->itemToolTip(i)));
                return true;
            }
            if (p->isWindow()) break;
        }
        return false;
    }
    auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget());
    // A stacked widget outside a tab widget has no captions to set; its pages count as ordinary
    // widgets.
    const int i = tabs ? tabs->indexOf(w) : -1;
    if (i < 0) return false;
    tabs->setTabText(i, Tr(w, "Caption", tabs->tabText(i)));
    tabs->setTabToolTip(i, Tr(w, "Hint", tabs->tabToolTip(i)));
    return true;
}

void TranslateWidget(QWidget* w)
{
    // For a page the caption and hint now stand in its container, and its own tooltip is left as
    // it was.
    if (TranslatePage(w)) return;
    if (auto* label = qobject_cast<QLabel*>(w))
        label->setText(Tr(w, "Caption", label->text()));
    else if (auto* button = qobject_cast<QAbstractButton*>(w))
        button->setText(Tr(w, "Caption", button->text()));
    else if (auto* group = qobject_cast<QGroupBox*>(w))
        group->setTitle(Tr(w, "Caption", group->title()));
    else if (auto* menu = qobject_cast<QMenu*>(w))
        menu->setTitle(Tr(w, "Caption", menu->title()));
    else if (auto* dock = qobject_cast<QDockWidget*>(w))
        dock->setWindowTitle(Tr(w, "Caption", dock->windowTitle()));
    else if (auto* edit = qobject_cast<QLineEdit*>(w))
        edit->setText(Tr(w, "Text", edit->text()));
    else if (auto* box = qobject_cast<QComboBox*>(w))
        TranslateComboBox(box);
    else
        TranslateItemViews(w);
    w->setToolTip(Tr(w, "Hint", w->toolTip()));
}

void TranslateChildren(QObject* parent)
{
    for (QObject* child : parent->children()) {
        if (IsPathWindow(child)) continue;  // a window of its own translates itself
        // An object without a usable name has no key of its own, but the walk still goes into it,
        // as named objects may lie inside.
        if (!IsInternalName(child->objectName())) {
            if (auto* action = qobject_cast<QAction*>(child))
                TranslateAction(action);
            else if (auto* w = qobject_cast<QWidget*>(child))
                TranslateWidget(w);
        }
        TranslateChildren(child);
    }
}

}  // namespace

void TranslateForm(QWidget* form)
{
    if (!form || DictionaryLanguage() == 0) return;
    form->setWindowTitle(Tr(form, "Caption", form->windowTitle()));
    TranslateChildren(form);
}
