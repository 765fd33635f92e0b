// Entry point of the tape utility, called by its launcher on the current machine.
// argv[1], when present, is the name of a macro to replay.
#pragma once

int tapeutil_main(int argc, char** argv);
