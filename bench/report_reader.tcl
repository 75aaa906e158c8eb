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
