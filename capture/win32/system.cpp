// The capture tool's system on Windows: the console's stop events, files
// that appear under their names only once complete, and ffmpeg.exe.
#include "capture/system.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <mutex>
#include <thread>

#include "capture/errors.h"
#include "capture/messages.h"
#include "capture/values.h"
#include "platform/win32/utf8.h"

volatile std::sig_atomic_t stop_signal = 0;

namespace {
constexpr int STOP_INTERRUPT = 2;  // the numbers of SIGINT, SIGHUP and SIGTERM: the same exit statuses
constexpr int STOP_HANGUP = 1;
constexpr int STOP_TERMINATE = 15;

HANDLE main_thread = nullptr;
HANDLE finished = nullptr;  // set once the run has ended and tidied up
std::atomic<bool> break_key{false};
std::atomic<bool> frames_to_stdout{false};

// What the console thread tidies up itself when the main thread stays
// stuck: the encoder's job and the temporary file it writes.
std::mutex pending_mutex;
HANDLE pending_job = nullptr;
std::wstring pending_file;

std::string error_text(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string s = n > 0 && text != nullptr ? narrow(text) : "Windows error " + std::to_string(error);
    if (text != nullptr) LocalFree(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
    return s;
}

BOOL WINAPI on_console_event(DWORD event) {
    const int stop = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? STOP_INTERRUPT
                     : event == CTRL_CLOSE_EVENT                       ? STOP_HANGUP
                                                                       : STOP_TERMINATE;
    if (stop_signal == 0) {
        break_key = event == CTRL_BREAK_EVENT;
        stop_signal = stop;
    }
    // Runs on a thread of its own: cancels whatever write holds the main
    // thread, until the run has ended. Windows ends the process once this
    // returns after a closed console, logoff or shutdown.
    for (int tries = 0; WaitForSingleObject(finished, 20) == WAIT_TIMEOUT; ++tries) {
        CancelSynchronousIo(main_thread);
        if (tries < 50) continue;
        // A second on, the main thread is still held (a write that cannot
        // be cancelled): end here. A raw file goes with the process, which
        // holds it for deletion; the encoder is ended before its file goes.
        {
            std::lock_guard lock(pending_mutex);
            if (pending_job != nullptr) TerminateJobObject(pending_job, 1);
            if (!pending_file.empty()) {
                for (int i = 0; i < 50 && !DeleteFileW(pending_file.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND;
                     ++i)
                    Sleep(20);
            }
        }
        print_error("papermoons-capture: stopped by " + stop_name(stop_signal) +
                    (frames_to_stdout ? "" : ", output removed") + "\n");
        ExitProcess(static_cast<UINT>(128 + stop_signal));
    }
    return TRUE;
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
    if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
    return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\:");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir.back() == '/' || dir.back() == '\\' || dir.back() == ':') return dir + name;
    return dir + "\\" + name;
}

// Writes all bytes; 0 or the error. A stop ends a write part-way.
// Hidden names made unguessable enough for a folder others can write: six
// letters or digits from a generator seeded by the clock and the process,
// a new draw for each attempt.
class RandomNames {
public:
    RandomNames() {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        seed_ = static_cast<std::uint64_t>(now.QuadPart) ^ (std::uint64_t{GetCurrentProcessId()} << 32);
    }
    std::string next() {
        static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        std::string suffix;
        for (int i = 0; i < 6; ++i) {
            seed_ = seed_ * 6364136223846793005u + 1442695040888963407u;
            suffix += letters[(seed_ >> 33) % 36];
        }
        return suffix;
    }

private:
    std::uint64_t seed_;
};

DWORD write_all(HANDLE h, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 24));
        DWORD written = 0;
        const BOOL ok = WriteFile(h, data, chunk, &written, nullptr);
        const DWORD error = ok ? 0 : GetLastError();
        check_interrupted();
        if (!ok) return error;
        data += written;
        size -= written;
    }
    return 0;
}

// A new file beside target under a hidden name, deleted by Windows when
// its handle closes (also when the process is killed) unless kept.
class TempFile {
public:
    explicit TempFile(const std::string& target) : target_(target) {
        const std::string dir = directory_of(target);
        RandomNames names;
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = ".";
            name += base_of(target).substr(0, 160);
            name += '.';
            name += names.next();
            path_ = join(dir, name);
            handle_ = CreateFileW(widen(path_).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle_ != INVALID_HANDLE_VALUE) break;
            if (GetLastError() != ERROR_FILE_EXISTS) break;
        }
        if (handle_ == INVALID_HANDLE_VALUE)
            throw CaptureError("cannot create a file in '" + dir + "': " + error_text(GetLastError()));
        FILE_DISPOSITION_INFO dispose{TRUE};
        delete_pending_ = SetFileInformationByHandle(handle_, FileDispositionInfo, &dispose, sizeof dispose) != 0;
    }
    ~TempFile() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        if (!committed_ && !delete_pending_) DeleteFileW(widen(path_).c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    HANDLE handle() const { return handle_; }
    const std::string& path() const { return path_; }
    const std::string& target() const { return target_; }

    // Closes the file and leaves it to another program (ffmpeg), which
    // opens it by name; it is still removed unless committed.
    void hand_over() {
        keep();
        CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

    // Puts the file under its target's name: without force never over a
    // file that appeared meanwhile.
    void commit(bool force) {
        if (handle_ == INVALID_HANDLE_VALUE) {
            const DWORD flags = force ? MOVEFILE_REPLACE_EXISTING : 0;
            if (!MoveFileExW(widen(path_).c_str(), widen(target_).c_str(), flags)) refuse(GetLastError());
            committed_ = true;
            return;
        }
        keep();
        // Renamed through the handle written, so it is this file that goes in place.
        wchar_t full[32768];
        const DWORD n = GetFullPathNameW(widen(target_).c_str(), 32768, full, nullptr);
        if (n == 0 || n >= 32768) throw CaptureError("cannot create '" + target_ + "': " + error_text(GetLastError()));
        std::vector<std::uint8_t> info(sizeof(FILE_RENAME_INFO) + n * sizeof(wchar_t));
        auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(info.data());
        rename->ReplaceIfExists = force ? TRUE : FALSE;
        rename->RootDirectory = nullptr;
        rename->FileNameLength = n * sizeof(wchar_t);
        std::memcpy(rename->FileName, full, n * sizeof(wchar_t));
        if (!SetFileInformationByHandle(handle_, FileRenameInfo, rename, static_cast<DWORD>(info.size())))
            refuse(GetLastError());
        committed_ = true;
        CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    void keep() {
        if (!delete_pending_) return;
        FILE_DISPOSITION_INFO keep_it{FALSE};
        SetFileInformationByHandle(handle_, FileDispositionInfo, &keep_it, sizeof keep_it);
        delete_pending_ = false;
    }
    [[noreturn]] void refuse(DWORD error) {
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
            throw UsageError(exists_message(target_));
        throw CaptureError("cannot create '" + target_ + "': " + error_text(error));
    }

    std::string target_;
    std::string path_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    bool delete_pending_ = false;
    bool committed_ = false;
};

class WindowsOutputFile : public OutputFile {
public:
    explicit WindowsOutputFile(const std::string& target) : OutputFile(target), file_(target) {}
    void write(const void* data, std::size_t size) override {
        if (const DWORD error = write_all(file_.handle(), static_cast<const std::uint8_t*>(data), size); error != 0)
            throw CaptureError("cannot write '" + target() + "': " + error_text(error));
    }
    ~WindowsOutputFile() override { close(); }
    void close() override {
        if (reopened_ != INVALID_HANDLE_VALUE) CloseHandle(reopened_);
        reopened_ = INVALID_HANDLE_VALUE;
    }
    void commit(bool force) override { file_.commit(force); }
    // ffmpeg.exe writes the file by name; it is not read back here.
    std::optional<std::int64_t> video_packets(const std::string&) const override { return std::nullopt; }
    std::size_t read_at(std::uint64_t offset, void* data, std::size_t size) override {
        OVERLAPPED at = at_offset(offset);
        DWORD n = 0;
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        if (!ReadFile(handle(), data, wanted, &n, &at) && GetLastError() != ERROR_HANDLE_EOF)
            throw CaptureError("cannot read '" + target() + "': " + error_text(GetLastError()));
        return n;
    }
    void write_at(std::uint64_t offset, const void* data, std::size_t size) override {
        OVERLAPPED at = at_offset(offset);
        DWORD n = 0;
        if (size > (1u << 30) || !WriteFile(handle(), data, static_cast<DWORD>(size), &n, &at) || n != size)
            throw CaptureError("cannot write '" + target() + "': " + error_text(GetLastError()));
    }

    TempFile& file() { return file_; }

private:
    static OVERLAPPED at_offset(std::uint64_t offset) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        return at;
    }
    // The file's own handle, or once handed over to ffmpeg.exe, which
    // wrote it by name, the file opened again by that name.
    HANDLE handle() {
        if (file_.handle() != INVALID_HANDLE_VALUE) return file_.handle();
        if (reopened_ == INVALID_HANDLE_VALUE) {
            reopened_ = CreateFileW(widen(file_.path()).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (reopened_ == INVALID_HANDLE_VALUE)
                throw CaptureError("cannot read '" + target() + "': " + error_text(GetLastError()));
        }
        return reopened_;
    }

    TempFile file_;
    HANDLE reopened_ = INVALID_HANDLE_VALUE;
};

// An argument as Windows programs read their command line back into argv.
std::wstring quoted(const std::wstring& a) {
    if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
    std::wstring q = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : a) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        q.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        q += c;
    }
    q.append(2 * backslashes, L'\\');
    return q + L"\"";
}

// program ("ffmpeg.exe") in a folder of PATH named by its full path; the
// current folder and relative entries are not searched.
std::wstring find_program(const std::wstring& program) {
    const DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (n == 0) return {};
    std::wstring path(n, L'\0');
    path.resize(GetEnvironmentVariableW(L"PATH", path.data(), n));
    std::size_t from = 0;
    while (from <= path.size()) {
        std::size_t to = path.find(L';', from);
        if (to == std::wstring::npos) to = path.size();
        std::wstring dir = path.substr(from, to - from);
        from = to + 1;
        dir.erase(std::remove(dir.begin(), dir.end(), L'"'), dir.end());
        const bool absolute = (dir.size() >= 3 && dir[1] == L':' && (dir[2] == L'\\' || dir[2] == L'/')) ||
                              (dir.size() >= 2 && dir[0] == L'\\' && dir[1] == L'\\');
        if (!absolute) continue;
        const std::wstring candidate = dir + (dir.back() == L'\\' || dir.back() == L'/' ? L"" : L"\\") + program;
        const DWORD attributes = GetFileAttributesW(candidate.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return candidate;
    }
    return {};
}

// A child process, started suspended: its thread is resumed by the caller
// once it has done what must come first. process is null if it could not
// start, with the system's error.
struct Child {
    HANDLE process = nullptr;
    HANDLE thread = nullptr;
    HANDLE job = nullptr;
    DWORD error = 0;
};

// Starts program with the three standard handles given (inheritable), which
// are the only handles it inherits. It dies with this process (a job that
// kills it when closed), and in a process group of its own a Ctrl+C at the
// console reaches only us, and we decide what becomes of it.
Child start_child(const std::wstring& program, std::wstring& command, HANDLE in, HANDLE out, HANDLE err) {
    Child child;
    child.job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (child.job != nullptr)
        SetInformationJobObject(child.job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    HANDLE handles[3] = {in, out, err};
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<std::uint8_t> list_bytes(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_bytes.data());
    const bool listed = InitializeProcThreadAttributeList(list, 1, 0, &size) &&
                        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles,
                                                  nullptr, nullptr);
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in;
    si.StartupInfo.hStdOutput = out;
    si.StartupInfo.hStdError = err;
    si.lpAttributeList = listed ? list : nullptr;
    PROCESS_INFORMATION pi{};
    const BOOL started =
        CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                       CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED | CREATE_NO_WINDOW |
                           (listed ? EXTENDED_STARTUPINFO_PRESENT : 0),
                       nullptr, nullptr, &si.StartupInfo, &pi);
    child.error = GetLastError();
    if (listed) DeleteProcThreadAttributeList(list);
    if (!started) {
        if (child.job != nullptr) CloseHandle(child.job);
        child.job = nullptr;
        return child;
    }
    child.process = pi.hProcess;
    child.thread = pi.hThread;
    if (child.job != nullptr) AssignProcessToJobObject(child.job, child.process);
    return child;
}

// Keeps the tail of what a child writes on errors, for the message when it
// fails: at most 8 KiB, cut back to the last 4 KiB.
std::thread keep_tail(HANDLE errors, std::mutex& mutex, std::string& said) {
    return std::thread([errors, &mutex, &said] {
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(errors, buffer, sizeof buffer, &n, nullptr) && n > 0) {
            std::lock_guard lock(mutex);
            said.append(buffer, n);
            if (said.size() > 8192) said.erase(0, said.size() - 4096);
        }
    });
}

class Ffmpeg : public VideoEncoder {
public:
    Ffmpeg(std::vector<std::string> arguments, TempFile& file) : file_(file), target_(file.target()) {
        file_.hand_over();
        arguments.back() = "file:" + file_.path();
        const std::wstring program = find_program(L"ffmpeg.exe");
        if (program.empty())
            throw CaptureError("ffmpeg not found: video output needs ffmpeg.exe in a folder on PATH");
        std::wstring command;
        for (const std::string& a : arguments) command += (command.empty() ? L"" : L" ") + quoted(widen(a));

        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE data_read = nullptr, errors_write = nullptr;
        if (!CreatePipe(&data_read, &input_, &inherit, 1 << 20) || !CreatePipe(&errors_, &errors_write, &inherit, 0))
            throw CaptureError("cannot start ffmpeg: " + error_text(GetLastError()));
        SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(errors_, HANDLE_FLAG_INHERIT, 0);
        const HANDLE null = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                        OPEN_EXISTING, 0, nullptr);
        const Child child = start_child(program, command, data_read, null, errors_write);
        CloseHandle(data_read);
        CloseHandle(errors_write);
        if (null != INVALID_HANDLE_VALUE) CloseHandle(null);
        if (child.process == nullptr) throw CaptureError("cannot run ffmpeg: " + error_text(child.error));
        process_ = child.process;
        job_ = child.job;
        {
            std::lock_guard lock(pending_mutex);
            pending_job = job_;
            pending_file = widen(file_.path());
        }
        ResumeThread(child.thread);
        CloseHandle(child.thread);
        // What ffmpeg says, for the message when it fails.
        reader_ = keep_tail(errors_, mutex_, said_);
    }
    ~Ffmpeg() override {
        {
            std::lock_guard lock(pending_mutex);
            pending_job = nullptr;
            pending_file.clear();
        }
        if (input_ != nullptr) CloseHandle(input_);
        if (process_ != nullptr) {
            if (!done_) TerminateProcess(process_, 1);
            WaitForSingleObject(process_, 5000);
            CloseHandle(process_);
        }
        if (reader_.joinable()) reader_.join();
        if (errors_ != nullptr) CloseHandle(errors_);
        if (job_ != nullptr) CloseHandle(job_);
        // The temporary file goes with this object, ffmpeg being gone.
    }

    void write(const void* data, std::size_t size) override {
        const DWORD error = write_all(input_, static_cast<const std::uint8_t*>(data), size);
        if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA) fail();
        if (error != 0) throw CaptureError("cannot write to ffmpeg: " + error_text(error));
    }

    void finish() override {
        CloseHandle(input_);  // end of input: ffmpeg completes the file and exits
        input_ = nullptr;
        while (WaitForSingleObject(process_, 50) == WAIT_TIMEOUT) check_interrupted();
        DWORD status = 1;
        GetExitCodeProcess(process_, &status);
        done_ = true;
        if (status != 0) fail();
    }

    std::string last_line() override {
        if (reader_.joinable()) reader_.join();
        std::string text;
        {
            std::lock_guard lock(mutex_);
            text = said_;
        }
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
        const std::size_t start = text.find_last_of("\r\n");
        std::string line = start == std::string::npos ? text : text.substr(start + 1);
        // ffmpeg knows the file by its temporary name; the user knows it by OUTPUT.
        for (const std::string& name : {"file:" + file_.path(), file_.path()})
            for (std::size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + target_.size()))
                line.replace(at, name.size(), target_);
        return line;
    }

private:
    [[noreturn]] void fail() {
        if (input_ != nullptr) CloseHandle(input_);
        input_ = nullptr;
        WaitForSingleObject(process_, 10000);
        DWORD status = 1;
        GetExitCodeProcess(process_, &status);
        done_ = true;
        const std::string line = last_line();
        throw CaptureError("ffmpeg failed with exit status " + std::to_string(status) +
                           (line.empty() ? "" : ": " + line));
    }

    TempFile& file_;
    std::string target_;
    HANDLE input_ = nullptr;
    HANDLE errors_ = nullptr;
    HANDLE process_ = nullptr;
    HANDLE job_ = nullptr;
    bool done_ = false;
    std::thread reader_;
    std::mutex mutex_;
    std::string said_;
};

// ffmpeg.exe or ffprobe.exe reading a file by name, its standard output a
// pipe read here and its stderr's tail kept by a thread, in a job that ends
// it with this process.
class WindowsDecoder : public Decoder {
public:
    WindowsDecoder(std::vector<std::string> arguments, std::size_t input_at, bool series)
        : program_(arguments.at(0)), input_name_(arguments.at(input_at)) {
        const std::string input = input_name_;
        if (!series) {
            // Opened here to see what it is; ffmpeg.exe opens it again by name.
            const HANDLE file = CreateFileW(widen(input).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            if (file == INVALID_HANDLE_VALUE) throw CaptureError("cannot open it: " + error_text(GetLastError()));
            BY_HANDLE_FILE_INFORMATION info{};
            const bool disk = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
                              (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
            CloseHandle(file);
            if (!disk) throw CaptureError("not a regular file");
            if (info.nFileSizeHigh == 0 && info.nFileSizeLow == 0) throw CaptureError("the file is empty");
        }
        known_ = "file:" + input;
        arguments[input_at] = known_;
        const std::wstring program = find_program(widen(program_) + L".exe");
        if (program.empty()) throw CaptureError(program_ + " not found: it needs " + program_ + ".exe in a folder on PATH");
        std::wstring command;
        for (const std::string& a : arguments) command += (command.empty() ? L"" : L" ") + quoted(widen(a));

        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE output_write = nullptr, errors_write = nullptr;
        if (!CreatePipe(&output_, &output_write, &inherit, 1 << 20) || !CreatePipe(&errors_, &errors_write, &inherit, 0))
            throw CaptureError("cannot start " + program_ + ": " + error_text(GetLastError()));
        SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(errors_, HANDLE_FLAG_INHERIT, 0);
        const HANDLE null = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                        OPEN_EXISTING, 0, nullptr);
        const Child child = start_child(program, command, null, output_write, errors_write);
        CloseHandle(output_write);
        CloseHandle(errors_write);
        if (null != INVALID_HANDLE_VALUE) CloseHandle(null);
        if (child.process == nullptr) throw CaptureError("cannot run " + program_ + ": " + error_text(child.error));
        process_ = child.process;
        job_ = child.job;
        ResumeThread(child.thread);
        CloseHandle(child.thread);
        reader_ = keep_tail(errors_, mutex_, said_);
    }
    ~WindowsDecoder() override { end(true); }

    std::size_t read(void* to, std::size_t size, int quiet_ms) override {
        // An anonymous pipe cannot be waited on: looked at every 5 ms.
        for (int waited = 0;; waited += 5) {
            DWORD available = 0;
            if (!PeekNamedPipe(output_, nullptr, 0, nullptr, &available, nullptr)) return 0;  // its end: closed
            if (available > 0) {
                DWORD n = 0;
                const DWORD want = static_cast<DWORD>(std::min<std::size_t>({size, available, 1u << 24}));
                if (!ReadFile(output_, to, want, &n, nullptr)) return 0;
                return n;
            }
            check_interrupted();
            if (waited >= quiet_ms) {
                TerminateProcess(process_, 1);
                throw CaptureError(program_ + " sent nothing for " + std::to_string(quiet_ms / 1000) + " s");
            }
            Sleep(5);
        }
    }

    std::string finish(bool kill) override {
        const DWORD status = end(kill);
        if (kill) return "";
        std::string text;
        {
            std::lock_guard lock(mutex_);
            text = said_;
        }
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
        const std::size_t start = text.find_last_of("\r\n");
        std::string line = start == std::string::npos ? text : text.substr(start + 1);
        for (std::size_t at = line.find(known_); at != std::string::npos; at = line.find(known_, at + input_name_.size()))
            line.replace(at, known_.size(), input_name_);
        if (line.empty() && status != 0) line = program_ + " failed with exit status " + std::to_string(status);
        return line;
    }

private:
    // Ends the process (killed, or waited for) and the reading of its
    // stderr; its exit status.
    DWORD end(bool kill) {
        if (output_ != nullptr) CloseHandle(output_);
        output_ = nullptr;
        DWORD status = 1;
        if (process_ != nullptr) {
            if (kill) TerminateProcess(process_, 1);
            while (WaitForSingleObject(process_, 50) == WAIT_TIMEOUT)
                if (!kill) check_interrupted();
            GetExitCodeProcess(process_, &status);
            CloseHandle(process_);
            process_ = nullptr;
            status_ = status;
        } else {
            status = status_;
        }
        if (reader_.joinable()) reader_.join();
        if (errors_ != nullptr) CloseHandle(errors_);
        errors_ = nullptr;
        if (job_ != nullptr) CloseHandle(job_);
        job_ = nullptr;
        return status;
    }

    std::string program_;
    std::string input_name_;
    std::string known_;  // the input as the decoder is told of it
    HANDLE output_ = nullptr;
    HANDLE errors_ = nullptr;
    HANDLE process_ = nullptr;
    HANDLE job_ = nullptr;
    DWORD status_ = 1;
    std::thread reader_;
    std::mutex mutex_;
    std::string said_;
};

bool is_console(DWORD which) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}
}  // namespace

void start_system() {
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &main_thread, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void system_finished() {
    if (finished != nullptr) SetEvent(finished);
}

std::vector<std::string> program_arguments(int, char**) { return command_line(); }

std::string system_version_note() { return " (Windows x64)"; }
std::string system_help_note() {
    return "\nOn Windows: video other than GIF needs ffmpeg.exe in a folder on PATH; --verify\n"
           "of WebP is not available.\n";
}

std::string stop_name(int signal) {
    switch (signal) {
    case STOP_INTERRUPT: return break_key ? "Ctrl+Break" : "Ctrl+C";
    case STOP_HANGUP: return "closing the console";
    default: return "logoff or shutdown";
    }
}

// The console thread goes on cancelling blocked writes until the run has ended.
void quiet_stops() {}

void note_frames_to_stdout() { frames_to_stdout = true; }

// Console events reach a thread of their own, never these.
void start_threads_without_stops(const std::function<void()>& start) { start(); }

int available_cores() {
    const DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return n > 0 ? static_cast<int>(n) : 1;
}

bool stdout_is_terminal() { return is_console(STD_OUTPUT_HANDLE); }
bool stderr_is_terminal() { return is_console(STD_ERROR_HANDLE); }

int error_terminal_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 80;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? columns : 80;
}

void print_error(const std::string& line) {
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    if (is_console(STD_ERROR_HANDLE)) {
        const std::wstring w = widen(line);
        WriteConsoleW(err, w.data(), static_cast<DWORD>(w.size()), &written, nullptr);
    } else {
        WriteFile(err, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
}

int print_text(const std::string& text, const char* what) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    DWORD mode = 0;
    const bool ok = GetConsoleMode(out, &mode)
                        ? WriteConsoleW(out, widen(text).c_str(), static_cast<DWORD>(widen(text).size()), &written,
                                        nullptr)
                        : WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    if (!ok && GetLastError() != ERROR_BROKEN_PIPE && GetLastError() != ERROR_NO_DATA)
        print_error(std::string("papermoons-capture: cannot write the ") + what + " to standard output\n");
    return ok ? 0 : 1;
}

void check_new_output(const std::string& target, bool force) {
    if (base_of(target).size() > 255) {
        throw CaptureError("cannot create '" + target + "': " + error_text(ERROR_FILENAME_EXCED_RANGE));
    }
    const DWORD attributes = GetFileAttributesW(widen(target).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) throw UsageError("'" + target + "' is a directory");
    if (!force) throw UsageError(exists_message(target));
}

std::unique_ptr<OutputFile> create_output_file(const std::string& target) {
    return std::make_unique<WindowsOutputFile>(target);
}

namespace {

// A numbered series: the files are written into a hidden folder beside them
// (".papermoons-frames.XXXXXX") and moved into place once all are there,
// the old series' files aside into that folder first and the new ones in
// highest number first, so that at every moment either the old series is
// whole or its first file is missing until the new one is whole.
class WindowsOutputSeries : public OutputSeries {
public:
    WindowsOutputSeries(const FramePattern& pattern, std::int64_t last, bool force) : pattern_(pattern), force_(force) {
        if (pattern.suffix.find_first_of("/\\") != std::string::npos)
            throw UsageError("the frame number of '" + pattern.name(1) +
                             "' is in a folder name: number the files, in one folder");
        const std::size_t slash = pattern.prefix.find_last_of("/\\:");
        where_ = slash == std::string::npos ? "" : pattern.prefix.substr(0, slash + 1);
        prefix_ = pattern.prefix.substr(where_.size());
        dir_ = where_.empty() ? "." : directory_of(pattern.prefix);
        make_folder();
        try {
            const std::string longest = pattern.name(std::max<std::int64_t>(last, 1));
            if (base_of(longest).size() > 255)
                throw CaptureError("cannot create '" + longest + "': " + error_text(ERROR_FILENAME_EXCED_RANGE));
            refuse(existing());
            make_hidden_folder();
        } catch (...) {
            remove_made_folder();
            throw;
        }
    }

    ~WindowsOutputSeries() override {
        if (committed_) return;
        if (!hidden_.empty()) {
            for (std::int64_t n = 1; n <= written_; ++n) DeleteFileW(widen(join(hidden_, file_name(n))).c_str());
            RemoveDirectoryW(widen(join(hidden_, "old")).c_str());  // empty unless putting old files back failed
            RemoveDirectoryW(widen(hidden_).c_str());
        }
        remove_made_folder();
    }

    void add(const void* data, std::size_t size) override {
        const std::int64_t number = written_ + 1;
        const HANDLE file = CreateFileW(widen(join(hidden_, file_name(number))).c_str(), GENERIC_WRITE, 0, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            throw CaptureError("cannot create '" + pattern_.name(number) + "': " + error_text(GetLastError()));
        written_ = number;
        DWORD error = 0;
        try {
            error = write_all(file, static_cast<const std::uint8_t*>(data), size);
        } catch (...) {
            CloseHandle(file);  // a stop: closed, so that the file can go with the others
            throw;
        }
        if (!CloseHandle(file) && error == 0) error = GetLastError();
        if (error != 0) throw CaptureError("cannot write '" + pattern_.name(number) + "': " + error_text(error));
    }

    void commit() override {
        // Looked for again: files may have appeared while these were made.
        const std::vector<std::string> old = existing();
        refuse(old);
        const std::string aside = join(hidden_, "old");
        std::size_t moved_old = 0;
        std::int64_t placed_from = written_ + 1;  // new files placed_from..written_ are in place
        auto undo = [&] {
            for (std::int64_t n = placed_from; n <= written_; ++n)
                MoveFileExW(widen(join(dir_, file_name(n))).c_str(), widen(join(hidden_, file_name(n))).c_str(), 0);
            for (std::size_t i = 0; i < moved_old; ++i)
                MoveFileExW(widen(join(aside, old[i])).c_str(), widen(join(dir_, old[i])).c_str(), 0);
        };
        if (!old.empty()) {
            if (!CreateDirectoryW(widen(aside).c_str(), nullptr))
                throw CaptureError("cannot move the old frames aside in '" + dir_ + "': " + error_text(GetLastError()));
            for (const std::string& name : old) {
                if (!MoveFileExW(widen(join(dir_, name)).c_str(), widen(join(aside, name)).c_str(), 0)) {
                    const DWORD error = GetLastError();
                    undo();
                    throw CaptureError("cannot move the old frame '" + name + "' aside: " + error_text(error));
                }
                ++moved_old;
            }
        }
        for (std::int64_t n = written_; n >= 1; --n) {
            const std::string name = file_name(n);
            if (!MoveFileExW(widen(join(hidden_, name)).c_str(), widen(join(dir_, name)).c_str(), 0)) {
                const DWORD error = GetLastError();
                undo();
                if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
                    if (!force_) throw UsageError(exists_message(pattern_.name(n)));
                    throw CaptureError("cannot create '" + pattern_.name(n) +
                                       "': another file appeared under its name while the frames were put in place");
                }
                throw CaptureError("cannot create '" + pattern_.name(n) + "': " + error_text(error));
            }
            placed_from = n;
        }
        committed_ = true;
        for (const std::string& name : old) DeleteFileW(widen(join(aside, name)).c_str());
        RemoveDirectoryW(widen(aside).c_str());
        RemoveDirectoryW(widen(hidden_).c_str());
    }

private:
    // The series' folder, made if it is missing and the one above it is there.
    void make_folder() {
        const DWORD attributes = GetFileAttributesW(widen(dir_).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return;
        DWORD error = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY;
        if (error == ERROR_FILE_NOT_FOUND) {
            if (CreateDirectoryW(widen(dir_).c_str(), nullptr)) {
                made_ = true;
                return;
            }
            error = GetLastError();
            if (error == ERROR_ALREADY_EXISTS) return;  // made by someone else meanwhile
        }
        throw CaptureError("cannot create a file in '" + dir_ + "': " + error_text(error));
    }

    // Only if nothing else was put in it: a folder with files stays.
    void remove_made_folder() {
        if (made_) RemoveDirectoryW(widen(dir_).c_str());
        made_ = false;
    }

    void make_hidden_folder() {
        RandomNames names;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string path = join(dir_, ".papermoons-frames." + names.next());
            if (CreateDirectoryW(widen(path).c_str(), nullptr)) {
                hidden_ = path;
                return;
            }
            if (GetLastError() != ERROR_ALREADY_EXISTS) break;
        }
        throw CaptureError("cannot create a file in '" + dir_ + "': " + error_text(GetLastError()));
    }

    std::string file_name(std::int64_t number) const { return prefix_ + pattern_.name(number).substr(pattern_.prefix.size()); }

    // The files of the folder that the pattern names, by number: a name
    // whose middle is a frame number written the way the pattern writes it.
    std::vector<std::string> existing() const {
        std::map<std::int64_t, std::string> found;
        WIN32_FIND_DATAW entry;
        const HANDLE find = FindFirstFileExW(widen(join(dir_, "*")).c_str(), FindExInfoBasic, &entry,
                                             FindExSearchNameMatch, nullptr, 0);
        if (find == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_NOT_FOUND) return {};
            throw CaptureError("cannot read the folder '" + dir_ + "': " + error_text(GetLastError()));
        }
        do {
            const std::string name = narrow(entry.cFileName);
            const std::string& suffix = pattern_.suffix;
            if (name.size() <= prefix_.size() + suffix.size() || name.compare(0, prefix_.size(), prefix_) != 0 ||
                name.compare(name.size() - suffix.size(), std::string::npos, suffix) != 0)
                continue;
            const std::string digits = name.substr(prefix_.size(), name.size() - prefix_.size() - suffix.size());
            if (digits.size() > 18 ||
                !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            const std::int64_t number = std::stoll(digits);
            if (number < 1 || file_name(number) != name) continue;
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                throw UsageError("'" + where_ + name + "' is a directory");
            found[number] = name;
        } while (FindNextFileW(find, &entry));
        FindClose(find);
        std::vector<std::string> names;
        for (auto& [number, name] : found) names.push_back(std::move(name));
        return names;
    }

    void refuse(const std::vector<std::string>& old) const {
        if (!force_ && !old.empty()) throw UsageError(exists_message(where_ + old.front()));
    }

    FramePattern pattern_;
    bool force_;
    std::string where_;   // the pattern's folder part, as it is written
    std::string prefix_;  // the pattern's prefix within the folder
    std::string dir_;     // where the files go
    bool made_ = false;   // dir_ was made here
    std::string hidden_;  // the hidden folder's path
    std::int64_t written_ = 0;
    bool committed_ = false;
};

}  // namespace

std::unique_ptr<OutputSeries> create_output_series(const FramePattern& pattern, std::int64_t last, bool force) {
    return std::make_unique<WindowsOutputSeries>(pattern, last, force);
}

void write_standard_output(const void* data, std::size_t size) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const DWORD error = out == nullptr || out == INVALID_HANDLE_VALUE
                            ? ERROR_INVALID_HANDLE
                            : write_all(out, static_cast<const std::uint8_t*>(data), size);
    if (error == 0) return;
    if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA) {
        // The reader has gone: perhaps by the same Ctrl+C, which is then
        // reported as what it is.
        Sleep(20);
        check_interrupted();
        throw OutputClosed{};
    }
    throw CaptureError("cannot write to standard output: " + error_text(error));
}

std::unique_ptr<VideoEncoder> start_encoder(std::vector<std::string> arguments, OutputFile& output) {
    return std::make_unique<Ffmpeg>(std::move(arguments), static_cast<WindowsOutputFile&>(output).file());
}

namespace {

class WindowsPrivateFolder : public PrivateFolder {
public:
    explicit WindowsPrivateFolder(std::string path) : PrivateFolder(std::move(path)) {}
    ~WindowsPrivateFolder() override {
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(widen(path())), ignored);
    }
};

}  // namespace

std::unique_ptr<PrivateFolder> make_private_folder() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH) throw CaptureError("cannot find the folder of temporary files");
    const std::string dir = narrow(std::wstring(temp, n));
    RandomNames names;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = join(dir, "papermoons." + names.next());
        // A new folder takes the permissions of the user's own temporary folder.
        if (CreateDirectoryW(widen(path).c_str(), nullptr)) return std::make_unique<WindowsPrivateFolder>(path);
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw CaptureError("cannot make a folder in '" + dir + "': " + error_text(GetLastError()));
}

std::unique_ptr<Decoder> start_decoder(std::vector<std::string> arguments, std::size_t input_at, bool series) {
    return std::make_unique<WindowsDecoder>(std::move(arguments), input_at, series);
}

// Windows' pipe copies what is written, so ordinary pages do.
FrameMemory::FrameMemory(std::size_t size) : size_(size) {
    mapped_ = size;
    mapping_ = VirtualAlloc(nullptr, size == 0 ? 1 : size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (mapping_ == nullptr) throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(mapping_);
}

FrameMemory::~FrameMemory() {
    if (mapping_ != nullptr) VirtualFree(mapping_, 0, MEM_RELEASE);
}
