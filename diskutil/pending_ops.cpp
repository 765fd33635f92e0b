// Menu operations that this program does not have yet: each returns at once,
// and the menu loop draws the main screen again.
#include "diskutil/utilc.h"

int create() { return 0; }
int delete_part() { return 0; }
int dwrite() { return 0; }
