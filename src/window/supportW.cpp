/*
 * Builds the support window from its designer form as a fixed 500 by 300 tool window, connects its
 * controls' named handlers, and fills the title with the version and the credits text. Each new
 * window is published as the global FormSupport. The destructor clears that pointer only while it
 * still names this window, so destroying an older window leaves a newer one's pointer in place.
 */
#include "supportW.h"

#include "ui_supportW.h"
#include "webutility.h"
#include "widgets.h"
#include "windowutility.h"

TFormSupport* FormSupport = nullptr;

namespace {

constexpr const char* kTitle = "Vorlane Synth Driver for MAC v:";
// Qt breaks a label's lines at line feeds only.
constexpr const char* kCredits = "Program: Arne Valdis\n"
                                 "Thanks to Lena Morrow\n"
                                 "Thanks to Teo Barsanti\n"
                                 "Vorlane is a brand of Vorlane Instruments\n"
                                 "(c) 2024 Vorlane Instruments. All rights reserved.";

}  // namespace

TFormSupport::TFormSupport(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::FormSupport>())
{
    ui_->setupUi(this);
    ApplyLayoutFonts(this);
    setAttribute(Qt::WA_StyledBackground);
    setWindowFlags(Qt::Tool);
    setFixedSize(500, 300);
    // Only the main window's close ends the application.
    setAttribute(Qt::WA_QuitOnClose, false);
    // Handler names that BindHandlers could not match to a slot come back in this list; they are
    // kept so UnboundHandlers can report them.
    unbound_ = BindHandlers(this, this);
    FormSupport = this;
    FormCreate(this);
}

TFormSupport::~TFormSupport()
{
    if (FormSupport == this)
        FormSupport = nullptr;
}

void TFormSupport::FormCreate(QObject*)
{
    staticclick = 0;
    ui_->LabelTit1->setText(QString::fromLatin1(kTitle) + QString::fromLatin1(VersionText));
    ui_->LabelCredits->setText(QString::fromLatin1(kCredits));
}

void TFormSupport::Image1Click(QObject*)
{
    ++staticclick;
    // Equality, not at-least, so only the fifth click shows the credits; later clicks only keep
    // counting.
    if (staticclick == 5)
        ui_->LabelCredits->setVisible(true);
}

void TFormSupport::ImageLOgoClick(QObject*) { OpenUrl(UtilityStrings.HomePageUrl); }

void TFormSupport::ButtonCloseClick(QObject*) { close(); }
