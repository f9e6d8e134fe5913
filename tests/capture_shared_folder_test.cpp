// papermoons-capture in a folder that another user can write: a real second
// process, running as nobody (as ourselves when we cannot become another
// user), swaps the temporary file or folder for a symbolic link while the
// capture runs. What the link points to is never written or changed.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/capture_support.h"

namespace {

struct User {
    uid_t uid;
    gid_t gid;
};

// The other user: nobody where we may become it, else ourselves.
User other_user() {
    if (geteuid() == 0)
        if (const passwd* p = getpwnam("nobody")) return {p->pw_uid, p->pw_gid};
    return {geteuid(), getegid()};
}

// Runs work in a child process as the other user; true if it returned true.
bool as_other_user(const std::function<bool()>& work) {
    const User other = other_user();
    const pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() != other.uid &&
            (setgroups(0, nullptr) != 0 || setgid(other.gid) != 0 || setuid(other.uid) != 0))
            _exit(3);
        _exit(work() ? 0 : 1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The hidden entry a capture makes in dir: its temporary file or folder.
std::string hidden_entry(const fs::path& dir, const std::string& prefix) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(prefix)) return name;
    }
    return "";
}

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What must never change: a file only its owner may read, or a folder.
struct Victim {
    fs::path path;
    struct stat before {};
    std::string contents_before;
    std::vector<std::string> listing_before;

    void note() {
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        if (S_ISDIR(before.st_mode))
            listing_before = listing();
        else
            contents_before = contents(path);
    }
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(path)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    void expect_unchanged() const {
        struct stat now {};
        ASSERT_EQ(lstat(path.c_str(), &now), 0);
        EXPECT_EQ(now.st_mode, before.st_mode);
        EXPECT_EQ(now.st_uid, before.st_uid);
        EXPECT_EQ(now.st_gid, before.st_gid);
        EXPECT_EQ(now.st_size, before.st_size);
        EXPECT_EQ(now.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(now.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(now.st_ctim.tv_nsec, before.st_ctim.tv_nsec) << "its owner or mode was changed";
        if (S_ISDIR(before.st_mode))
            EXPECT_EQ(listing(), listing_before);
        else
            EXPECT_TRUE(contents(path) == contents_before) << "it was written";
    }
};

// A stand-in for ffmpeg that waits for `go` before it starts the real one, so
// that the swap is made before ffmpeg opens anything.
void write_waiting_ffmpeg(const fs::path& bin, const fs::path& go) {
    std::string real;
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"})
        if (access((std::string(dir) + "/ffmpeg").c_str(), X_OK) == 0) {
            real = std::string(dir) + "/ffmpeg";
            break;
        }
    ASSERT_FALSE(real.empty()) << "no ffmpeg";
    std::ofstream(bin / "ffmpeg") << "#!/bin/sh\nwhile [ ! -e '" << go.string() << "' ]; do sleep 0.01; done\nexec '"
                                  << real << "' \"$@\"\n";
    fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
}

TEST(CaptureSharedFolder, ATemporaryNameSwappedForALinkIsRefusedAndTheLinkIsNeverFollowed) {
    struct Case {
        std::string output;
        std::vector<std::string> args;
        bool series;
        bool video;
        std::string swapped;  // the start of the hidden name that is swapped
    } cases[] = {
        {"out.mkv", {"--encoders", "1", "-t", "2"}, false, true, ".out.mkv."},
        // FFV1 in parts: the output's temporary file, and the folder of parts.
        {"out.mkv", {"--encoders", "2", "-t", "2"}, false, true, ".out.mkv."},
        {"out.mkv", {"--encoders", "2", "-t", "2"}, false, true, ".papermoons-parts."},
        {"out.mp4", {"-t", "2"}, false, true, ".out.mp4."},
        // Raw frames and PNG frames are written without waiting on anyone:
        // the capture is held (SIGSTOP) while the swap is made.
        {"out.rgb", {"-t", "60"}, false, false, ".out.rgb."},
        {"f%03d.png", {"-t", "3"}, true, false, ".papermoons-frames."},
    };
    const User other = other_user();
    for (const Case& c : cases) {
        for (bool force : {false, true}) {
            SCOPED_TRACE(c.output + " " + c.swapped + (force ? " with --force" : ""));
            TempDir shared, safe, bin;
            // Writable by everyone and not sticky: anyone may rename and replace what is in it.
            ASSERT_EQ(chmod(shared.path.c_str(), 0777), 0);
            Victim victim;
            if (c.series) {
                victim.path = safe.path / "folder";
                fs::create_directory(victim.path);
                std::ofstream(victim.path / "keep.txt") << "secret";
            } else {
                victim.path = safe.path / "secret.txt";
                std::ofstream(victim.path) << "secret";
                ASSERT_EQ(chmod(victim.path.c_str(), 0600), 0);
            }
            victim.note();

            // With --force an output of the other user's is there to replace,
            // so that its owner and mode would be handed on.
            const std::string replaced = c.series ? "f002.png" : c.output;
            if (force) {
                std::ofstream(shared.path / replaced) << "old";
                ASSERT_EQ(chmod((shared.path / replaced).c_str(), 0666), 0);
                ASSERT_EQ(chown((shared.path / replaced).c_str(), other.uid, other.gid), 0);
            }
            const fs::path go = bin.path / "go";
            if (c.video) write_waiting_ffmpeg(bin.path, go);

            Launch l;
            l.args = c.args;
            if (force) l.args.push_back("-y");
            l.args.insert(l.args.end(), {"-q", c.output});
            l.dir = shared.path.string();
            if (c.video) l.path_variable = bin.path.string() + ":/usr/bin:/bin";
            l.kill_after = 120;
            std::string hidden;
            bool swapped = false;
            l.while_running = [&](pid_t pid, int) {
                hidden = hidden_entry(shared.path, c.swapped);
                if (hidden.empty()) return false;
                if (!c.video) kill(pid, SIGSTOP);
                // Renames the capture's file or folder aside and puts a link in its place.
                swapped = as_other_user([&] {
                    const fs::path at = shared.path / hidden;
                    return rename(at.c_str(), (shared.path / "taken").c_str()) == 0 &&
                           symlink(victim.path.c_str(), at.c_str()) == 0;
                });
                if (c.video) std::ofstream(go) << "";
                if (!c.video) kill(pid, SIGCONT);
                return true;
            };
            const Outcome o = run(l);
            ASSERT_TRUE(swapped) << "the swap was not made: " << o.err;
            EXPECT_FALSE(o.killed);
            EXPECT_EQ(o.code, 1);
            EXPECT_EQ(line_count(o.err), 1u) << o.err;
            EXPECT_NE(o.err.find("' was replaced by someone else while capturing"), std::string::npos) << o.err;
            victim.expect_unchanged();

            // The link is left as it was; what the capture wrote, where the
            // other user took it, holds nothing; no output appeared.
            std::vector<std::string> expected = {hidden, "taken"};
            if (force) expected.push_back(replaced);
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(shared.entries().size(), expected.size());
            std::vector<std::string> top;
            for (const auto& e : fs::directory_iterator(shared.path)) top.push_back(e.path().filename().string());
            std::sort(top.begin(), top.end());
            EXPECT_EQ(top, expected);
            std::error_code ec;
            EXPECT_EQ(fs::read_symlink(shared.path / hidden, ec), victim.path) << ec.message();
            if (fs::is_directory(shared.path / "taken", ec))
                EXPECT_TRUE(fs::is_empty(shared.path / "taken", ec)) << ec.message();
            else
                EXPECT_EQ(fs::file_size(shared.path / "taken", ec), 0u) << ec.message();
            if (force) {
                EXPECT_TRUE(contents(shared.path / replaced) == "old") << "the replaced output was written";
                struct stat st {};
                ASSERT_EQ(lstat((shared.path / replaced).c_str(), &st), 0);
                EXPECT_EQ(st.st_uid, other.uid);
                EXPECT_EQ(st.st_mode & 07777, 0666u);
            }
        }
    }
}

TEST(CaptureSharedFolder, AFolderMadeForASeriesSwappedForALinkIsRefused) {
    // The series' own folder, made in a folder everyone may write, is moved
    // away by the other user and a link to a folder of the victim's put in
    // its place: no frame goes through the link, and none lands anywhere.
    TempDir shared, safe;
    ASSERT_EQ(chmod(shared.path.c_str(), 0777), 0);
    Victim victim;
    victim.path = safe.path / "folder";
    fs::create_directory(victim.path);
    std::ofstream(victim.path / "keep.txt") << "secret";
    victim.note();
    Launch l;
    l.args = {"-q", "-t", "3", "frames/f%03d.png"};
    l.dir = shared.path.string();
    l.kill_after = 120;
    bool swapped = false;
    l.while_running = [&](pid_t pid, int) {
        // Once the series' hidden folder is in it, the folder is the capture's.
        if (hidden_entry(shared.path / "frames", ".papermoons-frames.").empty()) return false;
        kill(pid, SIGSTOP);
        swapped = as_other_user([&] {
            return rename((shared.path / "frames").c_str(), (shared.path / "taken").c_str()) == 0 &&
                   symlink(victim.path.c_str(), (shared.path / "frames").c_str()) == 0;
        });
        kill(pid, SIGCONT);
        return true;
    };
    const Outcome o = run(l);
    ASSERT_TRUE(swapped) << "the swap was not made: " << o.err;
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "papermoons-capture: cannot create 'frames/f001.png': its folder 'frames' was replaced by "
                     "someone else while capturing\n");
    victim.expect_unchanged();
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink(shared.path / "frames", ec), victim.path) << ec.message();
    EXPECT_TRUE(fs::is_empty(shared.path / "taken", ec)) << ec.message();
}

TEST(CaptureForce, ALinkIsReplacedByTheNewFileAndWhatItPointsToIsLeftAlone) {
    const mode_t mask = umask(0);
    umask(mask);
    for (const std::string output : {"out.rgb", "out.mkv", "shot.png", "f%03d.png"}) {
        SCOPED_TRACE(output);
        TempDir dir, safe;
        Victim victim;
        victim.path = safe.path / "secret.txt";
        std::ofstream(victim.path) << "secret";
        ASSERT_EQ(chmod(victim.path.c_str(), 0600), 0);
        victim.note();
        const fs::path link = dir.path / (output == "f%03d.png" ? "f001.png" : output);
        fs::create_symlink(victim.path, link);
        const Outcome o = capture({"-q", "-y", "--frames", "1", "-s", "16x10", output}, dir.path.string());
        ASSERT_EQ(o.code, 0) << o.err;
        victim.expect_unchanged();
        struct stat st {};
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_GT(st.st_size, 6);
        // A link has no mode of its own to keep: the new file gets the usual one.
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
    }
}

}  // namespace

namespace {

// Runs the capture as another user (uid, with gid as its group and groups as
// its only others), through setpriv, in dir.
Outcome capture_as(uid_t uid, gid_t gid, const std::string& groups, const std::vector<std::string>& args,
                   const fs::path& dir) {
    Launch l;
    l.program = "setpriv";
    l.args = {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
              groups.empty() ? "--clear-groups" : "--groups=" + groups, PM_CAPTURE_BINARY};
    l.args.insert(l.args.end(), args.begin(), args.end());
    l.dir = dir.string();
    l.kill_after = 120;
    return run(l);
}

}  // namespace

TEST(CaptureForce, AnotherUsersOldFileLendsTheNewOneNeitherModeNorGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "running the capture as two other users needs root";
    // Users and a group that no one else has: the capture runs as the
    // victim, a member of the group; the attacker owns the old outputs.
    constexpr uid_t VICTIM = 61001, ATTACKER = 61002;
    constexpr gid_t GROUP = 61003;
    const mode_t mask = umask(0);
    umask(mask);
    const mode_t fresh = 0666 & ~mask;
    struct Folder {
        const char* what;
        mode_t mode;
        gid_t group;      // the folder's
        gid_t new_group;  // what a new file in it gets
    } folders[] = {
        {"a folder everyone may write", 0777, 0, VICTIM},
        {"a group folder", 02775, GROUP, GROUP},
    };
    constexpr gid_t OTHER_GROUP = 61004;  // not one of the victim's
    struct Old {
        const char* what;
        uid_t owner;
        gid_t group;  // 0: the folder's new_group
        mode_t mode;
        mode_t kept;  // the new file's mode; 0: a new file's
        bool group_kept;
    } olds[] = {
        // Set-user-ID and set-group-ID would run as the victim: never handed on.
        {"the attacker's", ATTACKER, GROUP, 06777, 0, false},
        {"the attacker's, readable by its owner only", ATTACKER, GROUP, 0600, 0, false},
        // The victim's own: its permissions stay, without the special bits.
        {"the victim's own", VICTIM, 0, 06750, 0750, true},
        // In a group the new file cannot have: that group's bits no wider than a new file's.
        {"the victim's own in another group", VICTIM, OTHER_GROUP, 02660, 0600 | (060 & fresh), false},
    };
    struct Output {
        std::string name;  // as given
        std::string file;  // the file replaced
        std::vector<std::string> args;
    } outputs[] = {
        {"out.mp4", "out.mp4", {"--frames", "3"}},
        {"f%03d.png", "f002.png", {"--frames", "3"}},
        {"out.mkv", "out.mkv", {"--encoders", "2", "--frames", "28"}},
    };
    for (const Folder& folder : folders)
        for (const Old& old : olds)
            for (const Output& output : outputs) {
                SCOPED_TRACE(std::string(old.what) + " " + output.name + " in " + folder.what);
                TempDir dir;
                ASSERT_EQ(chown(dir.path.c_str(), 0, folder.group), 0);
                ASSERT_EQ(chmod(dir.path.c_str(), folder.mode), 0);
                const fs::path file = dir.path / output.file;
                std::ofstream(file) << "old";
                const gid_t old_group = old.group == 0 ? folder.new_group : old.group;
                ASSERT_EQ(chown(file.c_str(), old.owner, old_group), 0);
                ASSERT_EQ(chmod(file.c_str(), old.mode), 0);

                std::vector<std::string> args = output.args;
                args.insert(args.end(), {"-q", "-y", "-s", "16x10", output.name});
                const Outcome o = capture_as(VICTIM, VICTIM, std::to_string(GROUP), args, dir.path);
                ASSERT_EQ(o.code, 0) << o.err;
                EXPECT_NE(contents(file), "old");
                struct stat st {};
                ASSERT_EQ(lstat(file.c_str(), &st), 0);
                EXPECT_EQ(st.st_uid, VICTIM);
                EXPECT_EQ(st.st_gid, old.group_kept ? old_group : folder.new_group);
                EXPECT_EQ(st.st_mode & 07777, old.kept != 0 ? old.kept : fresh);
            }
}

TEST(CaptureSharedFolder, AnFfmpegInTheCurrentFolderIsNeverRun) {
    // An empty, "." or relative entry of PATH names the folder the capture
    // runs in, where anyone who can write it may have put a program.
    struct Case {
        std::string path;
        bool found;  // the real one, in a folder named from the root
    } cases[] = {
        {":/usr/bin:/bin", true},
        {".:/usr/bin:/bin", true},
        {"bin:./bin:/usr/bin:/bin", true},
        {"/usr/bin:/bin:", true},
        {"::.:bin", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("PATH=" + c.path);
        TempDir dir, marks;
        const fs::path mark = marks.path / "planted ffmpeg ran";
        fs::create_directory(dir.path / "bin");
        for (const fs::path& planted : {dir.path / "ffmpeg", dir.path / "bin" / "ffmpeg"}) {
            std::ofstream(planted) << "#!/bin/sh\necho >'" << mark.string() << "'\nexit 1\n";
            fs::permissions(planted, fs::perms::owner_all);
        }
        Launch l;
        l.args = {"-q", "--frames", "2", "-s", "16x10", "out.mp4"};
        l.dir = dir.path.string();
        l.path_variable = c.path;
        const Outcome o = run(l);
        EXPECT_FALSE(fs::exists(mark));
        if (c.found) {
            EXPECT_EQ(o.code, 0) << o.err;
            EXPECT_TRUE(fs::exists(dir.path / "out.mp4"));
        } else {
            EXPECT_EQ(o.code, 1);
            EXPECT_EQ(o.err.rfind("papermoons-capture: ffmpeg not found: ", 0), 0u) << o.err;
            EXPECT_FALSE(fs::exists(dir.path / "out.mp4"));
        }
    }
}
