// Opening a host path beneath a folder, so that neither a ".." nor a symbolic
// link leads outside it, even when the tree changes under us: the virtual
// DOS's drives and tapearc's folders both open every entry this way.
#pragma once

#include <sys/types.h>

#include <string>

namespace formats {

// Opens `rel` (a relative host path, "" for the folder itself) beneath the
// folder open as `root_fd`: symbolic links are followed only while they stay
// inside it (openat2 with RESOLVE_BENEATH). Without openat2 (an older kernel,
// or a sandbox that filters it) no link is followed at all: stricter, never
// looser. Close-on-exec; -1 with errno set.
int open_beneath(int root_fd, const std::string& rel, int flags, mode_t mode = 0);

// What open_beneath falls back on: one component at a time, no link followed
// and no "..", which fails with EXDEV as openat2 does.
int open_without_links(int root_fd, const std::string& rel, int flags, mode_t mode = 0);

}  // namespace formats
