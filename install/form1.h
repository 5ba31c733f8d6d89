// The backdrop: the setup program's main window, the product artwork over the whole screen.
#pragma once

#include <QWidget>

#include <memory>

namespace Ui { class TForm1; }

namespace rvx::install {

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

signals:
    void shown();
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<Ui::TForm1> ui_;
};

}  // namespace rvx::install
