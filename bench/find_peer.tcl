# The wish peer of bench/find.sh: a plain Tk script that holds the report's
# records as one Tcl list and shows the first rows of a search or a sort in
# the 150 labels of a grid's rows in view, nothing else (no ticks, no fitting
# of texts, no state table).
#   wish find_peer.tcl keystroke FILE N   (prints "keystroke <median ms> <slowest ms>")
#   wish find_peer.tcl sort FILE N        (prints "sort <median ms> <slowest ms>")

source [file join [file dirname [info script]] bench_common.tcl]

wm geometry . 1040x790
frame .rows
pack .rows -fill both -expand 1
for {set r 0} {$r < 30} {incr r} {
    for {set c 0} {$c < 5} {incr c} {
        label .rows.r${r}c$c -font {TkFixedFont 10} -anchor w
        grid .rows.r${r}c$c -row $r -column $c -sticky nsew
    }
}

proc show {records} {
    for {set r 0} {$r < 30} {incr r} {
        set rec [lindex $records $r]
        lassign $rec module package state installed candidate
        foreach c {0 1 2 3 4} text [list $package $module $state $installed $candidate] {
            .rows.r${r}c$c configure -text $text
        }
    }
}

lassign $argv mode file reps
set records [lindex [read_records [read_report $file]] 0]
show $records
tkwait visibility .
update

set times {}
set typed ""
for {set i 0} {$i < ($mode eq "keystroke" ? 2 * $reps : $reps)} {incr i} {
    set t0 [clock microseconds]
    if {$mode eq "keystroke"} {
        if {$i % 2 == 0} { append typed [expr {1 + $i / 2 % 9}] } else { set typed "" }
        set key [string tolower $typed]
        set shown {}
        foreach rec $records {
            if {[string first $key [string tolower [lindex $rec 1]]] >= 0
                || [string first $key [string tolower [lindex $rec 0]]] >= 0} {
                lappend shown $rec
            }
        }
        show $shown
    } else {
        show [lsort -ascii -index [expr {$i % 4 == 2 ? 2 : $i % 4 == 3 ? 0 : 1}] \
                  {*}[expr {$i % 4 == 1 ? "-decreasing" : ""}] $records]
    }
    update idletasks
    lappend times [expr {([clock microseconds] - $t0) / 1000.0}]
}
set times [lsort -real $times]
puts [format "%s %.2f %.2f" $mode [lindex $times [expr {[llength $times] / 2}]] [lindex $times end]]
exit 0
