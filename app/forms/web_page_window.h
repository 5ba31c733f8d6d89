// The web page window (TForm5).
#pragma once

#include "ui_web_page_window.h"

#include <QDialog>

namespace rvx::app {

class TForm5 : public QDialog {
    Q_OBJECT
public:
    explicit TForm5(QWidget* parent = nullptr);

    Ui::TForm5 ui;
};

}  // namespace rvx::app
