// Menu operations that this program does not have yet: each returns at once,
// and the menu loop draws the main screen again.
#include "diskutil/utilc.h"

int pre_for() { return 0; }
