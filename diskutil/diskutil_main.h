// Entry point of the disk utility, called by its launcher on the current machine.
#pragma once

int diskutil_main(int argc, char** argv);
