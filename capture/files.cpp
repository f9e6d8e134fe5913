#include "capture/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "capture/errors.h"

namespace {

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t new_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

int Fd::reset() {
    int error = 0;
    if (fd_ >= 0 && ::close(fd_) != 0 && errno != EINTR) error = errno;
    fd_ = -1;
    return error;
}

int write_all(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno != EINTR) return errno;
            check_interrupted();
            continue;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

std::string exists_message(const std::string& path) {
    return "'" + path + "' already exists: add --force (or -y) to overwrite it";
}

TempFile::TempFile(const std::string& target) : target_(target) {
    const std::string dir = directory_of(target);
    // A hidden name beside the target, so the rename stays on one file system.
    std::string name = dir + "/." + base_of(target).substr(0, 160) + ".XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int fd = mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0) throw CaptureError("cannot create a file in '" + dir + "': " + std::strerror(errno));
    fd_ = Fd(fd);
    path_ = buffer.data();
    fchmod(fd, new_file_mode());
}

TempFile::~TempFile() {
    fd_.reset();
    if (!committed_) ::unlink(path_.c_str());
}

void TempFile::close() {
    if (const int error = fd_.reset(); error != 0)
        throw CaptureError("cannot write '" + target_ + "': " + std::strerror(error));
}

void TempFile::commit(bool force) {
    if (force) {
        if (std::rename(path_.c_str(), target_.c_str()) != 0)
            throw CaptureError("cannot create '" + target_ + "': " + std::strerror(errno));
        committed_ = true;
        return;
    }
    // Atomic where the file system allows: never replace a file that
    // appeared while we were writing.
    if (renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0) {
        committed_ = true;
        return;
    }
    if (errno == EEXIST) throw UsageError(exists_message(target_));
    if (errno != EINVAL && errno != ENOSYS)
        throw CaptureError("cannot create '" + target_ + "': " + std::strerror(errno));
    struct stat st;
    if (lstat(target_.c_str(), &st) == 0) throw UsageError(exists_message(target_));
    if (std::rename(path_.c_str(), target_.c_str()) != 0)
        throw CaptureError("cannot create '" + target_ + "': " + std::strerror(errno));
    committed_ = true;
}
