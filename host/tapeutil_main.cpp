// The tape utility on the virtual PC. Its one argument, a macro name, is the
// launcher's first argument that is not an option.
#include "host/launcher/launcher.h"
#include "tapeutil/tapeutil_main.h"

int main(int argc, char** argv) { return host::launcher_main(host::Program::Tapeutil, argc, argv, tapeutil_main); }
