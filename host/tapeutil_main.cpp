// The tape utility on the virtual PC.
#include "host/launcher/launcher.h"
#include "tapeutil/tapeutil_main.h"

int main(int argc, char** argv) { return host::launcher_main(host::Program::Tapeutil, argc, argv, tapeutil_main); }
