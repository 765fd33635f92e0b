// The disk utility on the virtual PC.
#include "diskutil/diskutil_main.h"
#include "host/launcher/launcher.h"

int main(int argc, char** argv) { return host::launcher_main(host::Program::Diskutil, argc, argv, diskutil_main); }
