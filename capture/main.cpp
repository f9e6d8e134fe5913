// papermoons-capture: renders the show's timeline to video, PNG frames or raw
// RGB24, frame for frame, as fast as the machine allows.
#include <string>
#include <vector>

#include "capture/failure.h"
#include "capture/frames.h"
#include "capture/options.h"
#include "capture/progress.h"
#include "capture/run.h"
#include "capture/system.h"
#include "capture/verify.h"
#include "show/version.h"

namespace {

std::string version_text() {
    return std::string("papermoons-capture ") + PM_VERSION + system_version_note() + "\n" PM_COPYRIGHT_LINES;
}

int run(int argc, char** argv, Progress& progress) {
    // What the line about a stop adds: frames already on standard output cannot be taken back.
    const char* stop_note = ", output removed";
    try {
        std::vector<std::string> arguments = program_arguments(argc, argv);
        std::vector<char*> pointers;
        for (std::string& a : arguments) pointers.push_back(a.data());
        pointers.push_back(nullptr);
        if (const auto verified = verify_command(static_cast<int>(arguments.size()), pointers.data())) return *verified;
        Options o = parse_options(static_cast<int>(arguments.size()), pointers.data());
        if (o.help) return print_text(help_text() + system_help_note(), "help text");
        if (o.version) return print_text(version_text(), "version");
        check_single_picture(o);
        if (o.format->kind == OutputKind::raw_stdout) {
            stop_note = "";
            note_frames_to_stdout();
        }
        run_capture(o, progress);
        return 0;
    } catch (...) {
        return report_failure(progress, stop_note);
    }
}

}  // namespace

int main(int argc, char** argv) {
    start_system();
    Progress progress;
    const int status = run(argc, argv, progress);
    system_finished();
    return status;
}
