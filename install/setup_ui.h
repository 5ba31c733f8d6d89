// What the setup program asks of the operator, behind one injectable interface: the real
// program shows message boxes and the folder chooser, tests answer them.
#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace rvx::install {

class SetupUi {
public:
    virtual ~SetupUi() = default;
    // A modal message box holding `text` over `parent`.
    virtual void showMessage(QWidget* parent, const QString& text) = 0;
    // The folder chooser; nullopt when the operator cancels.
    virtual std::optional<QString> chooseFolder(QWidget* parent, const QString& title,
                                                const QString& startFolder) = 0;
};

// Message boxes and the folder chooser of Qt Widgets.
class WidgetSetupUi : public SetupUi {
public:
    void showMessage(QWidget* parent, const QString& text) override;
    std::optional<QString> chooseFolder(QWidget* parent, const QString& title,
                                        const QString& startFolder) override;
};

}  // namespace rvx::install
