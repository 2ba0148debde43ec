#pragma once
// The support window: the program's title and version, the credits, and the links to the
// maker's web site. Every opening from the main window makes a new one; a closed one is
// hidden, not destroyed.

#include <QWidget>

#include <cstdint>
#include <memory>

namespace Ui {
class FormSupport;
}

class TFormSupport : public QWidget {
    Q_OBJECT
public:
    // Runs FormCreate; the new window becomes FormSupport.
    explicit TFormSupport(QWidget* parent = nullptr);
    ~TFormSupport() override;

    Ui::FormSupport& ui() { return *ui_; }
    const QStringList& UnboundHandlers() const { return unbound_; }

    // Clicks on Image1 since the window was created.
    std::uint32_t staticclick = 0;

public slots:
    // Sets the title with the version and the credits; the click counter starts at 0.
    void FormCreate(QObject* Sender);
    // Counts the click; the fifth shows the credits.
    void Image1Click(QObject* Sender);
    // The maker's logo and the web-site label: the home page in the browser.
    void ImageLOgoClick(QObject* Sender);
    // Hides the window.
    void ButtonCloseClick(QObject* Sender);

private:
    std::unique_ptr<Ui::FormSupport> ui_;
    QStringList unbound_;
};

// The support window created last.
extern TFormSupport* FormSupport;
