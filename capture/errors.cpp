#include "capture/errors.h"

#include <cstdio>
#include <exception>
#include <new>

#include "capture/messages.h"
#include "capture/progress.h"
#include "capture/run.h"
#include "capture/stops.h"

int report_failure(Progress& progress, const char* stop_note) {
    try {
        throw;
    } catch (const OutputClosed&) {
        // The reader has gone, as in a pipe whose last program reads only
        // what it needs: nothing to tell, as other programs in a pipe do.
        progress.end_line();
        return 1;
    } catch (const Interrupted& i) {
        quiet_stop_timer();
        progress.end_line();
        std::fprintf(stderr, "papermoons-capture: stopped by %s%s\n", signal_name(i.signal).c_str(), stop_note);
        return 128 + i.signal;
    } catch (const std::bad_alloc&) {
        progress.end_line();
        std::fprintf(stderr, "papermoons-capture: not enough memory\n");
        return 1;
    } catch (const std::exception& e) {
        progress.end_line();
        say(e.what());
        return dynamic_cast<const UsageError*>(&e) != nullptr ? 2 : 1;
    }
}
