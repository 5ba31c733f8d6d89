// The problem screen: the setup was not started from its complete distribution folder.
#pragma once

#include <QDialog>

#include <memory>

namespace Ui { class TForm3; }

namespace rvx::install {

class TForm3 : public QDialog {
    Q_OBJECT
public:
    explicit TForm3(QWidget* parent = nullptr);
    ~TForm3() override;

    void Button1Click();

signals:
    void okPressed();

protected:
    // Only "OK" leaves this screen: Escape and the window's close do nothing.
    void reject() override {}
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<Ui::TForm3> ui_;
};

}  // namespace rvx::install
