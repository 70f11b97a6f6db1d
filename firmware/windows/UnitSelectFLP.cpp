/*
 * Shows a modal question whose two buttons end it with result 1 or 2.
 */
#include "firmware/windows/UnitSelectFLP.h"

#include "common/windows/FormTexts.h"
#include "ui_UnitSelectFLP.h"

#include <QCloseEvent>

TFormSelectFLP* FormSelectFLP = nullptr;

TFormSelectFLP::TFormSelectFLP(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), ui_(std::make_unique<Ui::TFormSelectFLP>())
{
    ui_->setupUi(this);
    setModal(true);
    connect(ui_->btnV1, &QPushButton::clicked, this, &TFormSelectFLP::btnV1Click);
    connect(ui_->Button1, &QPushButton::clicked, this, &TFormSelectFLP::Button1Click);
    TranslateForm(this);
}

TFormSelectFLP::~TFormSelectFLP()
{
    if (FormSelectFLP == this) FormSelectFLP = nullptr;
}

void TFormSelectFLP::closeEvent(QCloseEvent* event)
{
    // Closing needs a result of 1 or 2, which the buttons set; with the 0 a dialog starts with,
    // the event is ignored and the question stays.
    if (result() == 1 || result() == 2) QDialog::closeEvent(event);
    else event->ignore();
}
