// papermoons-capture: renders the show's timeline to video, PNG frames or raw
// RGB24, frame for frame, as fast as the machine allows.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "capture/errors.h"
#include "capture/frames.h"
#include "capture/options.h"
#include "capture/progress.h"
#include "capture/run.h"
#include "capture/stops.h"
#include "capture/verify.h"
#include "platform/posix/standard_descriptors.h"

namespace {

std::string version_text() {
    return std::string("papermoons-capture ") + PM_VERSION +
           "\nCopyright (C) The Paper Moons developers.\n"
           "Licensed under the MIT License: free to use, copy, change and pass on,\n"
           "without warranty of any kind.\n";
}

// The help or version text on standard output. A full disk there is a
// failure like any other; a reader that has gone (--help | head) ends it
// quietly, as with frames.
int print(const std::string& text, const char* what) {
    if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0) return 0;
    const int error = errno;
    if (error != EPIPE)
        std::fprintf(stderr, "papermoons-capture: cannot write the %s to standard output: %s\n", what,
                     std::strerror(error));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    fill_standard_descriptors(true);
    install_stop_handlers();
    Progress progress;
    // What the line about a stop adds: frames already on standard output cannot be taken back.
    const char* stop_note = ", output removed";
    try {
        if (const auto verified = verify_command(argc, argv)) return *verified;
        Options o = parse_options(argc, argv);
        if (o.help) return print(help_text(), "help text");
        if (o.version) return print(version_text(), "version");
        check_single_picture(o);
        if (o.format->kind == OutputKind::raw_stdout) stop_note = "";
        run_capture(o, progress);
        return 0;
    } catch (...) {
        return report_failure(progress, stop_note);
    }
}
