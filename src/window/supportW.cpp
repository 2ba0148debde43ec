#include "supportW.h"

#include "ui_supportW.h"
#include "widgets.h"

TFormSupport* FormSupport = nullptr;

TFormSupport::TFormSupport(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::FormSupport>())
{
    ui_->setupUi(this);
    ApplyLayoutFonts(this);
    setAttribute(Qt::WA_StyledBackground);
    setWindowFlags(Qt::Tool);
    setFixedSize(500, 300);
    // Only the main window's close ends the application.
    setAttribute(Qt::WA_QuitOnClose, false);
    unbound_ = BindHandlers(this, this);
    FormSupport = this;
}

TFormSupport::~TFormSupport()
{
    if (FormSupport == this)
        FormSupport = nullptr;
}
