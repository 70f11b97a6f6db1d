/*
 * Runs a modal one-line text prompt: the caller's string goes into the edit, exec() triggers the
 * show event that centres the dialog, and only acceptance writes the string back.
 */
#include "panels/windows/UnitProfilesFileSave.h"

#include "common/windows/FormTexts.h"
#include "ui_UnitProfilesFileSave.h"

#include <QPushButton>
#include <QShowEvent>

TFormProfilesFileName::TFormProfilesFileName(QWidget* parent)
    : QDialog(parent, Qt::Tool), ui_(std::make_unique<Ui::TFormProfilesFileName>())
{
    ui_->setupUi(this);
    connect(ui_->Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->Button2, &QPushButton::clicked, this, &QDialog::reject);
    TranslateForm(this);
}

TFormProfilesFileName::~TFormProfilesFileName() = default;

void TFormProfilesFileName::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Centred frame on frame on the main window (the profiles window's owner), once the frame is known.
    if (QWidget* profiles = parentWidget() ? parentWidget()->window() : nullptr) {
        // When the profiles window has no parent, the prompt is centred on that window itself.
        QWidget* main = profiles->parentWidget() ? profiles->parentWidget()->window() : profiles;
        QRect frame = frameGeometry();
        frame.moveCenter(main->frameGeometry().center());
        move(frame.topLeft());
    }
}

bool TFormProfilesFileName::Ask(QString& text)
{
    ui_->Edit1->setText(text);
    // With the whole text selected, the first key typed replaces it.
    ui_->Edit1->selectAll();
    ui_->Edit1->setFocus();
    adjustSize();
    // Escape and closing the window also reject, leaving the caller's text untouched; an accepted
    // empty edit still returns true.
    if (exec() == QDialog::Rejected) return false;
    text = ui_->Edit1->text();
    return true;
}
