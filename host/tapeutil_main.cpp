// The tape utility on the virtual PC.
#include <cstdio>

#include "host/launcher/launcher.h"
#include "tapeutil/tapeutil_main.h"

// Weak, so the launcher links before the program has its entry point; the link
// asks for the symbol (-u) so the program's definition is taken once it exists.
int tapeutil_main(int argc, char** argv) __attribute__((weak));

int main(int argc, char** argv) {
    if (!tapeutil_main) {
        std::fputs("tapeutil: the tape utility's program is not in this build yet\n", stderr);
        return host::kExitInternal;
    }
    return host::launcher_main(host::Program::Tapeutil, argc, argv, tapeutil_main);
}
