// Choosing and making the installation folder. The folder names always end with "/".
#pragma once

#include <QString>

#include <optional>

namespace rvx::install {

// The folder made inside the chosen one.
inline const QString kProgramFolder = QStringLiteral("Rovanix/");

// `path` with one trailing "/".
QString withTrailingSlash(const QString& path);

// The folder proposed on the folder page: "Rovanix/" inside the user's home folder, when that
// folder exists; nullopt otherwise (the box is left as it is).
std::optional<QString> proposeFolder(const QString& home);

// The installation folder made inside a folder the operator chose.
QString folderInside(const QString& chosen);

// True when anything already stands at `path`.
bool pathExists(const QString& path);

// Makes the installation folder itself (not its parents); false when it already exists, its
// parent is missing or it cannot be written.
bool makeTargetFolder(const QString& targetDir);

// The folder of the running executable, with a trailing "/".
QString setupDirOf(const QString& applicationDirPath);

}  // namespace rvx::install
