// Descriptors, complete writes and outputs that appear under their final
// names only once they are complete.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "capture/options.h"

// Owns one file descriptor; -1 when empty.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }

    int get() const { return fd_; }
    // Closes the descriptor; returns the errno of a failed close, or 0.
    int reset();

private:
    int fd_ = -1;
};

// Writes all size bytes. Returns 0 or the errno of the failure. A stop
// signal throws Interrupted, also when it ends a write part-way and also
// when the write then fails (a reader stopped by the same Ctrl+C).
int write_all(int fd, const void* data, std::size_t size);
// The same into a pipe, in pieces the reader takes while they are still in
// the processor's cache, and without holding the pipe for a whole frame,
// which takes half as long again.
int write_to_pipe(int fd, const std::uint8_t* data, std::size_t size);

// Before anything is written: refuses a name longer than the file system
// takes (CaptureError), an existing target without force, and with force a
// target that is not a regular file (UsageError).
void check_new_file(const std::string& target, bool force);

// A temporary file beside its target, created under a random hidden name in
// the folder's descriptor, never through a link. Everything afterwards goes
// through descriptors: the file's own (which stays open until the end, so
// that mode and owner are set on it and not on whatever the name may lead to
// by then) and the folder's. Removed when destroyed unless it was committed.
class TempFile {
public:
    explicit TempFile(const std::string& target);  // throws CaptureError
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return fd_.get(); }
    const std::string& target() const { return target_; }

    // Ends writing through fd(), reporting late write errors as CaptureError;
    // the file stays open for commit.
    void close();
    // Renames the file to its target, once its temporary name is seen to
    // name it still: otherwise (someone who can write the folder put another
    // file or a link in its place) the file is emptied, nothing else is
    // touched, and CaptureError says so. Without force an existing target is
    // refused with UsageError and left as it is; with force a regular file is
    // replaced and its mode and owner (where permitted) carried over, a
    // symbolic link is replaced by the new file, and anything else is refused.
    void commit(bool force);

private:
    bool still_named() const;  // the temporary name still names the file
    [[noreturn]] void replaced();

    std::string target_;
    std::string base_;  // the target's name within its folder
    Fd dir_fd_;
    std::string name_;  // the temporary name within the folder
    Fd fd_;
    bool committed_ = false;
};

// A hidden folder beside a target, for the parts an output is made of before
// they are joined into it: made and opened through the folder's descriptor,
// never through a link, and refused where others may write the folder if
// what is opened is not ours. Removed with whatever is in it when destroyed
// or by remove(), through its own descriptor.
class PartsFolder {
public:
    explicit PartsFolder(const std::string& target);  // throws CaptureError
    ~PartsFolder() { remove(); }
    PartsFolder(const PartsFolder&) = delete;
    PartsFolder& operator=(const PartsFolder&) = delete;

    int fd() const { return fd_.get(); }
    // As messages show it: "dir/.papermoons-parts.XXXXXX".
    const std::string& path() const { return path_; }
    // Removes it with what is in it; then, if its name no longer named it
    // (someone who can write the folder moved it away), says so (CaptureError).
    void finish();
    void remove();

private:
    bool still_named() const;  // its name still names it

    std::string target_;
    Fd dir_fd_;
    std::string name_;  // within the target's folder
    std::string path_;
    Fd fd_;
};

// A series of numbered files written into a hidden folder beside them and
// moved into place only once the whole series is written. Their folder is
// made if it is missing and the one above it is there, and removed again if
// the series is not completed. Without force,
// any file the pattern could name is refused before the first frame; with
// force, the old series, every frame of it, is replaced as a whole at commit
// and stays as it is until then. The hidden folder is made and opened
// through the folder's descriptor, never through a link, and frames are made
// and moved only through the two folders' descriptors.
class FrameSeries {
public:
    // Checks the names up to frame `last` and the files already there, then
    // makes the hidden folder. Throws UsageError or CaptureError.
    FrameSeries(const FramePattern& pattern, std::int64_t last, bool force);
    ~FrameSeries();  // without commit: removes the hidden folder and its frames
    FrameSeries(const FrameSeries&) = delete;
    FrameSeries& operator=(const FrameSeries&) = delete;

    // Writes the next frame, numbered from 1.
    void add(const void* data, std::size_t size);
    // Puts the frames in place, with stop signals held back meanwhile, once
    // the hidden folder's name, and that of a folder made for the series, are
    // seen to name them still (otherwise CaptureError, and no frame is moved).
    void commit();

private:
    struct Existing {
        std::string name;
        std::int64_t number;
        struct stat status;  // of the file itself, or of the one a link points to
        struct stat entry;   // of the name itself: a link is a link
    };
    // Makes the missing folder dir_ in the one above it and opens it as
    // dir_fd_; leaves dir_fd_ empty with errno set where it cannot.
    void make_folder();
    // Removes the folder make_folder made, if it is empty and still named so.
    void remove_made_folder();
    // The folder make_folder made no longer has its name: CaptureError.
    [[noreturn]] void made_folder_replaced();
    std::string file_name(std::int64_t number) const;
    std::vector<Existing> existing() const;  // ordered by number
    void refuse(const std::vector<Existing>& old) const;
    bool hidden_still_named() const;  // the hidden folder's name still names it

    FramePattern pattern_;
    bool force_;
    std::string dir_;     // where the frames go
    std::string prefix_;  // the pattern's prefix within dir_
    Fd parent_fd_;        // the folder above dir_, where it was made here
    std::string made_;    // dir_'s name in it, if it was made here; else empty
    Fd dir_fd_;
    std::string hidden_;  // name of the hidden folder within dir_
    Fd hidden_fd_;
    std::int64_t written_ = 0;
    bool committed_ = false;
};
