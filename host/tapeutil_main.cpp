// The tape utility on the virtual PC. Its hardware stack (tapeutil/scsi) is
// built and tested; its menus and archive operations are not written yet, so
// the launcher builds the machine and says so instead of running a program.
#include "host/launcher/launcher.h"

int main(int argc, char** argv) { return host::launcher_main(host::Program::Tapeutil, argc, argv, nullptr); }
