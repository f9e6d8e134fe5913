#include "capture/failure.h"

#include <exception>
#include <new>

#include "capture/errors.h"
#include "capture/messages.h"
#include "capture/system.h"

int report_failure(Progress& progress, const char* stop_note) {
    try {
        throw;
    } catch (const OutputClosed&) {
        // The reader has gone, as in a pipe whose last program reads only
        // what it needs: nothing to tell, as other programs in a pipe do.
        progress.end_line();
        return 1;
    } catch (const Interrupted& i) {
        quiet_stops();
        progress.end_line();
        print_error("papermoons-capture: stopped by " + stop_name(i.signal) + stop_note + "\n");
        return 128 + i.signal;
    } catch (const std::bad_alloc&) {
        progress.end_line();
        print_error("papermoons-capture: not enough memory\n");
        return 1;
    } catch (const std::exception& e) {
        progress.end_line();
        say(e.what());
        return dynamic_cast<const UsageError*>(&e) != nullptr ? 2 : 1;
    }
}
