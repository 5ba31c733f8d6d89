// The main program's nine windows, created once at start-up in a fixed order and living
// until the program ends. Each window reaches the others through this table.
#pragma once

#include <QString>

#include <memory>

namespace rvx::folderlock {
class FolderLock;
}

namespace rvx::app {

class TForm1;
class TForm2;
class TForm3;
class TForm4;
class TForm5;
class TForm6;
class TForm7;
class TForm8;
class TForm9;

struct Windows {
    // Creates TForm1 (its FormCreate runs inside), then TForm2, TForm3, TForm7, TForm4,
    // TForm5, TForm6, TForm8 and TForm9, in that order. `programDir` ends in "/".
    explicit Windows(const QString& programDir);
    ~Windows();
    Windows(const Windows&) = delete;
    Windows& operator=(const Windows&) = delete;

    std::unique_ptr<TForm1> Form1;
    std::unique_ptr<TForm2> Form2;
    std::unique_ptr<TForm3> Form3;
    std::unique_ptr<TForm7> Form7;
    std::unique_ptr<TForm4> Form4;
    std::unique_ptr<TForm5> Form5;
    std::unique_ptr<TForm6> Form6;
    std::unique_ptr<TForm8> Form8;
    std::unique_ptr<TForm9> Form9;
};

// One main window per program folder: takes `lock` on the lock file beside the database in
// `programDir` (ending in "/") for the program's life. False, with the operator told, when
// another main window holds it or the lock file cannot be made; the program then ends.
bool claimProgramFolder(folderlock::FolderLock& lock, const QString& programDir);

}  // namespace rvx::app
