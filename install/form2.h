// The setup wizard: welcome, terms, folder, copying and finish pages.
#pragma once

#include "tree_copy.h"

#include <QTimer>
#include <QWidget>

#include <memory>

namespace Ui { class TForm2; }

class QLabel;

namespace rvx::install {

class SetupProgram;

class TForm2 : public QWidget, private CopyProgress {
    Q_OBJECT
public:
    // The wizard's pages, by their place in the page control.
    enum Page { TermsPage = 0, WelcomePage = 1, FolderPage = 2, CopyingPage = 3, FinishPage = 4 };

    explicit TForm2(SetupProgram& program);
    ~TForm2() override;

    Page currentPage() const;
    QString targetDir() const { return targetDir_; }
    // The mark of the animation row shown now (0 to 3).
    int shownMark() const { return shownMark_; }
    QTimer& Timer1() { return timer1_; }
    QTimer& Timer3() { return timer3_; }
    void stopAnimation() { timer3_.stop(); }

    // Handlers, named after their controls.
    void FormShow();
    void BitBtn3Click();  // welcome: next
    void CheckBox1Click();
    void BitBtn1Click();  // terms: next
    void BitBtn5Click();  // folder: browse
    void BitBtn6Click();  // folder: next, the installation
    void Timer1Timer();
    void Timer3Timer();
    void BitBtn8Click();  // finish
    void CancelClick();   // BitBtn2, BitBtn4, BitBtn7

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void pump() override;
    void setGauge(int value) override;
    void showPath(const QString& path) override;

    void showPage(Page page);
    void paintPictures();
    QLabel* markLabel(int index) const;

    SetupProgram& program_;
    std::unique_ptr<Ui::TForm2> ui_;
    QTimer timer1_;
    QTimer timer3_;
    int shownMark_ = 0;
    QString targetDir_;
};

}  // namespace rvx::install
