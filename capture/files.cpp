#include "capture/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>

#include "capture/errors.h"
#include "capture/stops.h"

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

std::string error_text(int error) { return std::strerror(error); }

[[noreturn]] void cannot_create(const std::string& target, int error) {
    throw CaptureError("cannot create '" + target + "': " + error_text(error));
}

std::string not_regular_message(const std::string& path) {
    return "'" + path + "' is not a regular file: --force replaces files only";
}

// The longest file name the folder holding dir_fd (or named dir) takes.
long name_max(int dir_fd, const std::string& dir) {
    const long n = dir_fd >= 0 ? fpathconf(dir_fd, _PC_NAME_MAX) : pathconf(dir.c_str(), _PC_NAME_MAX);
    return n > 0 ? n : NAME_MAX;
}

void check_name_length(const std::string& target, long max) {
    if (static_cast<long>(base_of(target).size()) > max || target.size() >= PATH_MAX)
        cannot_create(target, ENAMETOOLONG);
}

// Status of an existing entry: of what a link points to, or of the link
// itself when it points nowhere. False when there is no such entry.
bool existing_status(int dir_fd, const char* name, struct stat& st) {
    if (fstatat(dir_fd, name, &st, 0) == 0) return true;
    return fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool replaceable(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode); }

// Refuses what is at path: a folder always, anything without force, and
// with force what is not a regular file.
void refuse_existing(const std::string& path, const struct stat& st, bool force) {
    if (S_ISDIR(st.st_mode)) throw UsageError("'" + path + "' is a directory");
    if (!force) throw UsageError(exists_message(path));
    if (!replaceable(st)) throw UsageError(not_regular_message(path));
}

// Gives the file named name in dir_fd the owner (where permitted) and mode
// of the file it replaces.
void keep_owner_and_mode(int dir_fd, const char* name, const struct stat& old) {
    if (S_ISLNK(old.st_mode)) return;  // a link that points nowhere has nothing to keep
    if (fchownat(dir_fd, name, old.st_uid, old.st_gid, 0) != 0)
        (void)fchownat(dir_fd, name, static_cast<uid_t>(-1), old.st_gid, 0);
    (void)fchmodat(dir_fd, name, old.st_mode & 07777, 0);
}

int open_directory(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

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
        const int error = errno;
        check_interrupted();
        if (n < 0) {
            if (error != EINTR) return error;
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

void check_new_file(const std::string& target, bool force) {
    check_name_length(target, name_max(-1, directory_of(target)));
    struct stat st;
    if (existing_status(AT_FDCWD, target.c_str(), st)) refuse_existing(target, st, force);
}

TempFile::TempFile(const std::string& target) : target_(target) {
    const std::string dir = directory_of(target);
    // A hidden name beside the target, so the rename stays on one file system.
    std::string name = dir + "/." + base_of(target).substr(0, 160) + ".XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int fd = mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0) throw CaptureError("cannot create a file in '" + dir + "': " + error_text(errno));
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
        throw CaptureError("cannot write '" + target_ + "': " + error_text(error));
}

void TempFile::commit(bool force) {
    if (force) {
        struct stat old;
        if (existing_status(AT_FDCWD, target_.c_str(), old)) {
            refuse_existing(target_, old, true);
            keep_owner_and_mode(AT_FDCWD, path_.c_str(), old);
        }
        if (std::rename(path_.c_str(), target_.c_str()) != 0) cannot_create(target_, errno);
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
    if (errno != EINVAL && errno != ENOSYS) cannot_create(target_, errno);
    struct stat st;
    if (lstat(target_.c_str(), &st) == 0) throw UsageError(exists_message(target_));
    if (std::rename(path_.c_str(), target_.c_str()) != 0) cannot_create(target_, errno);
    committed_ = true;
}

FrameSeries::FrameSeries(const FramePattern& pattern, std::int64_t last, bool force)
    : pattern_(pattern), force_(force) {
    if (pattern.suffix.find('/') != std::string::npos)
        throw UsageError("the frame number of '" + pattern.name(1) +
                         "' is in a folder name: number the files, in one folder");
    dir_ = directory_of(pattern.prefix);
    prefix_ = base_of(pattern.prefix);
    dir_fd_ = Fd(open_directory(dir_));
    if (dir_fd_.get() < 0) throw CaptureError("cannot create a file in '" + dir_ + "': " + error_text(errno));
    check_name_length(pattern.name(std::max<std::int64_t>(last, 1)), name_max(dir_fd_.get(), dir_));
    refuse(existing());

    std::string name = dir_ + "/.papermoons-frames.XXXXXX";
    if (mkdtemp(name.data()) == nullptr)
        throw CaptureError("cannot create a file in '" + dir_ + "': " + error_text(errno));
    hidden_ = base_of(name);
    hidden_fd_ = Fd(openat(dir_fd_.get(), hidden_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (hidden_fd_.get() < 0) {
        const int error = errno;
        unlinkat(dir_fd_.get(), hidden_.c_str(), AT_REMOVEDIR);
        throw CaptureError("cannot create a file in '" + dir_ + "': " + error_text(error));
    }
}

FrameSeries::~FrameSeries() {
    if (committed_ || hidden_fd_.get() < 0) return;
    for (std::int64_t n = 1; n <= written_; ++n) unlinkat(hidden_fd_.get(), file_name(n).c_str(), 0);
    unlinkat(hidden_fd_.get(), "old", AT_REMOVEDIR);  // empty unless putting old frames back failed
    hidden_fd_.reset();
    unlinkat(dir_fd_.get(), hidden_.c_str(), AT_REMOVEDIR);
}

std::string FrameSeries::file_name(std::int64_t number) const { return base_of(pattern_.name(number)); }

std::vector<FrameSeries::Existing> FrameSeries::existing() const {
    std::vector<Existing> found;
    const int fd = fcntl(dir_fd_.get(), F_DUPFD_CLOEXEC, 0);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        if (fd >= 0) ::close(fd);
        throw CaptureError("cannot read the folder '" + dir_ + "': " + error_text(errno));
    }
    rewinddir(dir);
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // The pattern names this file if its middle is a frame number written
        // the way the pattern writes it.
        if (name.size() <= prefix_.size() + pattern_.suffix.size() || name.compare(0, prefix_.size(), prefix_) != 0 ||
            name.compare(name.size() - pattern_.suffix.size(), std::string::npos, pattern_.suffix) != 0)
            continue;
        const std::string digits = name.substr(prefix_.size(), name.size() - prefix_.size() - pattern_.suffix.size());
        if (digits.size() > 18 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const std::int64_t number = std::stoll(digits);
        if (number < 1 || file_name(number) != name) continue;
        Existing e{name, number, {}};
        if (existing_status(dir_fd_.get(), name.c_str(), e.status)) found.push_back(std::move(e));
    }
    closedir(dir);
    std::sort(found.begin(), found.end(), [](const Existing& a, const Existing& b) { return a.number < b.number; });
    return found;
}

void FrameSeries::refuse(const std::vector<Existing>& old) const {
    // Named as the pattern names them: the prefix's folder part, then the name.
    const std::string where = pattern_.prefix.substr(0, pattern_.prefix.size() - prefix_.size());
    for (const Existing& e : old) refuse_existing(where + e.name, e.status, force_);
}

void FrameSeries::add(const void* data, std::size_t size) {
    const std::int64_t number = written_ + 1;
    const std::string name = file_name(number);
    Fd file(openat(hidden_fd_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (file.get() < 0) cannot_create(pattern_.name(number), errno);
    written_ = number;
    int error = write_all(file.get(), data, size);
    if (const int closing = file.reset(); error == 0) error = closing;
    if (error != 0) throw CaptureError("cannot write '" + pattern_.name(number) + "': " + error_text(error));
}

void FrameSeries::commit() {
    const DeferStops defer;
    // Looked for again: files may have appeared while the frames were made.
    const std::vector<Existing> old = existing();
    refuse(old);
    const int dir = dir_fd_.get();
    const int hidden = hidden_fd_.get();
    std::map<std::int64_t, const Existing*> replaced;
    for (const Existing& e : old) replaced[e.number] = &e;

    // The old frames go aside into the hidden folder first, lowest number
    // first, and the new ones come in highest number first: at every moment
    // either the old series is whole or frame 1 is missing, until the new
    // series is whole. A failure part-way puts everything back.
    Fd aside;
    std::size_t moved_old = 0;
    std::int64_t placed_from = written_ + 1;  // new frames placed_from..written_ are in place
    auto undo = [&] {
        for (std::int64_t n = placed_from; n <= written_; ++n)
            renameat(dir, file_name(n).c_str(), hidden, file_name(n).c_str());
        for (std::size_t i = 0; i < moved_old; ++i)
            renameat(aside.get(), old[i].name.c_str(), dir, old[i].name.c_str());
    };
    if (!old.empty()) {
        if (mkdirat(hidden, "old", 0700) != 0 ||
            (aside = Fd(openat(hidden, "old", O_RDONLY | O_DIRECTORY | O_CLOEXEC))).get() < 0)
            throw CaptureError("cannot move the old frames aside in '" + dir_ + "': " + error_text(errno));
        for (const Existing& e : old) {
            if (renameat(dir, e.name.c_str(), aside.get(), e.name.c_str()) != 0) {
                const int error = errno;
                undo();
                throw CaptureError("cannot move the old frame '" + e.name + "' aside: " + error_text(error));
            }
            ++moved_old;
        }
    }
    for (std::int64_t n = written_; n >= 1; --n) {
        const std::string name = file_name(n);
        if (const auto it = replaced.find(n); it != replaced.end())
            keep_owner_and_mode(hidden, name.c_str(), it->second->status);
        if (renameat2(hidden, name.c_str(), dir, name.c_str(), RENAME_NOREPLACE) != 0) {
            int error = errno;
            if ((error == EINVAL || error == ENOSYS) && faccessat(dir, name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0)
                error = renameat(hidden, name.c_str(), dir, name.c_str()) == 0 ? 0 : errno;
            if (error != 0) {
                undo();
                if (error == EEXIST) throw UsageError(exists_message(pattern_.name(n)));
                cannot_create(pattern_.name(n), error);
            }
        }
        placed_from = n;
    }
    committed_ = true;
    for (const Existing& e : old) unlinkat(aside.get(), e.name.c_str(), 0);
    aside.reset();
    unlinkat(hidden, "old", AT_REMOVEDIR);
    hidden_fd_.reset();
    unlinkat(dir, hidden_.c_str(), AT_REMOVEDIR);
}
