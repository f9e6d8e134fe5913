#include "scenes/scenes.h"

// Not drawn yet: the scene is an empty slot for now.
void relief_scene(std::int16_t /*variant*/) {}
