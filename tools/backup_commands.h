// kovafile backup DIR FILE and kovafile restore FILE DIR: the data
// directory's files in one archive and back (runtime/backup/backup.h).
#pragma once

namespace kova::tools {

// The command's exit status: 0 done, 1 refused or failed (the reason on
// standard error; nothing written), 2 wrong use.
int BackupCommand(int argc, char** argv);
int RestoreCommand(int argc, char** argv);

}  // namespace kova::tools
