// A disk image or a tape is written where it lies, so a file with a second
// name (a hard link: a cp -al snapshot, an rsync --link-dest tree) would
// change under that name too. Programs that write one refuse it, and tell the
// user how to give the name a file of its own.
#pragma once

#include <sys/types.h>

#include <string>

namespace formats {

// "d.img: has 2 hard links, and writing it would change it under its other
// names too; give it a file of its own: cp d.img d.img.own && mv d.img.own d.img"
std::string hard_link_refusal(const std::string& path, nlink_t links);

}  // namespace formats
