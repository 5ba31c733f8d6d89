// Scratch files that have no name: nothing is left behind however the process ends.
#pragma once

namespace rvx::import {

// A file open for reading and writing in the temporary folder (TMPDIR), without a name:
// O_TMPFILE where the file system offers it, else a named one removed at once. The
// descriptor, or -1 with errno set.
int openUnnamedFile();

}  // namespace rvx::import
