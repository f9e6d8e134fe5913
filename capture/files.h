// Descriptors, complete writes and files that appear under their final name
// only once they are complete.
#pragma once

#include <cstddef>
#include <string>

// Owns one file descriptor; -1 when empty.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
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

// Writes all size bytes. Returns 0 or the errno of the failure; a stop signal
// arriving meanwhile throws Interrupted.
int write_all(int fd, const void* data, std::size_t size);

// The message for an output that exists when --force was not given.
std::string exists_message(const std::string& path);

// A temporary file beside its target, created with the usual permissions for
// a new file. Removed when destroyed unless it was committed to the target.
class TempFile {
public:
    explicit TempFile(const std::string& target);  // throws CaptureError
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }
    const std::string& target() const { return target_; }

    // Closes the descriptor, reporting late write errors as CaptureError.
    void close();
    // Renames the file to its target. Without force an existing target is
    // refused with UsageError and left as it is.
    void commit(bool force);

private:
    std::string target_;
    std::string path_;
    Fd fd_;
    bool committed_ = false;
};
