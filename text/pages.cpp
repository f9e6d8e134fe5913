#include "text/pages.h"

// Not drawn yet: the closing pages are an empty slot for now.
void closing_scene() {}
