// Standard descriptors that a program may have been started without.
#pragma once

// Descriptors 0..2 that are closed get /dev/null, so that no file or pipe the
// program opens lands there. Standard output gets it read-only when
// output_fails, so that writes there fail loudly instead of vanishing.
void fill_standard_descriptors(bool output_fails);
