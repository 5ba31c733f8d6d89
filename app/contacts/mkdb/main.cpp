// rvx_mkdb PATH: writes the contacts database as it is delivered with the program (the table
// `groups` holding its code-0 row). An existing file at PATH is replaced whole.
#include "app/contacts/database.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: rvx_mkdb PATH\n");
        return 2;
    }
    try {
        rvx::contacts::createDeliveredDatabase(QString::fromLocal8Bit(argv[1]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rvx_mkdb: %s\n", e.what());
        return 1;
    }
    return 0;
}
