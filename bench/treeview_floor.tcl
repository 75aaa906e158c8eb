# The floor of bench/ui.sh's refill: a plain Tk script that only reads the
# report and fills one ttk::treeview with the same rows, nothing else.
#   wish treeview_floor.tcl refill FILE N   (prints "refill <median ms> <VmRSS growth kB>")

source [file join [file dirname [info script]] report_reader.tcl]

proc rss_kb {} {
    set f [open /proc/self/status]
    set data [read $f]
    close $f
    regexp {VmRSS:\s+(\d+)} $data -> kb
    return $kb
}

wm geometry . 1040x790
ttk::treeview .tree -columns {software module state installed candidate} -show headings
pack .tree -fill both -expand 1

lassign $argv mode file reps
set f [open $file]; fconfigure $f -encoding utf-8; set report [read $f]; close $f
tkwait visibility .
update
set before [rss_kb]
set times {}
for {set i 0} {$i < $reps} {incr i} {
    set t0 [clock microseconds]
    .tree delete [.tree children {}]
    foreach rec [lindex [read_records $report] 0] {
        lassign $rec module package state installed candidate
        .tree insert {} end -values [list $package $module $state $installed $candidate]
    }
    update idletasks
    lappend times [expr {([clock microseconds] - $t0) / 1000.0}]
}
set times [lsort -real $times]
puts [format "refill %.2f %d" [lindex $times [expr {[llength $times] / 2}]] [expr {[rss_kb] - $before}]]
flush stdout
exit 0
