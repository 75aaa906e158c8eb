# The floor of bench/ui.sh's refill: a plain Tk script that only reads the
# report and fills one ttk::treeview with the same rows, nothing else.
#   wish treeview_floor.tcl refill FILE N   (prints "refill <median ms> <VmRSS growth kB>")

source [file join [file dirname [info script]] bench_common.tcl]

wm geometry . 1040x790
ttk::treeview .tree -columns {software module state installed candidate} -show headings
pack .tree -fill both -expand 1

lassign $argv mode file reps
set report [read_report $file]
tkwait visibility .
measure_refills $reps {
    .tree delete [.tree children {}]
    foreach rec [lindex [read_records $report] 0] {
        lassign $rec module package state installed candidate
        .tree insert {} end -values [list $package $module $state $installed $candidate]
    }
}
