// One run of the engine: its machine-status report, or another of its
// questions that writes nothing and needs no root.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

inline constexpr std::chrono::seconds STATUS_RUN_LIMIT{90};

inline constexpr std::string_view MACHINE_STATUS = "--machine-status";

// How long the output of an engine that has exited is still waited for, when
// something it left behind holds its pipes open.
inline constexpr std::chrono::milliseconds STATUS_RUN_GRACE{1000};

// What a status run hands to a scan's finish: returncode 0 is success and
// stdout_text the report. A run that cannot start, does not end within the
// limit, or whose output is not valid in the locale's encoding gives 1, an
// empty report and a one-line description as stderr_text.
struct StatusResult {
    int returncode = 1;
    std::string stdout_text;
    std::string stderr_text;
};

// Raw bytes of a finished run, before decoding; `failure` is set instead when
// the run could not start or passed its limit.
struct RawRun {
    int returncode = 1;  // exit status, or minus the signal that ended it
    std::string out;
    std::string err;
    std::string failure;
};

// Starts script directly (no shell) with "--machine-status" in a process group
// of its own, and reads both pipes together until both close and the script
// has exited, all under one limit; past it the whole group gets SIGKILL and
// the script is reaped. Once the script has exited, its pipes are read for at
// most STATUS_RUN_GRACE more; then what is left of its group is killed and the
// run counts as finished with what the script printed. Once end_status_runs
// has been called, no script is started and the run fails at once.
RawRun run_engine(const std::string& script, std::chrono::milliseconds limit);
// The same with args in place of "--machine-status", each passed as it stands.
RawRun run_engine(const std::string& script, const std::vector<std::string>& args, std::chrono::milliseconds limit);

// Ends every status run still running, SIGKILL to its whole process group,
// and lets no new one start: for the program's end, which waits for no run.
// Safe from any thread and more than once; not from a signal handler.
void end_status_runs();

// run_engine followed by strict decoding of both outputs.
StatusResult status_run(const std::string& script, std::chrono::milliseconds limit = STATUS_RUN_LIMIT);
StatusResult status_run(const std::string& script, const std::vector<std::string>& args,
                        std::chrono::milliseconds limit);

}  // namespace tarnwick
