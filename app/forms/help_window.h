// The help window (TForm9): the operating guide of the calling page as one 500 x 415
// picture in Persian. It closes with its title bar's close button.
#pragma once

#include "ui_help_window.h"

#include <QDialog>

namespace rvx::app {

class TForm9 : public QDialog {
    Q_OBJECT
public:
    explicit TForm9(QWidget* parent = nullptr);

    static constexpr int kPictureWidth = 500;
    static constexpr int kPictureHeight = 415;

    Ui::TForm9 ui;
};

}  // namespace rvx::app
