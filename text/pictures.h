// The generated message pictures: noise, smoothed, with enlarged text lines.
#pragma once

void make_greetings_picture();
void make_first_intro_picture();
void make_see_you_picture();
