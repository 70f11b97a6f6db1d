// Control-panel components on windows. Every component is a control of its container and a
// IControlPanelComponent, through which the designer and the panel builder treat the seven kinds
// alike. A tree of components is built from a panel's XML with one set of handlers: the designer
// passes its menus and mouse handlers (the components then never act themselves), the main window
// its runtime handlers, the register callback that binds each component and the current node's
// dictionary.
#pragma once

#include "common/xmlParser.h"
#include "panels/ComponentTexts.h"
#include "panels/ComponentXml.h"
#include "panels/PanelRules.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QFont;
class QLabel;
class QMouseEvent;
class QWidget;
struct TNodeRecord;
struct TProfileFull;
class TControlPanelButton;
class TControlPanelCheckBox;
class TControlPanelSlider;
class TControlPanelVariable;

class IControlPanelComponent {
public:
    virtual ~IControlPanelComponent() = default;
    // A new component of the same kind under newParent at (x, y): every attribute of this one, the
    // same handlers; the register callback is not called. Its control.
    virtual QWidget* Clone(QWidget* newParent, int x, int y) = 0;
    virtual QWidget* GetControl() = 0;
    // Appends the component's element (a container's with its children) as the last child.
    virtual bool SaveToXml(XMLNode& parent) = 0;
    // The kind's configuration dialog, modal, owned by `owner`; the profile being edited.
    virtual bool ShowConfigDialog(QWidget* owner, const TProfileFull* profile) = 0;
    virtual void MoveBy(int dx, int dy) = 0;
    virtual void ResizeBy(int dw, int dh) = 0;
    virtual int32_t Kind() const = 0;
    // Caption and value text for a capture dump (value field, slider, check box).
    virtual PanelComponentText Texts() const { return {Kind(), {}, {}}; }
};

// An item of a component's pop-up menu: "-" is a separator; tag 1 marks the designer's item for
// the page's own background, which containers leave out. `triggered` gets the component whose menu
// was opened.
struct PanelMenuItem {
    QString text;
    int tag = 0;
    std::function<void(QWidget* component)> triggered;
};

struct ControlPanelHandlers {
    // The designer.
    std::vector<PanelMenuItem> containerMenu;
    std::vector<PanelMenuItem> componentMenu;
    // Mouse events on a component and its own controls, with the position in the component's
    // coordinates; while they are set the components' controls never act themselves.
    std::function<void(QWidget* component, QMouseEvent* event)> mouseDown, mouseUp, mouseMove;
    // The running panel.
    std::function<void(TControlPanelButton&)> buttonPress;
    std::function<void(TControlPanelSlider&)> sliderWrite;
    std::function<void(TControlPanelVariable&)> valueEdit;
    std::function<void(TControlPanelCheckBox&)> checkBoxClick;
    // Called for every component built from XML, children before their container; false marks the
    // component as unbound.
    std::function<bool(QWidget* control)> registerControl;
    const TNodeRecord* dictionary = nullptr;  // the current node's (units and decimals of sliders)
    int textLanguage = 0;

    bool Designing() const { return bool(mouseDown) || bool(mouseUp) || bool(mouseMove); }
};
using PanelHandlers = std::shared_ptr<const ControlPanelHandlers>;

// The component interface of a control; nullptr for anything else.
IControlPanelComponent* GetControlPanelComponent(QWidget* control);
// The components among the container's direct children, in child order.
std::vector<IControlPanelComponent*> ContainerComponents(QWidget* container);

// Builds the components of a list node ("Controls", or a panel's own element) on the container:
// "Panel", "Button", "ViewVar", "Slider", "CheckBox", "GroupBox" and "Label" elements, exactly
// so named; others are skipped.
void LoadControlPanelComponents(QWidget* container, const XMLNode& list, const PanelHandlers& handlers);
// One component from its element; nullptr for an element of another name.
QWidget* CreateComponentFromXml(QWidget* parent, const XMLNode& element, const PanelHandlers& handlers);
// A new component of a kind with its defaults at (x, y) (the designer's and the quick-add's).
QWidget* CreateNewComponent(int32_t tag, QWidget* parent, int x, int y, const PanelHandlers& handlers);
// A container's element gets its components under "Controls" (no "Controls" without components).
void SaveContainerChildren(QWidget* container, XMLNode element);
// Replaces every child element of the node except `backgroundImage` by the container's components.
void SaveControlPanelComponents(QWidget* container, XMLNode& node);
// Destroys the container's components; other children stay.
void DeleteControlPanelComponents(QWidget* container);
// The designer's align command on the container's components; true when the layout settled.
bool AlignComponentsToGrid(QWidget* container, int step);
// Puts a configuration dialog beside its component on the component's monitor.
void PlaceConfigDialog(QWidget* dialog, QWidget* component);
// The captions and value texts of the container's value fields, sliders and check boxes, walking
// into panels and group boxes.
std::vector<PanelComponentText> PanelComponentTexts(QWidget* container);

// A copy of a component built from its own element with the same handlers, the register callback
// left out; the copy is taken before anything is built, so a container pasted into itself cannot
// copy its copy. Placed at (x, y) under newParent.
QWidget* CloneThroughXml(IControlPanelComponent& source, QWidget* newParent, int x, int y, const PanelHandlers& handlers);

// "Name|*.a;*.b|Other|*.*" as the file dialog's "Name (*.a *.b);;Other (*.*)".
QString FileDialogFilter(const QString& pairs);

// The open dialog for a background picture, in the folder WallpaperImagesDir, which then keeps the
// chosen file's folder (unless too long for the setting). The file's bytes; none when nothing was
// chosen or the file cannot be read.
std::optional<std::string> ChoosePictureFile(QWidget* parent);

// Fonts of components: the size in points drawn at 96 dpi, bold or not.
void ApplyComponentFont(QWidget* w, const FontAttrs& font);
// A caption as a component shows it: the characters whose advance in the font fits within the
// bound of components (the whole caption when it fits), and their advance. The caption is measured
// a piece at a time and no further than the bound, and at most kMaxShownCaption characters of it,
// so that a caption of any length (a profile may hold millions of characters) costs no more than
// what can be seen of it. The caption itself is kept whole by the component.
struct ShownCaption {
    QString text;
    int width = 0;     // the advance of text, at most the bound
    bool cut = false;  // text is a beginning of the caption
};
inline constexpr qsizetype kMaxShownCaption = 8192;
ShownCaption FitCaption(const QFont& font, const QString& caption);
// A label sized to the text it shows, the size kept within the bound of components.
void FitLabelToText(QLabel* label);
// Paints a widget's background with a panel colour (system colours from its palette).
void SetBackgroundColor(QWidget* w, ColorRef color);
void SetTextColor(QWidget* w, ColorRef color);

// The parts every component shares: its handlers, its menu, the designer's mouse handling and the
// context menus of its own controls. A component calls Attach after its controls exist.
class ComponentParts {
public:
    explicit ComponentParts(PanelHandlers handlers) : handlers_(std::move(handlers)) {}
    const PanelHandlers& Handlers() const { return handlers_; }
    // The component's pop-up menu (designer) and the mouse filter on the component and its own
    // controls; a component's own controls never open menus of their own.
    void Attach(QWidget* component, bool container);

private:
    PanelHandlers handlers_;
};

// What the seven kinds do alike, for a kind `Derived` built on the control class `QtBase`: its
// handlers and parts, copying through its XML, moving, and the last steps of building it. A kind
// gives `Attributes()` (its record with its position and size) and, when an unbound object marks it,
// `MarkUnbound()`.
template <class Derived, class QtBase, int32_t Tag>
class TControlPanelComponentOf : public QtBase, public IControlPanelComponent {
public:
    QWidget* Clone(QWidget* newParent, int x, int y) override
    {
        return CloneThroughXml(*this, newParent, x, y, parts_.Handlers());
    }
    QWidget* GetControl() override { return this; }
    bool SaveToXml(XMLNode& parent) override
    {
        static_cast<Derived*>(this)->Attributes().ToXml(parent);
        return true;
    }
    void MoveBy(int dx, int dy) override
    {
        this->move(ClampComponentPosition(int64_t(this->x()) + dx), ClampComponentPosition(int64_t(this->y()) + dy));
    }
    int32_t Kind() const override { return Tag; }
    // Containers ignore a refused binding.
    void MarkUnbound() {}

protected:
    TControlPanelComponentOf(QWidget* parent, PanelHandlers handlers) : QtBase(parent), parts_(std::move(handlers)) {}
    // A new component (the designer's): its menus and the designer's mouse handling, shown.
    void FinishNew(bool container)
    {
        parts_.Attach(this, container);
        this->show();
    }
    // A component from its element: as a new one, then bound (marked when refused).
    void FinishFromXml(bool container)
    {
        FinishNew(container);
        const PanelHandlers& h = parts_.Handlers();
        if (h->registerControl && !h->registerControl(this)) static_cast<Derived*>(this)->MarkUnbound();
    }

    ComponentParts parts_;
};

// The designer's mouse handling of one component: every mouse press, release and move on the
// component or one of its own controls goes to the handlers and stops there.
class DesignerMouseFilter : public QObject {
public:
    DesignerMouseFilter(QWidget* component, PanelHandlers handlers);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* component_;
    PanelHandlers handlers_;
};
