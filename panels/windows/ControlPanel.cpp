/*
 * Builds, saves, copies, aligns and styles the components of a control panel, which are real child
 * widgets that also implement IControlPanelComponent. No separate list of them is held here: the
 * container operations walk the widget's direct children anew on each call. Elements become
 * widgets through CreateComponentFromXml, widgets become elements through SaveToXml, and cloning
 * joins the two. The shared handlers decide how a component behaves: Attach reads them once the
 * component's controls exist, sets up the pop-up menu, and in design mode installs a mouse filter
 * that takes the events before the controls see them.
 */
#include "panels/windows/ControlPanel.h"

#include "panels/windows/ControlPanelButton.h"
#include "panels/windows/ControlPanelCheckBox.h"
#include "panels/windows/ControlPanelGroupBox.h"
#include "panels/windows/ControlPanelLabel.h"
#include "panels/windows/ControlPanelPanel.h"
#include "panels/windows/ControlPanelSlider.h"
#include "panels/windows/ControlPanelVariable.h"

#include "common/Cp1251.h"
#include "common/Dialogs.h"
#include "common/Language.h"
#include "common/Paths.h"
#include "common/UnitSettings.h"

#include <QChildEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>

IControlPanelComponent* GetControlPanelComponent(QWidget* control)
{
    // A cross-cast from the widget side to the interface side of the same object, so it needs the
    // complete dynamic type; a null control gives nullptr. The tag check also turns away an
    // implementer whose Kind() is not one of the known component tags.
    auto* c = dynamic_cast<IControlPanelComponent*>(control);
    return c && IsComponentTag(c->Kind()) ? c : nullptr;
}

std::vector<IControlPanelComponent*> ContainerComponents(QWidget* container)
{
    // The result is a snapshot of the child list, so a caller may delete or reparent components
    // while looping over it. Components nested deeper are not included; callers that need them
    // recurse.
    std::vector<IControlPanelComponent*> out;
    if (!container) return out;
    for (QObject* child : container->children())
        if (auto* w = qobject_cast<QWidget*>(child))
            if (IControlPanelComponent* c = GetControlPanelComponent(w)) out.push_back(c);
    return out;
}

QWidget* CreateComponentFromXml(QWidget* parent, const XMLNode& e, const PanelHandlers& h)
{
    const char* name = e.nodeName();
    switch (ComponentTagOfElement(name ? name : "")) {
    case TAG_PANEL: return TControlPanelPanel::CreateFromXml(parent, h, e);
    case TAG_GROUPBOX: return TControlPanelGroupBox::CreateFromXml(parent, h, e);
    case TAG_BUTTON: return TControlPanelButton::CreateFromXml(parent, h, e);
    case TAG_VARIABLE: return TControlPanelVariable::CreateFromXml(parent, h, e);
    case TAG_SLIDER: return TControlPanelSlider::CreateFromXml(parent, h, e);
    case TAG_CHECKBOX: return TControlPanelCheckBox::CreateFromXml(parent, h, e);
    case TAG_LABEL: return TControlPanelLabel::CreateFromXml(parent, h, e);
    default: return nullptr;
    }
}

QWidget* CreateNewComponent(int32_t tag, QWidget* parent, int x, int y, const PanelHandlers& h)
{
    switch (tag) {
    case TAG_PANEL: return TControlPanelPanel::CreateNew(parent, x, y, h);
    case TAG_GROUPBOX: return TControlPanelGroupBox::CreateNew(parent, x, y, h);
    case TAG_BUTTON: return TControlPanelButton::CreateNew(parent, x, y, h);
    case TAG_VARIABLE: return TControlPanelVariable::CreateNew(parent, x, y, h);
    case TAG_SLIDER: return TControlPanelSlider::CreateNew(parent, x, y, h);
    case TAG_CHECKBOX: return TControlPanelCheckBox::CreateNew(parent, x, y, h);
    case TAG_LABEL: return TControlPanelLabel::CreateNew(parent, x, y, h);
    default: return nullptr;
    }
}

QWidget* CloneThroughXml(IControlPanelComponent& source, QWidget* newParent, int x, int y, const PanelHandlers& h)
{
    // The source is written out in full before the copy exists. With newParent equal to the source
    // or lying inside it, building first would make the copy part of what is being saved.
    XMLNode holder = XMLNode::makeTopNode(kControlsElement);
    source.SaveToXml(holder);
    // The handlers are shared and const, so a private copy is changed instead. With
    // registerControl cleared, FinishFromXml skips the binding step; the clone goes on holding
    // this reduced set.
    auto unregistered = std::make_shared<ControlPanelHandlers>(*h);
    unregistered->registerControl = nullptr;
    QWidget* copy = CreateComponentFromXml(newParent, holder.childAt(0), unregistered);
    // The element carries the source's position, so the copy is shifted by the difference: built
    // at (10, 20) and wanted at (50, 60), it moves by (40, 40). MoveBy clamps, so a target out of
    // range ends at the limit. When nothing was built, the lookup gives nullptr and copy is not
    // dereferenced.
    if (IControlPanelComponent* c = GetControlPanelComponent(copy)) c->MoveBy(x - copy->x(), y - copy->y());
    return copy;
}

void LoadControlPanelComponents(QWidget* container, const XMLNode& list, const PanelHandlers& h)
{
    if (!container || list.isNull()) return;
    const int n = list.childCount();
    for (int i = 0; i < n; ++i) CreateComponentFromXml(container, list.childAt(i), h);
}

void SaveControlPanelComponents(QWidget* container, XMLNode& node)
{
    // Runs backwards because deleting a child shifts the ones after it down; a forward loop would
    // skip elements. The background element stays in front and the components are appended behind
    // it.
    for (int i = node.childCount() - 1; i >= 0; --i) {
        XMLNode child = node.childAt(i);
        const char* name = child.nodeName();
        if (!name || std::string_view(name) != "backgroundImage") child.deleteSubtree();
    }
    for (IControlPanelComponent* c : ContainerComponents(container)) c->SaveToXml(node);
}

void SaveContainerChildren(QWidget* container, XMLNode element)
{
    const std::vector<IControlPanelComponent*> children = ContainerComponents(container);
    // Returning before newChild is what keeps an empty container from getting an empty list
    // element.
    if (children.empty()) return;
    XMLNode controls = element.newChild(kControlsElement);
    for (IControlPanelComponent* c : children) c->SaveToXml(controls);
}

void DeleteControlPanelComponents(QWidget* container)
{
    // Each delete removes the widget from its parent's child list, which is why the loop must run
    // over the snapshot and not over children() itself. The interface's virtual destructor makes
    // deleting through this pointer destroy the whole widget.
    for (IControlPanelComponent* c : ContainerComponents(container)) delete c;
}

bool AlignComponentsToGrid(QWidget* container, int step)
{
    const std::vector<IControlPanelComponent*> components = ContainerComponents(container);
    std::vector<QRect> boxes;
    boxes.reserve(components.size());
    // boxes and components run in parallel: the rectangle overload changes the boxes in place, and
    // index i must still mean the same component afterwards.
    for (IControlPanelComponent* c : components) boxes.push_back(c->GetControl()->geometry());
    const AlignResult r = AlignComponentsToGrid(boxes, step);
    for (size_t i = 0; i < components.size(); ++i) {
        QWidget* w = components[i]->GetControl();
        // The new place is applied as a difference from the current one: a box taken from x = 13
        // to x = 16 gives a move of 3. Only positions are carried back, not sizes, and they are
        // applied even when the layout did not settle.
        components[i]->MoveBy(boxes[i].x() - w->x(), boxes[i].y() - w->y());
    }
    return r.settled;
}

void PlaceConfigDialog(QWidget* dialog, QWidget* component)
{
    if (!dialog || !component) return;
    QScreen* screen = component->screen();
    // Stays empty when the component has no screen, leaving the placement rule to work without
    // monitor bounds. The position and size of the component are passed in global coordinates,
    // matching the screen's geometry.
    std::optional<QRect> monitor;
    if (screen) monitor = screen->geometry();
    // The dialog's frame, title bar included, is what stays on the monitor: move() places the
    // frame once the window manager has framed the dialog (before that, the dialog as if it had
    // none; it is fitted again once framed).
    const QPoint at = PlaceConfigDialog(monitor, component->mapToGlobal(QPoint(0, 0)), component->size(),
                                        dialog->frameGeometry().size());
    dialog->move(at);
}

std::vector<PanelComponentText> PanelComponentTexts(QWidget* container)
{
    std::vector<PanelComponentText> out;
    for (IControlPanelComponent* c : ContainerComponents(container)) {
        switch (c->Kind()) {
        case TAG_PANEL:
        case TAG_GROUPBOX: {
            // The inner texts go in at the container's own place, so the result is in depth-first
            // child order. Buttons and labels add nothing.
            const std::vector<PanelComponentText> inner = PanelComponentTexts(c->GetControl());
            out.insert(out.end(), inner.begin(), inner.end());
            break;
        }
        case TAG_VARIABLE:
        case TAG_SLIDER:
        case TAG_CHECKBOX: out.push_back(c->Texts()); break;
        default: break;
        }
    }
    return out;
}

void ApplyComponentFont(QWidget* w, const FontAttrs& font)
{
    QFont f = w->font();
    // Qt rejects a pixel size of zero or less, so the lower limit keeps a bad size in a profile
    // from leaving the old size in force; the upper limit bounds the glyphs.
    f.setPixelSize(std::clamp(FontPixelSize(font.size), 1, 400));
    f.setBold(font.bold);
    w->setFont(f);
}

ShownCaption FitCaption(const QFont& font, const QString& caption)
{
    const QFontMetrics metrics(font);
    ShownCaption shown;
    // Everything below works on at most this many characters, whatever the caption's length.
    const qsizetype examined = std::min(caption.size(), kMaxShownCaption);
    // Pieces of a few characters, never splitting a surrogate pair: the advance of a text that
    // passes the bound is never asked for.
    constexpr qsizetype kPiece = 64;
    const auto pieceEnd = [&caption, examined](qsizetype from, qsizetype length) {
        qsizetype end = std::min(from + length, examined);
        // Takes in the second half of a surrogate pair that the boundary would split: from 0 with
        // length 64, a high surrogate at index 63 moves the end to 65. The end can therefore pass
        // `examined` by one, but never the caption's size.
        if (end < caption.size() && end > from && caption.at(end - 1).isHighSurrogate()) ++end;
        return end;
    };
    // Lines below the bound are not shown either.
    const int lineHeight = std::max(1, metrics.lineSpacing());
    int64_t width = 0;
    // The height of the first line; every newline then adds one line spacing. With a height of 16
    // and a spacing of 20, two newlines give 56.
    int64_t bottom = metrics.height();
    qsizetype at = 0;
    while (at < examined) {
        qsizetype end = pieceEnd(at, kPiece);
        for (qsizetype i = at; i < end; ++i) {
            if (caption.at(i) != '\n') continue;
            bottom += lineHeight;
            if (bottom > kMaxComponentExtent) {
                // The piece now stops before the newline that would start a line below the bound.
                // Its remaining characters are still measured for width before the loop ends.
                end = i;
                shown.cut = true;
                break;
            }
        }
        const int piece = metrics.horizontalAdvance(caption.mid(at, end - at));
        if (width + piece > kMaxComponentExtent) {
            // The last characters that fit, one at a time.
            while (at < end) {
                const qsizetype next = pieceEnd(at, 1);
                const int one = metrics.horizontalAdvance(caption.mid(at, next - at));
                // `at` moves on only after a character is known to fit, so it always marks the end
                // of the accepted text and `width` its summed advance.
                if (width + one > kMaxComponentExtent) break;
                width += one;
                at = next;
            }
            shown.cut = true;
            break;
        }
        width += piece;
        at = end;
        if (shown.cut) break;
    }
    // Catches the caption that stayed within the width and height but is longer than the examined
    // part: 10000 narrow characters may end the loop at 8192 without either bound being reached.
    if (at < caption.size()) shown.cut = true;
    if (!shown.cut) {
        // A caption that fits is measured whole, as it is drawn (pairs of letters across the
        // pieces' edges are closer together).
        shown.text = caption;
        shown.width = std::min(metrics.horizontalAdvance(caption), kMaxComponentExtent);
        return shown;
    }
    shown.text = caption.first(at);
    shown.width = static_cast<int>(width);
    return shown;
}

void FitLabelToText(QLabel* label)
{
    // sizeHint follows the label's current text and font, so both must be set before this call.
    label->resize(label->sizeHint().boundedTo(QSize(kMaxComponentExtent, kMaxComponentExtent)));
}

void SetBackgroundColor(QWidget* w, ColorRef color)
{
    QPalette p = w->palette();
    // System colours are resolved against a fresh QPalette, not the widget's own, so a colour set
    // here earlier does not feed into the next one. Three roles get the colour because widget
    // classes paint their backgrounds from different ones.
    const QColor c = ColorRefToQColor(color, QPalette());
    p.setColor(QPalette::Window, c);
    p.setColor(QPalette::Button, c);
    p.setColor(QPalette::Base, c);
    w->setPalette(p);
    // Without this a plain child widget does not paint its Window colour and its parent shows
    // through.
    w->setAutoFillBackground(true);
}

void SetTextColor(QWidget* w, ColorRef color)
{
    QPalette p = w->palette();
    const QColor c = ColorRefToQColor(color, QPalette());
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::ButtonText, c);
    p.setColor(QPalette::Text, c);
    w->setPalette(p);
}

QString FileDialogFilter(const QString& pairs)
{
    const QStringList parts = pairs.split('|');
    QStringList out;
    // Takes the parts two at a time; a last name without a pattern is dropped, so "A|*.a|B" gives
    // just "A (*.a)".
    for (int i = 0; i + 1 < parts.size(); i += 2) out << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
    return out.join(";;");
}

std::optional<std::string> ChoosePictureFile(QWidget* parent)
{
    const QString file = OpenFileDialog(
        TranslateText("Выберите фоновое изображение"),
        QString::fromStdString(PathText(AppPath(ProgramSettings.WallpaperImagesDir))),
        FileDialogFilter(TranslateText("Поддерживаемые изображения|*.bmp;*.gif;*.png;*.jpg;*.jpeg;*.tif;*.tiff;*.wmf;*.emf|Все файлы|*.*")),
        parent);
    if (file.isEmpty()) return std::nullopt;
    const fs::path path = PathFromText(file.toStdString());
    std::string bytes;
    // A failed read returns before the setting is touched, so only a folder that yielded a picture
    // is remembered.
    if (!ReadFileBytes(path, bytes)) return std::nullopt;
    const std::string folder = PathText(path.parent_path()) + "/";
    // The length is checked with the trailing slash already added; a folder that is too long
    // leaves the former setting in place, and the picture is still returned.
    if (Utf8Length(folder) <= kSettingsPathMax) ProgramSettings.WallpaperImagesDir = folder;
    return bytes;
}

// ---- the parts every component shares ----

namespace {

void ShowMenu(QWidget* component, const std::vector<PanelMenuItem>& items, const QPoint& at)
{
    // The menu belongs to the component's window, not to the component: a child of the component
    // would be taken for one of its own controls (the designer's mouse handling would swallow its
    // clicks), and an item that deletes the component would delete the open menu with it.
    QWidget* window = component->window();
    QMenu menu(window);
    std::vector<std::pair<QAction*, std::function<void(QWidget*)>>> actions;
    for (const PanelMenuItem& item : items) {
        if (item.text == "-") {
            menu.addSeparator();
            continue;
        }
        actions.emplace_back(menu.addAction(item.text), item.triggered);
    }
    // exec runs its own event loop, in which the component may be destroyed; the QPointer then
    // turns null. It is tested when the deferred call runs, since the component can also go
    // between the choice and the call.
    QPointer<QWidget> source(component);
    QAction* chosen = menu.exec(component->mapToGlobal(at));
    if (!chosen) return;
    for (const auto& [action, triggered] : actions)
        if (action == chosen && triggered) {
            // Once the menu's own events are over: the item may delete the component.
            QTimer::singleShot(0, window, [source, triggered = triggered] {
                if (source) triggered(source);
            });
            return;
        }
}

// A component's own controls (not the components inside a container).
void ForOwnControls(QWidget* component, const std::function<void(QWidget*)>& f)
{
    for (QObject* child : component->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        // Skips a nested component together with everything below it: its controls belong to its
        // own Attach, and a second filter from the outer component would report their events under
        // the wrong component.
        if (!w || GetControlPanelComponent(w)) continue;
        f(w);
        ForOwnControls(w, f);
    }
}

}  // namespace

void ComponentParts::Attach(QWidget* component, bool container)
{
    // With NoContextMenu Qt leaves the request to the parent widget, so a right-click on an inner
    // control reaches the component and opens its menu.
    ForOwnControls(component, [](QWidget* w) { w->setContextMenuPolicy(Qt::NoContextMenu); });
    const ControlPanelHandlers& h = *handlers_;
    std::vector<PanelMenuItem> items;
    if (container)
        for (const PanelMenuItem& item : h.containerMenu)
            if (item.tag != 1) items.push_back(item);
    if (!h.componentMenu.empty()) {
        // The separator is added only between two non-empty groups. Three container items, one of
        // them with tag 1, and two component items give 2 + 1 + 2 = 5 entries.
        if (!items.empty()) items.push_back({"-", 0, nullptr});
        items.insert(items.end(), h.componentMenu.begin(), h.componentMenu.end());
    }
    if (!items.empty()) {
        component->setContextMenuPolicy(Qt::CustomContextMenu);
        // The items are captured by value, so the menu keeps the content it had at Attach.
        QObject::connect(component, &QWidget::customContextMenuRequested, component,
                         [component, items](const QPoint& at) { ShowMenu(component, items, at); });
    }
    if (h.Designing()) {
        // One filter serves the component and all its own controls. The component is its parent
        // and so destroys it; the filter's plain component_ pointer relies on that.
        auto* filter = new DesignerMouseFilter(component, handlers_);
        component->installEventFilter(filter);
        ForOwnControls(component, [filter](QWidget* w) { w->installEventFilter(filter); });
    }
}

DesignerMouseFilter::DesignerMouseFilter(QWidget* component, PanelHandlers handlers)
    : QObject(component), component_(component), handlers_(std::move(handlers))
{
}

bool DesignerMouseFilter::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // A control the component makes later (once it is complete) is held like the others; a
    // component put inside a container has filters of its own.
    if (type == QEvent::ChildPolished) {
        auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child());
        // A window (a menu, a dialog) that has the component as its parent is no control of it.
        if (child && !child->isWindow() && !GetControlPanelComponent(child)) {
            child->installEventFilter(this);
            child->setContextMenuPolicy(Qt::NoContextMenu);
        }
        return false;
    }
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseMove &&
        type != QEvent::MouseButtonDblClick)
        return false;
    auto* me = static_cast<QMouseEvent*>(event);
    auto* from = qobject_cast<QWidget*>(watched);
    if (from && from != component_ && from->isWindow()) return false;
    // Brings the point into the component's coordinates: a press at (3, 4) on a control placed at
    // (10, 5) is reported at (13, 9). Points from inner controls are rounded to whole pixels
    // first.
    const QPointF local = from && from != component_ ? QPointF(from->mapTo(component_, me->position().toPoint())) : me->position();
    // The handlers get a new event because the original holds the inner control's coordinates. The
    // global position is passed unchanged.
    QMouseEvent mapped(me->type(), local, me->globalPosition(), me->button(), me->buttons(), me->modifiers());
    const ControlPanelHandlers& h = *handlers_;
    switch (type) {
    case QEvent::MouseButtonPress:
    // A double-click goes to mouseDown as well; the event keeps its own type, by which the handler
    // can tell the two apart.
    case QEvent::MouseButtonDblClick:
        if (h.mouseDown) h.mouseDown(component_, &mapped);
        break;
    case QEvent::MouseButtonRelease:
        if (h.mouseUp) h.mouseUp(component_, &mapped);
        break;
    default:
        if (h.mouseMove) h.mouseMove(component_, &mapped);
        break;
    }
    // Stops the event even when its handler is not set, so a button or slider does not react while
    // any one of the three mouse handlers puts the panel in design mode.
    return true;
}
