#pragma once
// The support window: its layout (supportW.ui) and look. Its behaviour (title, credits,
// links) comes with the tools menu.

#include <QWidget>

#include <memory>

namespace Ui {
class FormSupport;
}

class TFormSupport : public QWidget {
    Q_OBJECT
public:
    explicit TFormSupport(QWidget* parent = nullptr);
    ~TFormSupport() override;

    Ui::FormSupport& ui() { return *ui_; }
    const QStringList& UnboundHandlers() const { return unbound_; }

private:
    std::unique_ptr<Ui::FormSupport> ui_;
    QStringList unbound_;
};

extern TFormSupport* FormSupport;
