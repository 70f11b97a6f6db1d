/*
 * Runs the designer as a modal dialog around a single panel. EditPanel points TargetPanel at the
 * panel and calls exec; the show event leads to FormShow, which builds live components on the
 * canvas from the panel's XML, and done leads to FormClose, which writes them back and destroys
 * them. In between, the mouse callbacks handed to the components, the menus and an
 * application-wide key filter all work on the same selection, and the red frame follows it through
 * PlaceFrame. The panel's XML, its background and the text of a newly chosen picture are kept in
 * step, because the picture's XML element is written only at closing.
 */
#include "panels/windows/UnitControlPanelConfig.h"

#include "ui_UnitControlPanelConfig.h"

#include "common/Cp1251.h"
#include "common/Dialogs.h"
#include "common/Images.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/Paths.h"
#include "common/UnitSettings.h"
#include "common/windows/FormTexts.h"
#include "common/windows/WidgetHelpers.h"
#include "panels/DesignerRules.h"
#include "panels/PanelsWindow.h"
#include "panels/Profile.h"
#include "panels/windows/UnitControlPanelHelpForm.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <algorithm>

TFormControlPanelConfig* FormControlPanelConfig = nullptr;

namespace {

// The surface the components lie on: the panel's background picture at its top left corner.
class DesignerCanvas : public QWidget {
public:
    explicit DesignerCanvas(TFormControlPanelConfig* form) : form_(form) { setObjectName("DesignerCanvas"); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // TargetPanel is null outside EditPanel, so a paint that comes then draws nothing.
        if (!form_->TargetPanel || form_->TargetPanel->Background.isNull()) return;
        QPainter painter(this);
        painter.drawImage(QPoint(0, 0), form_->TargetPanel->Background);
    }

private:
    TFormControlPanelConfig* form_;
};

// The red frame around the selected component; the mouse passes through it.
class SelectionFrameWidget : public QWidget {
public:
    explicit SelectionFrameWidget(QWidget* parent) : QWidget(parent)
    {
        setObjectName("selectionRect");
        setAttribute(Qt::WA_TransparentForMouseEvents);
        resize(20, 20);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(QPen(Qt::red, 2));
        painter.setBrush(Qt::NoBrush);
        // A pen two pixels wide is centred on the line it draws, so the rectangle is set in by one
        // pixel to keep the whole stroke inside the widget. For a 20x20 frame the line runs from 1
        // to 19 and the stroke covers 0 to 20.
        painter.drawRect(rect().adjusted(1, 1, -1, -1));
    }
};

// Climbs the parent chain from `w`; a null `w` gives false, and a widget counts as lying in
// itself.
bool IsDescendantOrSelf(const QWidget* w, const QWidget* of)
{
    for (; w; w = w->parentWidget())
        if (w == of) return true;
    return false;
}

// Removes the panel element's picture (attribute and elements alike).
void DropBackgroundElement(XMLNode& panel)
{
    panel.removeAttribute(kBackgroundImageElement);
    // The search starts anew after each deletion, so several elements of that name all go.
    for (XMLNode child = panel.findChild(kBackgroundImageElement); !child.isNull(); child = panel.findChild(kBackgroundImageElement))
        child.deleteSubtree();
}

}  // namespace

TFormControlPanelConfig::TFormControlPanelConfig(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TFormControlPanelConfig>())
{
    ui_->setupUi(this);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    canvas_ = new DesignerCanvas(this);
    canvas_->setContextMenuPolicy(Qt::CustomContextMenu);
    ui_->ScrollBox->setWidget(canvas_);
    frame_ = new SelectionFrameWidget(canvas_);
    selectionTimer = new QTimer(this);
    selectionTimer->setInterval(300);
    // The blink: each tick toggles the frame while something is selected. Placing it again on each
    // tick also lets it catch up with a component whose geometry changed by a way that does not
    // call PlaceFrame.
    connect(selectionTimer, &QTimer::timeout, this, [this] {
        if (!SelectedControl) return;
        frame_->setVisible(!frame_->isVisible());
        PlaceFrame();
    });
    BuildMenus();
    // The target and point are stored before the menu opens, because the menu's actions read them
    // when they are triggered.
    connect(canvas_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        menuTarget_ = canvas_;
        menuPoint_ = at;
        PopupMenuCreate->exec(canvas_->mapToGlobal(at));
    });
    connect(ui_->sbHelp, &QToolButton::clicked, this, &TFormControlPanelConfig::ShowHelp);
    HelpForm = new TControlPanelHelpForm(this);
    TranslateForm(this);
}

TFormControlPanelConfig::~TFormControlPanelConfig()
{
    // A normal close has already taken the filter off in FormClose; this covers a designer
    // destroyed while it is still open.
    if (open_) QCoreApplication::instance()->removeEventFilter(this);
}

// Builds each command twice: as an action of the canvas's own menu, which works on menuTarget_ and
// menuPoint_, and as an entry of the shared handler lists, which is called with its target widget.
// A new command for both canvas and containers has to be added in both places. The callbacks
// capture `this`, so components holding the handlers must not outlive the designer.
void TFormControlPanelConfig::BuildMenus()
{
    struct Create {
        const char* name;
        const char* text;
        int32_t tag;
    };
    static const Create kCreate[] = {
        {"miCreateButton", "Создать кнопку", TAG_BUTTON},     {"miCreateViewVar", "Создать переменную", TAG_VARIABLE},
        {"miCreateSlider", "Создать слайдер", TAG_SLIDER},    {"miCreateCheckBox", "Создать флажок", TAG_CHECKBOX},
        {"miCreateLabel", "Создать метку", TAG_LABEL},        {"miCreatePanel", "Создать панель", TAG_PANEL},
        {"miCreateGroupBox", "Создать группу", TAG_GROUPBOX},
    };
    auto h = std::make_shared<ControlPanelHandlers>();
    PopupMenuCreate = new QMenu(this);
    PopupMenuCreate->setObjectName("PopupMenuCreate");
    // The point of a container's menu is where its right button went down.
    auto pointIn = [this](QWidget* target) { return menuTarget_ == target ? menuPoint_ : QPoint(8, 8); };
    for (const Create& c : kCreate) {
        const QString text = TranslateText(c.text);
        const int32_t tag = c.tag;
        QAction* a = PopupMenuCreate->addAction(text);
        a->setObjectName(c.name);
        connect(a, &QAction::triggered, this, [this, tag] { CreateComponent(tag, menuTarget_, menuPoint_); });
        h->containerMenu.push_back({text, 0, [this, tag, pointIn](QWidget* target) { CreateComponent(tag, target, pointIn(target)); }});
    }
    const QString align = TranslateText("Выровнять по сетке");
    QAction* a = PopupMenuCreate->addAction(align);
    a->setObjectName("miAlignToGrid");
    connect(a, &QAction::triggered, this, [this] { AlignToGrid(menuTarget_); });
    h->containerMenu.push_back({align, 0, [this](QWidget* target) { AlignToGrid(target); }});
    a = PopupMenuCreate->addAction(TranslateText("Выбрать фоновое изображение (bmp/gif/png/jpg/tif/wmf/emf)"));
    a->setObjectName("miSelectWallpaper");
    connect(a, &QAction::triggered, this, &TFormControlPanelConfig::SelectWallpaper);
    // The entries for the two picture commands carry no callback here; it is the canvas's menu
    // that is connected to SelectWallpaper and RemoveWallpaper.
    h->containerMenu.push_back({a->text(), 1, nullptr});
    a = PopupMenuCreate->addAction(TranslateText("Удалить фоновое изображение"));
    a->setObjectName("miRemoveWallpaper");
    connect(a, &QAction::triggered, this, &TFormControlPanelConfig::RemoveWallpaper);
    h->containerMenu.push_back({a->text(), 1, nullptr});
    PopupMenuCreate->addSeparator();
    h->containerMenu.push_back({"-", 0, nullptr});
    const QString paste = TranslateText("Вставить (Ctrl+V)");
    a = PopupMenuCreate->addAction(paste);
    a->setObjectName("miPasteControl");
    connect(a, &QAction::triggered, this, [this] { PasteInto(menuTarget_, menuPoint_); });
    h->containerMenu.push_back({paste, 0, [this, pointIn](QWidget* target) { PasteInto(target, pointIn(target)); }});

    PopupMenuComponent = new QMenu(this);
    PopupMenuComponent->setObjectName("PopupMenuComponent");
    const QString del = TranslateText("Удалить (Del)");
    const QString copy = TranslateText("Копировать (Ctrl+C)");
    PopupMenuComponent->addAction(del)->setObjectName("miDeleteControl");
    PopupMenuComponent->addAction(copy)->setObjectName("miCopyControl");
    h->componentMenu.push_back({del, 0, [this](QWidget* c) { DeleteControl(c); }});
    h->componentMenu.push_back({copy, 0, [this](QWidget* c) { CopyControl(c); }});

    h->mouseDown = [this](QWidget* c, QMouseEvent* e) { MouseDown(c, e); };
    h->mouseMove = [this](QWidget* c, QMouseEvent* e) { MouseMove(c, e); };
    h->mouseUp = [this](QWidget* c, QMouseEvent* e) { MouseUp(c, e); };
    handlers_ = h;
}

// With two further panels, -1 picks the main panel, 0 and 1 the further ones, and 2 opens nothing.
// TargetPanel points straight into the profile, so the profile's list of panels must not be
// resized or replaced until the call returns.
void TFormControlPanelConfig::EditPanel(TProfileFull& profile, int panel, QWidget* owner)
{
    TargetProfile = &profile;
    if (panel < 0)
        TargetPanel = &profile.MainPanel;
    else if (panel < static_cast<int>(profile.Panels.size()))
        TargetPanel = &profile.Panels[static_cast<size_t>(panel)];
    else
        return;
    further_ = panel >= 0;
    // A modal window under a window that stays on top would take every key while hidden: the
    // designer belongs to the window that opens it for this showing.
    QWidget* const home = parentWidget();
    QWidget* const above = DialogOwner(owner ? owner : home);
    const bool rehomed = above && above != home && above != this;
    // The flags are passed along because setParent without them would clear the window flags and
    // embed the dialog in its new parent as a plain child widget.
    if (rehomed) setParent(above, windowFlags());
    exec();
    // Going home again keeps the designer from being destroyed later together with the window that
    // opened it.
    if (rehomed) setParent(home, windowFlags());
    // Cleared only after exec has returned, since FormClose still writes through TargetPanel.
    TargetPanel = nullptr;
    TargetProfile = nullptr;
}

void TFormControlPanelConfig::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. Running FormShow for them would load the components a second time over the layout
    // being edited.
    if (!event->spontaneous() && !open_) FormShow();
}

void TFormControlPanelConfig::FormShow()
{
    // Shown without EditPanel there is nothing to lay out, and open_ stays false, so closing
    // writes nothing either.
    if (!TargetPanel) return;
    open_ = true;
    // Key strokes reach the window before its controls.
    QCoreApplication::instance()->installEventFilter(this);
    SelectedControl = nullptr;
    CopiedComponent = nullptr;
    frame_->setParent(canvas_);
    frame_->hide();
    selectionTimer->start();
    // A text left over from an earlier showing would be written into this panel at closing.
    WallpaperText.clear();
    Dragging = DragMoved = false;
    // A background picture belongs to further panels only, so the main panel's menu hides both
    // commands.
    for (const char* name : {"miSelectWallpaper", "miRemoveWallpaper"})
        if (QAction* a = PopupMenuCreate->findChild<QAction*>(name)) a->setVisible(further_);
    if (QAction* remove = PopupMenuCreate->findChild<QAction*>("miRemoveWallpaper"))
        remove->setEnabled(!TargetPanel->Background.isNull());
    LoadControlPanelComponents(canvas_, TargetPanel->Xml, handlers_);
    for (IControlPanelComponent* c : ContainerComponents(canvas_)) WatchDescendants(c->GetControl());

    QSize client = DesignerClientSize(further_, PanelsWin().PanelAreaSize(), PanelsWin().PagesSize(), size());
    // Never narrower than its title, nor than the components it opens with (and a vertical scroll
    // bar beside them); never larger than the screen.
    int right = 0;
    // QRect::right() is the last pixel inside, hence the +1: a component at x 100 with width 50
    // has right() 149 and needs 150 pixels.
    for (IControlPanelComponent* c : ContainerComponents(canvas_)) right = std::max(right, c->GetControl()->geometry().right() + 1);
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // Room for the title bar's buttons, estimated as four squares of the title bar's height, at
    // least 16 pixels each and so at least 64 in all.
    const int titleButtons = 4 * std::max(16, style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this));
    // The widest of three needs wins. With components reaching to 600, a scroll bar of 17 and a
    // scroll box frame of 1, the second is 600 + 17 + 2 = 619. Without components it is 0 and does
    // not count.
    client.setWidth(std::max({client.width(), right > 0 ? right + bar + 2 * ui_->ScrollBox->frameWidth() : 0,
                              fontMetrics().horizontalAdvance(windowTitle()) + titleButtons}));
    const QRect screenArea = screen() ? screen()->availableGeometry() : QRect();
    if (!screenArea.isEmpty()) client = client.boundedTo(screenArea.size());
    resize(client);
    // FitCanvas starts from the viewport's size, so it has to follow the resize.
    FitCanvas();
    const QRect main = PanelsWin().MainWindowFrame();
    if (!main.isEmpty()) move(CentredOn(main, frameGeometry().size()));
    // Comes after the centring, since it corrects the position that the centring has just set.
    if (!screenArea.isEmpty()) move(KeptOn(screenArea, frameGeometry()));
}

// Closing, accepting and rejecting a QDialog all end here, which makes it the one place to write
// the layout back. open_ keeps FormClose from running twice.
void TFormControlPanelConfig::done(int result)
{
    if (open_) FormClose();
    QDialog::done(result);
}

void TFormControlPanelConfig::FormClose()
{
    open_ = false;
    QCoreApplication::instance()->removeEventFilter(this);
    ui_->ScrollBox->horizontalScrollBar()->setValue(0);
    ui_->ScrollBox->verticalScrollBar()->setValue(0);
    selectionTimer->stop();
    // The frame may be a child of a container component. It must be back on the canvas before the
    // components are destroyed, or it would be deleted with that container and frame_ would
    // dangle.
    frame_->setParent(canvas_);
    frame_->hide();
    if (HelpForm) HelpForm->close();
    if (TargetPanel) {
        SaveControlPanelComponents(canvas_, TargetPanel->Xml);
        // SelectWallpaper has already removed the old picture element, so this adds the only one.
        // An empty text means no new picture was chosen, and the XML keeps whatever it holds.
        if (!WallpaperText.empty()) TargetPanel->Xml.newChild(kBackgroundImageElement).newText(WallpaperText);
    }
    SelectedControl = nullptr;
    CopiedComponent = nullptr;
    DeleteControlPanelComponents(canvas_);
}

// ---- selection ----

void TFormControlPanelConfig::SelectComponent(QWidget* control)
{
    // Null clears the selection. Otherwise the frame is placed before it is shown, because moving
    // it to another parent hides it.
    SelectedControl = control;
    if (!control) {
        frame_->setParent(canvas_);
        frame_->hide();
        return;
    }
    PlaceFrame();
    frame_->show();
}

// Makes the frame a sibling of the selected component, so that both use the same parent's
// coordinates, also inside a container.
void TFormControlPanelConfig::PlaceFrame()
{
    QWidget* c = SelectedControl;
    if (!c || !c->parentWidget()) return;
    if (frame_->parentWidget() != c->parentWidget()) {
        // setParent hides a widget, so the visibility is carried over and the blink goes on
        // undisturbed.
        const bool shown = frame_->isVisible();
        frame_->setParent(c->parentWidget());
        frame_->setVisible(shown);
    }
    // One pixel larger on each side: a component at (40, 24) sized 100x30 gets a frame at (39, 23)
    // sized 102x32. Half of the two-pixel line lies outside the component and half over its edge.
    frame_->setGeometry(c->x() - 1, c->y() - 1, c->width() + 2, c->height() + 2);
    frame_->raise();
    // A component moved or sized past the canvas's edge makes the canvas grow, and one brought
    // back lets it shrink.
    FitCanvas();
}

void TFormControlPanelConfig::FitCanvas()
{
    // The viewport is the lower bound, so the canvas fills the scroll box even when it is empty
    // and takes right clicks everywhere. The picture and the components can only enlarge it.
    QSize size = ui_->ScrollBox->viewport()->size();
    if (TargetPanel && !TargetPanel->Background.isNull()) size = size.expandedTo(TargetPanel->Background.size());
    for (IControlPanelComponent* c : ContainerComponents(canvas_)) {
        const QRect g = c->GetControl()->geometry();
        size = size.expandedTo(QSize(g.right() + 1, g.bottom() + 1));
    }
    if (canvas_->size() != size) canvas_->resize(size);
}

void TFormControlPanelConfig::WatchDescendants(QWidget* component)
{
    // Components inside containers have their own filters; their sub-controls too.
    for (QWidget* w : component->findChildren<QWidget*>())
        if (!GetControlPanelComponent(w)) w->setContextMenuPolicy(Qt::NoContextMenu);
}

// ---- mouse ----

void TFormControlPanelConfig::MouseDown(QWidget* component, QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    // With Ctrl held, a left press only selects: no drag starts, so the release opens no dialog.
    if (event->button() == Qt::LeftButton && !(event->modifiers() & Qt::ControlModifier)) {
        Dragging = true;
        DragMoved = false;
        DragStartX = at.x();
        DragStartY = at.y();
    }
    if (event->button() == Qt::RightButton) {
        // Kept for the container's menu, whose create and paste commands put the new component at
        // this point.
        menuTarget_ = component;
        menuPoint_ = at;
    }
    LastMouseX = at.x();
    LastMouseY = at.y();
    SelectComponent(component);
}

void TFormControlPanelConfig::MouseMove(QWidget* component, QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    // An event without real movement is passed over, so a press and release on the spot still
    // counts as a click.
    if (Dragging && component == SelectedControl && (at.x() != LastMouseX || at.y() != LastMouseY)) {
        DragMoved = true;
        if (IControlPanelComponent* c = GetControlPanelComponent(component)) {
            // Positions are in the component's own coordinates. Sizing leaves its corner in place,
            // so each step counts from the last event: 10, 15, 18 gives 5, then 3. Moving carries
            // the coordinates along, so the step counts from the press point: pressed at 10 and
            // now at 15, the component moves by 5 and the pointer is at 10 in it again.
            if (event->modifiers() & Qt::ShiftModifier)
                c->ResizeBy(at.x() - LastMouseX, at.y() - LastMouseY);
            else
                c->MoveBy(at.x() - DragStartX, at.y() - DragStartY);
        }
        PlaceFrame();
    }
    LastMouseX = at.x();
    LastMouseY = at.y();
}

void TFormControlPanelConfig::MouseUp(QWidget* component, QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return;
    // Every left release ends a drag, with Ctrl or without (else the component would follow the
    // mouse after a Ctrl release).
    const bool clicked = Dragging && !DragMoved;
    Dragging = false;
    if (event->modifiers() & Qt::ControlModifier) return;
    if (!clicked) return;
    if (IControlPanelComponent* c = GetControlPanelComponent(component)) {
        // The configuration dialog runs its own course and the component may be gone when it
        // returns, so the frame is placed only if the control still exists.
        QPointer<QWidget> alive(component);
        c->ShowConfigDialog(this, TargetProfile);
        if (alive) PlaceFrame();
    }
}

// ---- keys ----

bool TFormControlPanelConfig::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sits on the application and sees the events of every window. The check of
    // w->window() leaves the keys of the configuration dialogs and menus, which are windows of
    // their own, to them.
    const QEvent::Type type = event->type();
    if (open_ && (type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride))
        if (auto* w = qobject_cast<QWidget*>(watched); w && w->window() == this) {
            // Let through untouched; the key press that follows is the one handled.
            if (type == QEvent::ShortcutOverride) return false;
            auto* key = static_cast<QKeyEvent*>(event);
            return type == QEvent::KeyPress ? KeyPress(key) : KeyRelease(key);
        }
    return QDialog::eventFilter(watched, event);
}

bool TFormControlPanelConfig::KeyPress(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F1) {
        ShowHelp();
        return true;
    }
    // Escape closes the designer as its close button does (the layout is written back).
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Ends in done, and so in FormClose, which saves.
        close();
        return true;
    }
    // The step is looked up by the text the key typed, not by its key code, and applies to the
    // selected component only.
    if (SelectedControl)
        if (const std::optional<DesignerKeyStep> step = DesignerKeyStepOf(event->text()))
            if (IControlPanelComponent* c = GetControlPanelComponent(SelectedControl)) {
                if (step->resize)
                    c->ResizeBy(step->dx, step->dy);
                else
                    c->MoveBy(step->dx, step->dy);
                PlaceFrame();
            }
    // Swallowing the rest also keeps Enter from pressing a default button and Tab from moving the
    // focus.
    return true;  // every key press is the designer's
}

bool TFormControlPanelConfig::KeyRelease(QKeyEvent* event)
{
    const int key = event->key();
    // Copy and paste act when the letter is released, and Ctrl must still be down at that moment.
    if (event->modifiers() & Qt::ControlModifier) {
        if (IsCopyKey(key)) {
            if (SelectedControl) CopyControl(SelectedControl);
            return true;
        }
        if (IsPasteKey(key)) {
            // Pastes beside the source, into the same parent. A source deleted since then leaves a
            // null pointer, and the key is used up without effect.
            if (QWidget* copied = CopiedComponent; copied && copied->parentWidget())
                PasteInto(copied->parentWidget(), PastePlace(copied->geometry()));
            return true;
        }
    }
    if (key == Qt::Key_Delete) {
        if (SelectedControl) DeleteControl(SelectedControl);
        return true;
    }
    return false;
}

// ---- commands ----

void TFormControlPanelConfig::CreateComponent(int32_t tag, QWidget* target, QPoint at)
{
    // The menu's target is a guarded pointer and is null once its container has been deleted.
    if (!target) return;
    QWidget* made = CreateNewComponent(tag, target, at.x(), at.y(), handlers_);
    if (!made) return;
    WatchDescendants(made);
    SelectComponent(made);
}

void TFormControlPanelConfig::AlignToGrid(QWidget* target)
{
    if (!target) return;
    AlignComponentsToGrid(target, 8);
    // The selected component may have been shifted by the alignment.
    PlaceFrame();
}

void TFormControlPanelConfig::CopyControl(QWidget* control)
{
    // Only the control is remembered, not a snapshot: a paste clones the component as it is by
    // then, and deleting it leaves nothing to paste.
    if (GetControlPanelComponent(control)) CopiedComponent = control;
}

void TFormControlPanelConfig::PasteInto(QWidget* target, QPoint at)
{
    QWidget* copied = CopiedComponent;
    IControlPanelComponent* source = copied ? GetControlPanelComponent(copied) : nullptr;
    // A container is never pasted into itself or into one of its own components.
    if (!target || !source || IsDescendantOrSelf(target, copied)) return;
    QWidget* made = source->Clone(target, at.x(), at.y());
    if (!made) return;
    WatchDescendants(made);
    SelectComponent(made);
    // The copy becomes the next source, so repeated Ctrl+V places each new one relative to the
    // last one pasted.
    CopiedComponent = made;
}

void TFormControlPanelConfig::DeleteControl(QWidget* control)
{
    IControlPanelComponent* c = GetControlPanelComponent(control);
    if (!c) return;
    // The frame goes back to the canvas first: it may lie inside the control that goes.
    if (SelectedControl && IsDescendantOrSelf(SelectedControl, control)) SelectComponent(nullptr);
    // Covers a frame that still lies inside this control although the selection is elsewhere or
    // already empty; it would be deleted along with the control.
    if (frame_->parentWidget() && IsDescendantOrSelf(frame_->parentWidget(), control)) {
        frame_->setParent(canvas_);
        frame_->hide();
    }
    if (menuTarget_ && IsDescendantOrSelf(menuTarget_, control)) menuTarget_ = nullptr;
    // CopiedComponent is a guarded pointer: a copied control inside this one is forgotten with it.
    delete c;
    // Without the deleted component the canvas may need less room.
    FitCanvas();
}

void TFormControlPanelConfig::SelectWallpaper()
{
    if (!further_ || !TargetPanel) return;
    const std::optional<std::string> bytes = ChoosePictureFile(this);
    if (!bytes) return;
    // The old picture stays until the new file has proved to be one.
    const QImage image = LoadImageFromMemory(bytes->data(), static_cast<qint64>(bytes->size()));
    if (image.isNull()) {
        LogLine(3, "TFormControlPanelConfig::SelectWallpaper: the chosen file is no picture");
        return;
    }
    // From here until closing the XML holds no picture: the image is in Background for painting,
    // and its text waits in WallpaperText for FormClose.
    DropBackgroundElement(TargetPanel->Xml);
    TargetPanel->Background = image;
    // The file's own bytes are encoded, not the decoded image, so the picture is stored in the
    // format it was chosen in.
    WallpaperText = XMLParserBase64Tool::encode(*bytes);
    if (QAction* remove = PopupMenuCreate->findChild<QAction*>("miRemoveWallpaper")) remove->setEnabled(true);
    FitCanvas();
    canvas_->update();
}

void TFormControlPanelConfig::RemoveWallpaper()
{
    if (!TargetPanel || TargetPanel->Background.isNull()) return;
    TargetPanel->Background = QImage();
    DropBackgroundElement(TargetPanel->Xml);
    // Also forgets a picture chosen during this showing, which FormClose would otherwise write.
    WallpaperText.clear();
    if (QAction* remove = PopupMenuCreate->findChild<QAction*>("miRemoveWallpaper")) remove->setEnabled(false);
    FitCanvas();
    canvas_->update();
}

void TFormControlPanelConfig::ShowHelp()
{
    if (!HelpForm) return;
    const QRect g = frameGeometry();
    // Centred across the designer and 32 pixels below its top: with the designer at x 100 and 800
    // wide, a help window 400 wide goes to x 300. The next step then pulls it back onto the screen
    // if needed.
    HelpForm->move(g.x() + (g.width() - HelpForm->width()) / 2, g.y() + 32);
    if (QScreen* s = screen()) HelpForm->move(KeptOn(s->availableGeometry(), HelpForm->frameGeometry()));
    HelpForm->show();
    HelpForm->raise();
}
