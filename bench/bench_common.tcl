# What the wish scripts of bench/ui.sh share: reading a report, resident
# memory, and timing refills.

# Reads a machine-status report as the console does: ten line boundaries, six
# TAB-separated fields with PACKAGE first, first record per name. Returns the
# records and the counts per state.
proc read_records {text} {
    set text [string map [list \r\n \n] $text]
    set lines [split $text "\n\v\f\r\x1c\x1d\x1e\u0085\u2028\u2029"]
    set records {}
    array set counts {CURRENT 0 UPDATE_AVAILABLE 0 NOT_INSTALLED 0 UNAVAILABLE 0}
    set seen [dict create]
    foreach line $lines {
        set f [split $line \t]
        if {[llength $f] != 6 || [lindex $f 0] ne "PACKAGE"} continue
        set name [lindex $f 2]
        if {[dict exists $seen $name]} continue
        dict set seen $name 1
        incr counts([lindex $f 3])
        lappend records [lrange $f 1 end]
    }
    return [list $records [array get counts]]
}

proc rss_kb {} {
    set f [open /proc/self/status]
    set data [read $f]
    close $f
    regexp {VmRSS:\s+(\d+)} $data -> kb
    return $kb
}

proc read_report {file} {
    set f [open $file]; fconfigure $f -encoding utf-8; set report [read $f]; close $f
    return $report
}

# Runs the script `refill` reps times, each followed by "update idletasks";
# prints "refill <median ms> <VmRSS growth kB>" and exits.
proc measure_refills {reps refill} {
    update
    set before [rss_kb]
    set times {}
    for {set i 0} {$i < $reps} {incr i} {
        set t0 [clock microseconds]
        uplevel #0 $refill
        update idletasks
        lappend times [expr {([clock microseconds] - $t0) / 1000.0}]
    }
    set times [lsort -real $times]
    puts [format "refill %.2f %d" [lindex $times [expr {[llength $times] / 2}]] [expr {[rss_kb] - $before}]]
    flush stdout
    exit 0
}
