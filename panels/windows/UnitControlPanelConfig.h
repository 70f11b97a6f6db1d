// The panel designer: one control panel of a profile laid out in a modal window. Components are
// created at a point from the menus, moved and sized with the mouse or the keys, copied, pasted,
// deleted and aligned to a grid; a click opens a component's configuration dialog; a further panel
// may get a background picture. Closing writes the layout back into the panel's XML in the profile
// (saving the file is the caller's business). There is no cancel.
//
// The components are built with the designer's handlers only (no dictionary, no runtime handlers,
// no binding), so none of them acts while it is being laid out.
#pragma once

#include "panels/windows/ControlPanel.h"

#include <QDialog>
#include <QPointer>
#include <memory>
#include <string>

namespace Ui {
class TFormControlPanelConfig;
}
class QLabel;
class QMenu;
class QTimer;
struct TControlPanel;
struct TProfileFull;
class TControlPanelHelpForm;

class TFormControlPanelConfig : public QDialog {
    Q_OBJECT
public:
    explicit TFormControlPanelConfig(QWidget* parent = nullptr);
    ~TFormControlPanelConfig() override;
    Ui::TFormControlPanelConfig* ui() const { return ui_.get(); }

    // Edits the profile's main panel (a negative position) or its further panel at the position,
    // modally; returns when the window is closed.
    // `owner`: the window that opens the designer (nullptr: the main window); the designer comes
    // above it (or above the program's window that stays on top), centred on the main window.
    void EditPanel(TProfileFull& profile, int panel, QWidget* owner = nullptr);

    // The window's state while it is open.
    TProfileFull* TargetProfile = nullptr;
    TControlPanel* TargetPanel = nullptr;
    QPointer<QWidget> SelectedControl;
    QPointer<QWidget> CopiedComponent;  // the control of the component to paste from
    std::string WallpaperText;           // Base64 of a picture chosen since the window was opened
    bool Dragging = false;
    bool DragMoved = false;
    int DragStartX = 0, DragStartY = 0;
    int LastMouseX = 0, LastMouseY = 0;

    // The canvas the components are laid out on (inside the scroll box), the selection frame, the
    // menus and the help window.
    QWidget* Canvas() const { return canvas_; }
    QWidget* SelectionFrame() const { return frame_; }
    QMenu* PopupMenuCreate = nullptr;
    QMenu* PopupMenuComponent = nullptr;
    QTimer* selectionTimer = nullptr;
    TControlPanelHelpForm* HelpForm = nullptr;
    bool IsFurtherPanel() const { return further_; }

    // The commands, as the menus and keys reach them; `target` is the canvas or a container
    // component, `at` a point in it.
    void CreateComponent(int32_t tag, QWidget* target, QPoint at);
    void AlignToGrid(QWidget* target);
    void PasteInto(QWidget* target, QPoint at);
    void CopyControl(QWidget* control);
    void DeleteControl(QWidget* control);
    void SelectWallpaper();
    void RemoveWallpaper();
    void SelectComponent(QWidget* control);
    void ShowHelp();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormShow();
    void FormClose();
    void BuildMenus();
    void PlaceFrame();
    void FitCanvas();
    // Every component and each of its descendants gets the designer's mouse filter (sub-controls
    // made later too, when they are shown).
    void WatchDescendants(QWidget* component);
    void MouseDown(QWidget* component, QMouseEvent* event);
    void MouseMove(QWidget* component, QMouseEvent* event);
    void MouseUp(QWidget* component, QMouseEvent* event);
    bool KeyPress(QKeyEvent* event);
    bool KeyRelease(QKeyEvent* event);

    std::unique_ptr<Ui::TFormControlPanelConfig> ui_;
    QWidget* canvas_ = nullptr;
    QWidget* frame_ = nullptr;
    QLabel* marker_ = nullptr;
    PanelHandlers handlers_;
    QPointer<QWidget> menuTarget_;  // the container whose menu opened, and where
    QPoint menuPoint_;
    bool further_ = false;
    bool open_ = false;
};

extern TFormControlPanelConfig* FormControlPanelConfig;
