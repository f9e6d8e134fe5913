#include "scenes/scenes.h"

// Not drawn yet: the scene is an empty slot for now.
void lens_scene() {}
