// The access-level window TFormAccessLevel: the level choice, the passwords and their change. The
// rules of the levels and "access.bin" are in canopen/AccessLevels.h.
#pragma once

#include "canopen/AccessLevels.h"

#include <QDialog>
#include <functional>
#include <memory>

namespace Ui {
class TFormAccessLevel;
}
class QButtonGroup;

class TFormAccessLevel : public QDialog {
    Q_OBJECT
public:
    explicit TFormAccessLevel(QWidget* parent = nullptr);
    ~TFormAccessLevel() override;

    Ui::TFormAccessLevel* ui() const { return ui_.get(); }

    // Shows the window modally.
    void Execute();

    void FormShow();
    // The user chose an item of the level list.
    void RadioGroupAccessLevelClick(int item);
    void ButtonSaveSettingsClick();
    // The selected item, -1 for none.
    int ItemIndex() const;

    // Run whenever the window closes: the main window shows what the level decides anew.
    std::function<void()> onClosed;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void SetItemIndex(int item);
    void ApplyLayout();

    std::unique_ptr<Ui::TFormAccessLevel> ui_;
    QButtonGroup* items_ = nullptr;
};

extern TFormAccessLevel* FormAccessLevel;
