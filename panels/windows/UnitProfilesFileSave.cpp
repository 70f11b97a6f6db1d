#include "panels/windows/UnitProfilesFileSave.h"

#include "common/windows/FormTexts.h"
#include "ui_UnitProfilesFileSave.h"

#include <QPushButton>

TFormProfilesFileName::TFormProfilesFileName(QWidget* parent)
    : QDialog(parent, Qt::Tool), ui_(std::make_unique<Ui::TFormProfilesFileName>())
{
    ui_->setupUi(this);
    connect(ui_->Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->Button2, &QPushButton::clicked, this, &QDialog::reject);
    TranslateForm(this);
}

TFormProfilesFileName::~TFormProfilesFileName() = default;

bool TFormProfilesFileName::Ask(QString& text)
{
    ui_->Edit1->setText(text);
    ui_->Edit1->selectAll();
    ui_->Edit1->setFocus();
    adjustSize();
    if (QWidget* main = parentWidget() ? parentWidget()->window() : nullptr) {
        QWidget* owner = main->parentWidget() ? main->parentWidget()->window() : main;
        move(owner->geometry().center() - rect().center());
    }
    if (exec() == QDialog::Rejected) return false;
    text = ui_->Edit1->text();
    return true;
}
