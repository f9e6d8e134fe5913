// The terminal's width, for the progress line.
#include <sys/ioctl.h>
#include <unistd.h>

#include "capture/progress.h"

int error_terminal_columns() {
    winsize size{};
    return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}
