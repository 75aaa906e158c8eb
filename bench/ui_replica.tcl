# The wish side of bench/ui.sh: the console's window built as a plain Tk
# script, widget for widget, with the same two measurements as ui_bench.
#   wish ui_replica.tcl startup        (prints "ready <VmRSS kB>")
#   wish ui_replica.tcl refill FILE N
# Output lines are the same as ui_bench's.

source [file join [file dirname [info script]] bench_common.tcl]

set generated [file join [file dirname [file normalize [info script]]] .. build generated]
file mkdir $generated

proc theme {} {
    ttk::style theme use default
    ttk::style configure . -background #080303 -foreground #e8e1dd
    ttk::style configure TFrame -background #080303
    ttk::style configure TLabel -background #080303 -foreground #e8e1dd
    ttk::style configure Sub.TLabel -foreground #9a8580
    ttk::style configure TCheckbutton -background #080303 -foreground #e8e1dd
    ttk::style map TCheckbutton -background {active #080303 disabled #080303} -foreground {active #f4efeb disabled #6f6460}
    ttk::style configure SoftwareHeader.TLabel -background #180707 -foreground #8f2a24 -font {TkFixedFont 10 bold} -padding {7 6}
    ttk::style configure Treeview -background #0b0505 -fieldbackground #0b0505 -foreground #e4dcd8 -rowheight 26 -font {TkFixedFont 10} -borderwidth 0
    ttk::style configure Treeview.Heading -background #180707 -foreground #8f2a24 -font {TkDefaultFont 10 bold} -relief flat -padding {6 6}
    ttk::style map Treeview -background {selected #4b1210} -foreground {selected #f4efeb}
    ttk::style map Treeview.Heading -background {active #2b0c0b}
    ttk::style configure TLabelframe -background #080303
    ttk::style configure TLabelframe.Label -background #080303 -foreground #7b211c -font {TkDefaultFont 10 bold}
    ttk::style configure TButton -padding 7 -background #210909 -foreground #e8e1dd -borderwidth 1 -relief raised
    ttk::style map TButton -background {active #3a0e0c pressed #551511 disabled #120606} -foreground {active #f4efeb pressed #ffffff disabled #6f6460} -relief {pressed sunken active raised}
    ttk::style configure TNotebook -background #080303 -borderwidth 0
    ttk::style configure TNotebook.Tab -background #210909 -foreground #e8e1dd -padding {12 7}
    ttk::style map TNotebook.Tab -background {selected #4b1210 active #2f0d0c} -foreground {selected #f4efeb active #f4efeb}
    ttk::style configure TCombobox -fieldbackground #180707 -background #210909 -foreground #ece5e1 -arrowcolor #8f2a24
    ttk::style map TCombobox -fieldbackground {readonly #180707} -background {readonly #210909} -foreground {readonly #ece5e1} -selectbackground {readonly #4b1210} -selectforeground {readonly #f4efeb}
    option add *TCombobox*Listbox.background #180707
    option add *TCombobox*Listbox.foreground #ece5e1
    option add *TCombobox*Listbox.selectBackground #4b1210
    option add *TCombobox*Listbox.selectForeground #f4efeb
}

proc gradient_color {y h} {
    set t [expr {double($y) / max($h - 1, 1)}]
    if {$t < 0.55} {
        set a {3 1 1}; set b {38 5 5}; set u [expr {$t / 0.55}]
    } else {
        set a {38 5 5}; set b {7 1 1}; set u [expr {($t - 0.55) / 0.45}]
    }
    set rgb {}
    foreach x $a y2 $b { lappend rgb [expr {int($x + ($y2 - $x) * $u)}] }
    return [format #%02x%02x%02x {*}$rgb]
}

proc paint_header {} {
    set c .root.header
    set w [expr {max([winfo width $c], 1)}]
    set h [expr {max([winfo height $c], 1)}]
    $c delete header_gradient
    for {set y 0} {$y < $h} {incr y} {
        $c create line 0 $y $w $y -fill [gradient_color $y $h] -tags header_gradient
    }
    $c lower header_gradient
    $c coords $::work_window [expr {$w - 14}] 14
}

set MODULES {core "Core Tools" development "Development Toolchain" python "Python Environment"
    node "Node.js Environment" networking "Networking / Diagnostics" web_stack "Apache + SQLite"
    php_stack "PHP Stack" databases "MySQL + phpMyAdmin" privacy "Privacy / Tor"
    media "Media / Graphics" desktop "Desktop Tools"}
set PROFILES {Minimal core Development {core development python node}
    {Python Development} {core development python}
    {Web Development} {core development python node web_stack php_stack databases}
    {Network / Security} {core networking} Server {core networking web_stack php_stack databases}
    Media {core media desktop} Privacy {core networking privacy}
    {Full Workstation} {core development python node networking web_stack php_stack databases privacy media desktop}
    Custom -}

proc quote {w} {
    if {$w eq ""} { return '' }
    if {[regexp {^[A-Za-z0-9@%+=:,./_-]+$} $w]} { return $w }
    return '[string map {' '"'"'} $w]'
}

proc build_command {} {
    set keys {}
    set i 0
    foreach {key label} $::MODULES {
        if {$::tw::module($i)} { lappend keys $key }
        incr i
    }
    if {![llength $keys]} { return "" }
    set words [list sudo [file join $::generated .. tarnwick.sh]]
    if {$::tw::dry_run} { lappend words --dry-run }
    lappend words --modules [join $keys ,]
    return [join [lmap w $words {quote $w}] " "]
}

proc refresh_command {} {
    set cmd [build_command]
    .root.tabs.builder.generated.command delete 1.0 end
    .root.tabs.builder.generated.command insert 1.0 $cmd
    if {$cmd ne "" && $::tw::auto_save} {
        set path [file join $::generated run-tarnwick.sh]
        set f [open $path w]
        fconfigure $f -encoding utf-8 -translation lf
        puts -nonewline $f "#!/usr/bin/env bash\nset -Eeuo pipefail\n\n$cmd\n"
        close $f
        file attributes $path -permissions 0755
    }
}

proc apply_profile {} {
    set keys [dict get $::PROFILES $::tw::profile]
    if {$keys ne "-"} {
        set i 0
        foreach {key label} $::MODULES {
            set ::tw::module($i) [expr {$key in $keys}]
            incr i
        }
    }
    refresh_command
}

proc module_changed {} { set ::tw::profile Custom; refresh_command }

proc build_window {} {
    wm title . "Tarnwick 2.0.4 | Environment Builder"
    wm geometry . 1040x790
    wm minsize . 900 680
    . configure -background #080303
    theme
    namespace eval ::tw {}
    set ::tw::profile Development
    set ::tw::dry_run 1
    set ::tw::auto_save 1
    for {set i 0} {$i < 11} {incr i} { set ::tw::module($i) 0 }

    ttk::frame .root -padding 14
    pack .root -fill both -expand 1
    canvas .root.header -height 72 -background #050202 -highlightthickness 1 -highlightbackground #3f1110
    pack .root.header -fill x -pady {0 10}
    bind .root.header <Configure> paint_header
    .root.header create text 18 15 -anchor nw -text TARNWICK -fill #d4af37 -font {TkDefaultFont 18 bold}
    .root.header create text 18 45 -anchor nw -text "Environment Discovery \u2022 Software Installation \u2022 Workstation Provisioning" -fill #9b8781 -font {TkDefaultFont 9}
    frame .root.header.work -background #180707 -highlightbackground #4d1412 -highlightthickness 1 -padx 12 -pady 7
    set ::work_window [.root.header create window 1000 14 -anchor ne -window .root.header.work]
    label .root.header.work.led -text \u25cf -background #180707 -foreground #62d394 -font {TkDefaultFont 11 bold}
    label .root.header.work.label -text READY -background #180707 -foreground #e8e1dd -font {TkDefaultFont 9 bold}
    label .root.header.work.detail -text "" -background #180707 -foreground #9a8580 -font {TkDefaultFont 9}
    pack .root.header.work.led -side left
    pack .root.header.work.label -side left -padx {6 0}
    pack .root.header.work.detail -side left -padx {8 0}
    ttk::notebook .root.tabs
    pack .root.tabs -fill both -expand 1
    foreach {page text} {builder "Environment Builder" software "Software Selection" inventory "Installed Software"} {
        ttk::frame .root.tabs.$page -padding 12
        .root.tabs add .root.tabs.$page -text $text
    }

    set b .root.tabs.builder
    ttk::labelframe $b.profile -text Profile -padding 10; pack $b.profile -fill x -pady {0 10}
    ttk::labelframe $b.modules -text Modules -padding 10; pack $b.modules -fill x -pady {0 10}
    ttk::frame $b.actions; pack $b.actions -fill x -pady {0 10}
    ttk::labelframe $b.generated -text "Generated Command" -padding 10; pack $b.generated -fill x -pady {0 10}
    ttk::labelframe $b.notes -text "Tarnwick 2.0" -padding 10; pack $b.notes -fill both -expand 1
    ttk::combobox $b.profile.combo -textvariable ::tw::profile -values [dict keys $::PROFILES] -state readonly -width 24
    pack $b.profile.combo -side left -padx {0 10}
    bind $b.profile.combo <<ComboboxSelected>> apply_profile
    ttk::checkbutton $b.profile.dry_run -text "Dry Run" -variable ::tw::dry_run -command refresh_command
    pack $b.profile.dry_run -side left -padx 8
    ttk::checkbutton $b.profile.auto_save -text "Auto-save launcher" -variable ::tw::auto_save
    pack $b.profile.auto_save -side left -padx 8
    set i 0
    foreach {key label} $::MODULES {
        ttk::checkbutton $b.modules.$key -text $label -variable ::tw::module($i) -command module_changed
        grid $b.modules.$key -row [expr {$i / 3}] -column [expr {$i % 3}] -sticky w -padx 10 -pady 5
        incr i
    }
    foreach {name text padx} {generate "Generate Command" {0 6} save "Save Launcher" 6 run "Run in Terminal" 6 scan "Scan Environment" 6} {
        ttk::button $b.actions.$name -text $text -command refresh_command
        pack $b.actions.$name -side left -padx $padx
    }
    text $b.generated.command -height 4 -background #050202 -foreground #9f3028 -insertbackground white -wrap word
    pack $b.generated.command -fill x
    text $b.notes.text -height 8 -background #050202 -foreground #e8e1dd -wrap word
    pack $b.notes.text -fill both -expand 1
    $b.notes.text insert 1.0 "\u2022 Dry Run is enabled by default.\n\u2022 Package availability is checked before installation.\n\u2022 Missing repository packages are reported and skipped instead of aborting the complete module.\n\u2022 Service-aware modules report Apache, MySQL and Tor state.\n\u2022 Custom mode allows exact module selection.\n\u2022 phpMyAdmin remains interactive by design.\n\u2022 Generated launchers are written to the project-level generated/ directory.\n"
    $b.notes.text configure -state disabled

    set s .root.tabs.software
    ttk::frame $s.bar; pack $s.bar -fill x -pady {0 10}
    ttk::button $s.bar.refresh -text "Refresh Software State"; pack $s.bar.refresh -side left
    ttk::button $s.bar.install -text "Install / Update Selected"; pack $s.bar.install -side left -padx 6
    ttk::label $s.bar.summary -style Sub.TLabel -text "Waiting for inventory scan..."; pack $s.bar.summary -side left -padx 12
    frame $s.shell -background #0b0505 -highlightbackground #3f1110 -highlightthickness 1
    pack $s.shell -fill both -expand 1
    ttk::frame $s.shell.holder; pack $s.shell.holder -fill both -expand 1 -padx 1 -pady 1
    set c $s.shell.holder.canvas
    canvas $c -background #0b0505 -highlightthickness 0
    ttk::scrollbar $s.shell.holder.scroll -orient vertical -command [list $c yview]
    ttk::frame $c.rows
    set ::software_window [$c create window 0 0 -window $c.rows -anchor nw]
    bind $c.rows <Configure> [list apply {{c} { $c configure -scrollregion [$c bbox all] }} $c]
    bind $c <Configure> [list apply {{c w} { $c itemconfigure $::software_window -width $w }} $c %w]
    $c configure -yscrollcommand [list $s.shell.holder.scroll set]
    pack $c -side left -fill both -expand 1
    pack $s.shell.holder.scroll -side right -fill y
    set col 0
    foreach {text min} {SOFTWARE 245 MODULE 180 STATE 185 INSTALLED 165 CANDIDATE 165} {
        grid columnconfigure $c.rows $col -minsize $min -weight [expr {$col == 0 ? 3 : 2}] -uniform software
        incr col
    }
    set col 0
    foreach text {SOFTWARE MODULE STATE INSTALLED CANDIDATE} {
        ttk::label $c.rows.h$col -text $text -style SoftwareHeader.TLabel -anchor w
        grid $c.rows.h$col -row 0 -column $col -sticky nsew -padx [expr {$col == 0 ? 0 : {1 0}}]
        incr col
    }

    set v .root.tabs.inventory
    ttk::frame $v.bar; pack $v.bar -fill x -pady {0 10}
    ttk::button $v.bar.refresh -text "Refresh Inventory"; pack $v.bar.refresh -side left
    ttk::label $v.bar.summary -style Sub.TLabel -text "Installed package inventory"; pack $v.bar.summary -side left -padx 12
    frame $v.shell -background #0b0505 -highlightbackground #3f1110 -highlightthickness 1
    pack $v.shell -fill both -expand 1
    ttk::treeview $v.shell.tree -columns {software module state installed candidate} -show headings -selectmode browse
    foreach {id heading width min} {software Software 245 180 module Module 165 120 state State 165 140 installed "Installed Version" 190 150 candidate "Repository Candidate" 210 160} {
        $v.shell.tree heading $id -text $heading
    }
    foreach {id heading width min} {software Software 245 180 module Module 165 120 state State 165 140 installed "Installed Version" 190 150 candidate "Repository Candidate" 210 160} {
        $v.shell.tree column $id -width $width -minwidth $min -anchor w -stretch 1
    }
    ttk::scrollbar $v.shell.vscroll -orient vertical -command [list $v.shell.tree yview]
    ttk::scrollbar $v.shell.hscroll -orient horizontal -command [list $v.shell.tree xview]
    $v.shell.tree configure -yscrollcommand [list $v.shell.vscroll set] -xscrollcommand [list $v.shell.hscroll set]
    grid $v.shell.tree -row 0 -column 0 -sticky nsew
    grid $v.shell.vscroll -row 0 -column 1 -sticky ns
    grid $v.shell.hscroll -row 1 -column 0 -sticky ew
    grid rowconfigure $v.shell 0 -weight 1
    grid columnconfigure $v.shell 0 -weight 1

    apply_profile
    after 200 {}
}


set ::rows 0
proc populate_software {text} {
    set rows .root.tabs.software.shell.holder.canvas.rows
    set doomed {}
    for {set r 1} {$r <= $::rows} {incr r} {
        for {set c 0} {$c < 5} {incr c} { lappend doomed $rows.r${r}c$c }
    }
    if {[llength $doomed]} { destroy {*}$doomed }
    unset -nocomplain ::tw::pkg
    lassign [read_records $text] records counts
    set r 0
    foreach rec $records {
        lassign $rec module package state installed candidate
        incr r
        set ::tw::pkg($r) 0
        set colour [expr {$r % 2 ? "#0b0505" : "#120707"}]
        set locked [expr {$state eq "CURRENT" || $state eq "UNAVAILABLE"}]
        checkbutton $rows.r${r}c0 -text $package -variable ::tw::pkg($r) -anchor w -justify left \
            -background $colour -foreground #ece5e1 -activebackground #1e0a09 -activeforeground #f4efeb \
            -disabledforeground #7d6666 -selectcolor #240b0a -relief flat -borderwidth 0 -highlightthickness 0 \
            -font {TkFixedFont 10} -padx 8 -pady 5 -state [expr {$locked ? "disabled" : "normal"}]
        grid $rows.r${r}c0 -row $r -column 0 -sticky nsew -padx 0
        switch -- $state {
            CURRENT { set shown "CURRENT \u2713" }
            UPDATE_AVAILABLE { set shown "UPDATE AVAILABLE" }
            NOT_INSTALLED { set shown "NOT INSTALLED" }
            default { set shown $state }
        }
        set c 1
        foreach text [list $module $shown $installed $candidate] {
            label $rows.r${r}c$c -text $text -anchor w -background $colour -foreground #e4dcd8 \
                -font {TkFixedFont 10} -padx 8 -pady 5
            grid $rows.r${r}c$c -row $r -column $c -sticky nsew -padx {1 0}
            incr c
        }
        lappend ::package_vars $package ::tw::pkg($r)
        lappend ::package_states $package $state
    }
    set ::rows $r
    .root.tabs.software.bar.summary configure -text "Current [dict get $counts CURRENT]   \u2022   Updates [dict get $counts UPDATE_AVAILABLE]   \u2022   Not installed [dict get $counts NOT_INSTALLED]   \u2022   Unavailable [dict get $counts UNAVAILABLE]"
}

proc populate_inventory {text} {
    set tree .root.tabs.inventory.shell.tree
    $tree delete [$tree children {}]
    lassign [read_records $text] records counts
    foreach rec $records {
        lassign $rec module package state installed candidate
        switch -- $state {
            CURRENT { set shown Current }
            UPDATE_AVAILABLE { set shown "Update available" }
            NOT_INSTALLED { set shown "Not installed" }
            UNAVAILABLE { set shown Unavailable }
            default { set shown $state }
        }
        $tree insert {} end -values [list $package $module $shown $installed $candidate]
    }
    .root.tabs.inventory.bar.summary configure -text "[llength $records] packages   \u2022   [dict get $counts CURRENT] current   \u2022   [dict get $counts UPDATE_AVAILABLE] updates   \u2022   [dict get $counts NOT_INSTALLED] not installed"
}

build_window
switch -- [lindex $argv 0] {
    startup {
        tkwait visibility .
        update idletasks
        puts "ready [rss_kb]"
        flush stdout
        exit 0
    }
    refill {
        lassign $argv - file reps
        set report [read_report $file]
        # Refill what a user looks at: the Software Selection page in front.
        .root.tabs select .root.tabs.software
        measure_refills $reps {
            set ::package_vars {}; set ::package_states {}
            populate_software $report
            populate_inventory $report
        }
    }
}
