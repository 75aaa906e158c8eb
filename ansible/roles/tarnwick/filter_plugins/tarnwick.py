# The role's filters: the fleet's status table from the hosts' machine-status
# reports, and the message a host fails with from the engine's own output.

# The table's columns, one per state text the engine reports; a state outside
# them counts under OTHER, a column that is there only when some host has one.
STATES = ("CURRENT", "UPDATE_AVAILABLE", "PHASED", "HELD", "BROKEN", "NOT_INSTALLED", "UNAVAILABLE")

# The bundle's own status when it could not put the engine in place; its
# message says everything then.
BUNDLE_FAILED = 125
# The engine's status for a run that could not refresh the lists from every
# source (it went on with the lists it had).
EXIT_REFRESH = 8


def state_counts(report):
    """The number of packages in each state of one report. Records are read
    as the console reads them: lines of exactly six TAB-separated fields whose
    first is PACKAGE (the catalogue's and the `system` ones alike), the first
    record of a name counting; every other line (SECURITY, LISTS, SUMMARY) is
    no record."""
    state_of = {}
    for line in report.splitlines():
        fields = line.split("\t")
        if len(fields) == 6 and fields[0] == "PACKAGE":
            state_of.setdefault(fields[2], fields[3])
    counts = dict.fromkeys(STATES + ("OTHER",), 0)
    for state in state_of.values():
        counts[state if state in STATES else "OTHER"] += 1
    return counts


def tarnwick_status_table(reports):
    """One line per (host, report) pair, with the number of packages in each
    state, under a header line; the lines as a list."""
    rows = [(host, state_counts(report)) for host, report in reports]
    columns = list(STATES) + (["OTHER"] if any(row["OTHER"] for _, row in rows) else [])
    width = max([len("HOST")] + [len(host) for host, _ in rows])
    lines = ["  ".join(["HOST".ljust(width)] + columns)]
    for host, row in rows:
        lines.append("  ".join([host.ljust(width)] + [str(row[name]).rjust(len(name)) for name in columns]))
    return lines


def engine_summary(stdout):
    """The engine's summary: from its "Summary:" line to the end, or ""."""
    lines = stdout.splitlines()
    return "\n".join(lines[lines.index("Summary:"):]) if "Summary:" in lines else ""


def tarnwick_failure(result):
    """What a host whose engine run (a script task's result) failed says: the
    bundle's message when the engine could not be put in place (the engine
    never ran); the engine's summary when the run got that far (status 1: some
    packages failed, 8: some sources could not be refreshed); else the
    engine's own error text. Then the engine's status, but after a summary of
    failed packages, which says it all. Error text that a terminal merged into
    standard output is still shown."""
    if "rc" not in result:
        return result.get("msg") or "the engine did not run"
    rc = result["rc"]
    stdout = result.get("stdout") or ""
    text = (result.get("stderr") or "").strip() or stdout.strip()
    if rc == BUNDLE_FAILED:
        return text
    summary = engine_summary(stdout)
    if rc == 1 and summary:
        return summary
    if rc == EXIT_REFRESH and summary:
        text = summary
    return (text + "\n" if text else "") + "tarnwick.sh exited with status %d" % rc


class FilterModule:
    def filters(self):
        return {
            "tarnwick_status_table": tarnwick_status_table,
            "tarnwick_failure": tarnwick_failure,
        }
