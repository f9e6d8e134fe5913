#include "capture/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>

#include "capture/errors.h"
#include "capture/messages.h"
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

// Gives the file open as fd what it keeps of the entry it replaces. Of a
// regular file: its owner and group where the change is permitted, and its
// permission bits (never set-user-ID, set-group-ID or sticky) where the file
// was ours or became its owner's; a group we cannot give it leaves the old
// group's bits no wider than a new file's. Anything else, and another
// user's file that stays ours, get the usual mode of a new file, in the
// group the folder gives it: the old owner's mode is no one else's to take.
// A link's target is never looked at.
void keep_owner_and_mode(int fd, const struct stat* old) {
    const mode_t fresh = new_file_mode();
    mode_t mode = fresh;
    if (old != nullptr && S_ISREG(old->st_mode)) {
        const bool owner_kept = fchown(fd, old->st_uid, old->st_gid) == 0;
        if (owner_kept || old->st_uid == geteuid()) {
            mode = old->st_mode & 0777;
            const bool group_kept = owner_kept || fchown(fd, static_cast<uid_t>(-1), old->st_gid) == 0;
            if (!group_kept) mode &= ~(S_IRWXG & ~fresh);
        }
    }
    // On failure the file keeps the mode it was made with (a temporary file
    // 0600, ours alone).
    (void)fchmod(fd, mode);
}

int open_directory(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// The name a path has in its folder, as messages show it: "dir/name".
std::string beside(const std::string& path, const std::string& name) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
}

// Six random letters and digits, for names nobody can guess.
std::string random_letters() {
    static const char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy yet: the clock and the process id still differ from run to run.
        static std::uint64_t state = 0;
        state += static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                 static_cast<std::uint64_t>(getpid()) << 32;
        std::uint64_t x = state;
        for (unsigned char& b : bytes) {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            b = static_cast<unsigned char>(x >> 56);
        }
    }
    std::string text;
    for (unsigned char b : bytes) text.push_back(LETTERS[b % (sizeof LETTERS - 1)]);
    return text;
}

// Makes a new entry named prefix + six random characters with make(name),
// which returns a descriptor (or 0) or -1 with errno set; another name is
// tried while the name is taken. Returns what make returned and sets name.
template <typename Make>
int make_unique(const std::string& prefix, std::string& name, Make make) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = prefix + random_letters();
        const int fd = make(name.c_str());
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Whether the entry name in dir_fd is, itself, the file open as fd.
bool names_file(int dir_fd, const std::string& name, int fd) {
    struct stat named, open_file;
    return fstat(fd, &open_file) == 0 && fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           (named.st_mode & S_IFMT) == (open_file.st_mode & S_IFMT) && named.st_dev == open_file.st_dev &&
           named.st_ino == open_file.st_ino;
}

// The line for a hidden folder of target's that someone else swapped or moved.
CaptureError hidden_folder_replaced(const std::string& target, const std::string& folder) {
    return CaptureError("cannot create '" + target + "': its hidden folder '" + folder +
                        "' was replaced by someone else while capturing");
}

// Makes a folder named prefix + six random characters in dir_fd (the folder
// dir) and opens it without following a link; where others may write dir,
// only if what is opened is ours: someone could have put a link, a file or a
// folder of their own in its place in between, which is then theirs to keep
// (CaptureError for target, the folder shown beside shown_beside).
Fd make_hidden_folder(int dir_fd, const std::string& dir, const std::string& prefix, std::string& name,
                      const std::string& target, const std::string& shown_beside) {
    if (make_unique(prefix, name, [&](const char* n) { return mkdirat(dir_fd, n, 0700); }) != 0)
        throw CaptureError("cannot create a file in '" + dir + "': " + error_text(errno));
    Fd folder(openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        const int error = errno;
        if (error == ELOOP || error == ENOTDIR) throw hidden_folder_replaced(target, beside(shown_beside, name));
        unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR);
        throw CaptureError("cannot create a file in '" + dir + "': " + error_text(error));
    }
    struct stat parent, made;
    if (fstat(dir_fd, &parent) == 0 && (parent.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
        (fstat(folder.get(), &made) != 0 || made.st_uid != geteuid()))
        throw hidden_folder_replaced(target, beside(shown_beside, name));
    return folder;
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

int write_to_pipe(int fd, const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t PIECE = 8192;
    int error = 0;
    for (std::size_t at = 0; at < size && error == 0; at += PIECE)
        error = write_all(fd, data + at, std::min(PIECE, size - at));
    return error;
}

void check_new_file(const std::string& target, bool force) {
    check_name_length(target, name_max(-1, directory_of(target)));
    struct stat st;
    if (existing_status(AT_FDCWD, target.c_str(), st)) refuse_existing(target, st, force);
}

TempFile::TempFile(const std::string& target) : target_(target), base_(base_of(target)) {
    const std::string dir = directory_of(target);
    dir_fd_ = Fd(open_directory(dir));
    // A hidden name beside the target, so the rename stays on one file system.
    std::string prefix(1, '.');
    prefix.append(base_, 0, 160).push_back('.');
    const int fd = dir_fd_.get() < 0 ? -1 : make_unique(prefix, name_, [&](const char* name) {
        return openat(dir_fd_.get(), name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    });
    if (fd < 0) throw CaptureError("cannot create a file in '" + dir + "': " + error_text(errno));
    fd_ = Fd(fd);
    // Only we read and write it until commit, whatever the umask.
    fchmod(fd, 0600);
}

TempFile::~TempFile() {
    if (committed_ || fd_.get() < 0) return;
    // The name goes only while it is ours; a file taken elsewhere is emptied.
    if (still_named())
        unlinkat(dir_fd_.get(), name_.c_str(), 0);
    else
        (void)!ftruncate(fd_.get(), 0);
}

void TempFile::close() {
    // A second descriptor stays open for commit; closing the one written
    // through reports what the file system could not write.
    const int kept = fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
    if (kept < 0) throw CaptureError("cannot write '" + target_ + "': " + error_text(errno));
    Fd written;
    written = std::move(fd_);
    fd_ = Fd(kept);
    if (const int closing = written.reset(); closing != 0)
        throw CaptureError("cannot write '" + target_ + "': " + error_text(closing));
}

bool TempFile::still_named() const { return names_file(dir_fd_.get(), name_, fd_.get()); }

void TempFile::replaced() {
    (void)!ftruncate(fd_.get(), 0);
    throw CaptureError("cannot create '" + target_ + "': its temporary file '" + beside(target_, name_) +
                       "' was replaced by someone else while capturing");
}

void TempFile::commit(bool force) {
    const int dir = dir_fd_.get();
    const char* name = name_.c_str();
    const char* target = base_.c_str();
    struct stat old, entry;
    const bool exists = existing_status(dir, target, old);
    if (exists) refuse_existing(target_, old, force);
    const bool have_entry = exists && fstatat(dir, target, &entry, AT_SYMLINK_NOFOLLOW) == 0;
    if (!still_named()) replaced();
    keep_owner_and_mode(fd_.get(), force && have_entry ? &entry : nullptr);
    // Renamed by name, between the check above and here: what the name
    // holds afterwards is checked once more, and taken back if it is not ours.
    auto check_renamed = [&] {
        committed_ = true;
        if (names_file(dir, base_, fd_.get())) return;
        committed_ = false;
        unlinkat(dir, target, 0);
        replaced();
    };
    if (force) {
        if (renameat(dir, name, dir, target) != 0) cannot_create(target_, errno);
        check_renamed();
        return;
    }
    // Atomic where the file system allows: never replace a file that
    // appeared while we were writing.
    if (renameat2(dir, name, dir, target, RENAME_NOREPLACE) == 0) {
        check_renamed();
        return;
    }
    if (errno == EEXIST) throw UsageError(exists_message(target_));
    if (errno != EINVAL && errno != ENOSYS) cannot_create(target_, errno);
    struct stat st;
    if (fstatat(dir, target, &st, AT_SYMLINK_NOFOLLOW) == 0) throw UsageError(exists_message(target_));
    if (renameat(dir, name, dir, target) != 0) cannot_create(target_, errno);
    check_renamed();
}

PartsFolder::PartsFolder(const std::string& target) : target_(target) {
    const std::string dir = directory_of(target);
    dir_fd_ = Fd(open_directory(dir));
    if (dir_fd_.get() < 0) throw CaptureError("cannot create a file in '" + dir + "': " + error_text(errno));
    fd_ = make_hidden_folder(dir_fd_.get(), dir, ".papermoons-parts.", name_, target, target);
    path_ = beside(target, name_);
}

bool PartsFolder::still_named() const { return fd_.get() >= 0 && names_file(dir_fd_.get(), name_, fd_.get()); }

void PartsFolder::finish() {
    const bool named = still_named();
    remove();
    if (!named) throw hidden_folder_replaced(target_, path_);
}

void PartsFolder::remove() {
    if (fd_.get() < 0) return;
    // Every entry goes through the folder's own descriptor, wherever its
    // name has been moved to; the name goes only while it names the folder.
    const int listing = fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
    if (DIR* d = listing < 0 ? nullptr : fdopendir(listing)) {
        std::vector<std::string> names;
        while (const dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
        closedir(d);
        for (const std::string& n : names) unlinkat(fd_.get(), n.c_str(), 0);
    } else if (listing >= 0) {
        ::close(listing);
    }
    if (still_named()) unlinkat(dir_fd_.get(), name_.c_str(), AT_REMOVEDIR);
    fd_.reset();
}

FrameSeries::FrameSeries(const FramePattern& pattern, std::int64_t last, bool force)
    : pattern_(pattern), force_(force) {
    if (pattern.suffix.find('/') != std::string::npos)
        throw UsageError("the frame number of '" + pattern.name(1) +
                         "' is in a folder name: number the files, in one folder");
    dir_ = directory_of(pattern.prefix);
    prefix_ = base_of(pattern.prefix);
    dir_fd_ = Fd(open_directory(dir_));
    if (dir_fd_.get() < 0 && errno == ENOENT) make_folder();
    if (dir_fd_.get() < 0) throw CaptureError("cannot create a file in '" + dir_ + "': " + error_text(errno));
    try {
        check_name_length(pattern.name(std::max<std::int64_t>(last, 1)), name_max(dir_fd_.get(), dir_));
        refuse(existing());
        hidden_fd_ =
            make_hidden_folder(dir_fd_.get(), dir_, ".papermoons-frames.", hidden_, pattern.name(1), pattern.prefix);
    } catch (...) {
        remove_made_folder();
        throw;
    }
}

void FrameSeries::make_folder() {
    const std::string name = base_of(dir_);
    if (name.empty() || name == "." || name == "..") return;
    const std::string parent = directory_of(dir_);
    parent_fd_ = Fd(open_directory(parent));
    if (parent_fd_.get() < 0) return;
    if (mkdirat(parent_fd_.get(), name.c_str(), 0777) != 0) {
        // Made by someone else meanwhile: a folder like any other.
        if (errno == EEXIST) dir_fd_ = Fd(open_directory(dir_));
        return;
    }
    made_ = name;
    // Ours, as the hidden folders are: not a link or folder someone put in
    // its place where others may write the parent.
    dir_fd_ = Fd(openat(parent_fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat above, made;
    const bool shared = fstat(parent_fd_.get(), &above) == 0 && (above.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if ((dir_fd_.get() < 0 && (errno == ELOOP || errno == ENOTDIR)) ||
        (dir_fd_.get() >= 0 && shared && (fstat(dir_fd_.get(), &made) != 0 || made.st_uid != geteuid())))
        made_folder_replaced();
    if (dir_fd_.get() < 0) {
        const int error = errno;
        unlinkat(parent_fd_.get(), name.c_str(), AT_REMOVEDIR);
        made_.clear();
        errno = error;
    }
}

FrameSeries::~FrameSeries() {
    if (committed_) return;
    if (hidden_fd_.get() >= 0) {
        for (std::int64_t n = 1; n <= written_; ++n) unlinkat(hidden_fd_.get(), file_name(n).c_str(), 0);
        unlinkat(hidden_fd_.get(), "old", AT_REMOVEDIR);  // empty unless putting old frames back failed
        // The folder's name goes only while it names our folder.
        const bool ours = hidden_still_named();
        hidden_fd_.reset();
        if (ours) unlinkat(dir_fd_.get(), hidden_.c_str(), AT_REMOVEDIR);
    }
    remove_made_folder();
}

void FrameSeries::made_folder_replaced() {
    made_.clear();  // what is there now is not ours to remove
    throw CaptureError("cannot create '" + pattern_.name(1) + "': its folder '" + dir_ +
                       "' was replaced by someone else while capturing");
}

void FrameSeries::remove_made_folder() {
    // Only while its name names it; only if nothing else was put in it.
    if (!made_.empty() && names_file(parent_fd_.get(), made_, dir_fd_.get()))
        unlinkat(parent_fd_.get(), made_.c_str(), AT_REMOVEDIR);
    made_.clear();
}

bool FrameSeries::hidden_still_named() const { return names_file(dir_fd_.get(), hidden_, hidden_fd_.get()); }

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
        Existing e{name, number, {}, {}};
        if (existing_status(dir_fd_.get(), name.c_str(), e.status) &&
            fstatat(dir_fd_.get(), name.c_str(), &e.entry, AT_SYMLINK_NOFOLLOW) == 0)
            found.push_back(std::move(e));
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
    Fd file(openat(hidden_fd_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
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
    if (!hidden_still_named()) throw hidden_folder_replaced(pattern_.name(1), beside(pattern_.prefix, hidden_));
    if (!made_.empty() && !names_file(parent_fd_.get(), made_, dir_fd_.get())) made_folder_replaced();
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
        if (const auto it = replaced.find(n); it != replaced.end()) {
            // Inside our own folder, which nobody else can change.
            const Fd frame(openat(hidden, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (frame.get() >= 0) keep_owner_and_mode(frame.get(), &it->second->entry);
        }
        if (renameat2(hidden, name.c_str(), dir, name.c_str(), RENAME_NOREPLACE) != 0) {
            int error = errno;
            if ((error == EINVAL || error == ENOSYS) && faccessat(dir, name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0)
                error = renameat(hidden, name.c_str(), dir, name.c_str()) == 0 ? 0 : errno;
            if (error != 0) {
                undo();
                if (error == EEXIST && !force_) throw UsageError(exists_message(pattern_.name(n)));
                // With --force the old frames were there before; this one is
                // someone else's, made while the frames were moved.
                if (error == EEXIST)
                    throw CaptureError("cannot create '" + pattern_.name(n) +
                                       "': another file appeared under its name while the frames were put in place");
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
