// What the engine's macOS branches use that Linux's headers lack, with
// macOS's names, values and signatures: enough to compile those lines here
// and to stand in for the one call that needs a body (renamex_np, defined by
// the test that links the check). Nothing else includes it.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

// <fcntl.h>: flush the drive's cache too. Linux knows no such command and
// refuses it (EINVAL), as a file system on a Mac that cannot honour it does.
#define F_FULLFSYNC 51

// <stdio.h>: rename with flags; RENAME_SWAP exchanges the two paths.
#define RENAME_SWAP 0x00000002
extern "C" int renamex_np(const char* from, const char* to, unsigned int flags);

// <sys/stat.h>: macOS names the times of struct stat st_<x>timespec; they
// are the timespec fields Linux names st_<x>tim.
#define st_mtimespec st_mtim
#define st_ctimespec st_ctim
