#include "platform/posix/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

void fill_standard_descriptors(bool output_fails) {
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0) {
            const int opened = ::open("/dev/null", fd == STDOUT_FILENO && output_fails ? O_RDONLY : O_RDWR);
            if (opened >= 0 && opened != fd) {
                dup2(opened, fd);
                ::close(opened);
            }
        }
}
