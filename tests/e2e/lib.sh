# shellcheck shell=bash
# Helpers for end-to-end drivers: they run inside sim/run (--drive) and use the shipped
# window as a person would, through xdotool. Every wait polls a condition up to a limit.

TITLE="Orvik updater v2.0.1" # the main window
export TITLE
LIMIT=${E2E_LIMIT:-60} # seconds a scenario may take to reach its dialog
# Seconds any one outside program (a screen read, a window query) may take: under a full
# test load one ImageMagick grab once never returned, and a wait checks its limit only
# between calls.
CALL_LIMIT=${E2E_CALL_LIMIT:-15}
# ImageMagick and tesseract on one thread each: with a thread per core, beside a full test
# load, one reading of a small dialog took minutes.
export MAGICK_THREAD_LIMIT=1 OMP_THREAD_LIMIT=1

# The driver's own stderr, for notes that a caller's redirection must not swallow.
exec {E2E_STDERR}>&2

# bounded COMMAND...: runs COMMAND, ended after CALL_LIMIT seconds (killed 2 s later).
bounded() {
    local status=0
    timeout -k 2 "$CALL_LIMIT" "$@" || status=$?
    if [ "$status" = 124 ] || [ "$status" = 137 ]; then
        echo "e2e: \"$1\" ended after ${CALL_LIMIT}s" >&"$E2E_STDERR"
    fi
    return "$status"
}

# run_world SECONDS SIM_RUN_ARGS...: sim/run, asked to end (and so to tear its world down)
# after SECONDS, killed 30 s later; SECONDS stays below the CTest limit so that the
# teardown runs before CTest kills everything outright.
run_world() {
    local limit=$1 status=0 run
    shift
    run=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/sim/run
    timeout -k 30 "$limit" "$run" "$@" || status=$?
    [ "$status" != 124 ] || echo "FAIL: the world outlasted its ${limit}s; ended" >&2
    return "$status"
}

fail() {
    echo "FAIL: $*" >&2
    if [ -s "${ORVIK_SIM_LOG:-}" ]; then
        echo "the product's last log lines:" >&2
        tail -n 8 "$ORVIK_SIM_LOG" | cut -c1-200 | sed 's/^/  | /' >&2
    elif [ -n "${ORVIK_SIM_LOG:-}" ]; then
        echo "the product has logged nothing" >&2
    fi
    exit 1
}
step() {
    echo "e2e: $*"
}

# comes_within SECONDS DESCRIPTION COMMAND...: polls COMMAND until it succeeds; false once
# SECONDS have passed. A product that ends meanwhile fails the test.
comes_within() {
    local limit=$1 what=$2
    shift 2
    local end=$((SECONDS + limit))
    until "$@"; do
        [ "$SECONDS" -lt "$end" ] || return 1
        product_running || fail "the product ended while waiting for $what"
        sleep 0.1
    done
}
# wait_until SECONDS DESCRIPTION COMMAND...: as comes_within, and fails once the time is up.
wait_until() {
    comes_within "$@" || fail "gave up after ${1}s waiting for $2"
}

product_running() {
    [ ! -s "$ORVIK_SIM_STATE" ] || [ "$(bounded jq -r .product.exitStatus "$ORVIK_SIM_STATE")" = "" ]
}

# A mapped top-level window with exactly this title.
window_id() {
    bounded xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true
}
has_window() {
    [ -n "$(window_id "$1")" ]
}
wait_window() {
    comes_within "${2:-$LIMIT}" "the window \"$1\"" has_window "$1" ||
        fail "gave up after ${2:-$LIMIT}s waiting for the window \"$1\"; shown: $(shown_dialogs)"
    window_id "$1"
}

window_gone() {
    ! has_window "$1"
}

log_has() {
    grep -Eq -- "$1" "$ORVIK_SIM_LOG" 2>/dev/null
}
wait_log() {
    wait_until "${2:-$LIMIT}" "the log line /$1/" log_has "$1"
}
expect_log() {
    log_has "$1" || fail "the product's log has no line /$1/"
}
expect_no_log() {
    ! log_has "$1" || fail "the product's log has a line /$1/: $(grep -E -- "$1" "$ORVIK_SIM_LOG" | head -1)"
}
# The patterns appear in this order in the log.
expect_log_order() {
    local line=0 pattern found
    for pattern in "$@"; do
        found=$(tail -n +"$((line + 1))" "$ORVIK_SIM_LOG" | grep -En -- "$pattern" | head -1 | cut -d: -f1 || true)
        [ -n "$found" ] || fail "no log line /$pattern/ after line $line"
        line=$((line + found))
    done
}

# jq over the sensor's state file.
state() {
    bounded jq -r "$@" "$ORVIK_SIM_STATE"
}
state_is() {
    [ "$(state "$1")" = "$2" ]
}
wait_state() {
    wait_until "${3:-$LIMIT}" "state $1 = $2" state_is "$1" "$2"
}
expect_state() {
    local actual
    actual=$(state "$1")
    [ "$actual" = "$2" ] || fail "state $1 is \"$actual\", expected \"$2\""
}
# The images the sensor took, in order, as "type version build" lines.
accepted_images() {
    state '.accepted[] | "\(.type) \(.version) \(.build)"'
}
expect_accepted() {
    local expected actual
    expected=$(printf '%s\n' "$@" | sed '/^$/d')
    actual=$(accepted_images)
    [ "$actual" = "$expected" ] ||
        fail "the sensor took [$(echo "$actual" | paste -sd,)], expected [$(echo "$expected" | paste -sd,)]"
}
# Nothing from the product's dl/ of an earlier run, nor anything else, got flashed.
expect_nothing_stale() {
    local stale
    stale=$(state '.accepted[] | select(.version != "2.1.0") | .version' | head -1)
    [ -z "$stale" ] || fail "a stale package (version $stale) was flashed"
}
expect_no_dfu_command() {
    [ "$(state '[.commands[] | select(.command == "0x12")] | length')" = 0 ] ||
        fail "the sensor was sent the DFU command"
}

# "X Y W H" of a window on the screen. Through xdotool: on a fresh Debian 12, xwininfo on the
# file dialog did not return within its limit five times running, while xdotool kept answering
# about the same window.
geometry() {
    bounded xdotool getwindowgeometry --shell "$1" 2>/dev/null |
        awk -F= '$1 == "X" { x = $2 } $1 == "Y" { y = $2 } $1 == "WIDTH" { w = $2 }
            $1 == "HEIGHT" { h = $2 } END { if (w) print x, y, w, h }'
}
# The crop geometry (WxH+X+Y) of the union of these windows.
union_box() {
    local id x y w h x0=100000 y0=100000 x1=0 y1=0
    for id in "$@"; do
        read -r x y w h < <(geometry "$id") || continue
        [ "$w" -gt 1 ] || continue
        [ "$x" -lt "$x0" ] && x0=$x
        [ "$y" -lt "$y0" ] && y0=$y
        [ $((x + w)) -gt "$x1" ] && x1=$((x + w))
        [ $((y + h)) -gt "$y1" ] && y1=$((y + h))
    done
    [ "$x1" -gt 0 ] && echo "$((x1 - x0))x$((y1 - y0))+$x0+$y0"
}
# Every mapped top-level window with a title: the main window and its dialogs.
shown_windows() {
    local id
    for id in $(bounded xdotool search --onlyvisible --name . 2>/dev/null); do
        [ -n "$(bounded xdotool getwindowname "$id" 2>/dev/null)" ] && echo "$id"
    done
}
# grab_stable FILE ID...: those windows, once two grabs 0.2 s apart are the same picture
# (the window has repainted), or the last grab after 5 s (an animation never settles).
grab_stable() {
    local file=$1 box sum last="" end=$((SECONDS + 5))
    shift
    while :; do
        box=$(union_box "$@") || return 1
        sum=$(bounded import -window root -crop "$box" rgb:- 2>/dev/null | md5sum)
        [ "$sum" = "$last" ] && break
        [ "$SECONDS" -lt "$end" ] || break
        last=$sum
        sleep 0.2
    done
    bounded import -window root -crop "$box" +repage "$file" 2>/dev/null
}
screenshot() {
    [ -n "${E2E_OUT:-}" ] || return 0
    mkdir -p "$E2E_OUT"
    local ids
    mapfile -t ids < <(shown_windows)
    if [ ${#ids[@]} -gt 0 ] && grab_stable "$E2E_OUT/$1.png" "${ids[@]}"; then
        echo "e2e: screenshot $E2E_OUT/$1.png"
    else
        bounded import -window root "$E2E_OUT/$1.png" 2>/dev/null && echo "e2e: screenshot $E2E_OUT/$1.png (screen)"
    fi
}

# ocr ID SCALE [tsv]: tesseract over the window's pixels enlarged SCALE percent. Text reads
# best at 300 %, buttons at 200 %: readers try both.
ocr() {
    local box
    box=$(union_box "$1") || return 0
    ocr_box "$box" "$2" ${3:+"$3"}
}
# ocr_box WxH+X+Y SCALE [tsv]: the same over a box of the screen.
ocr_box() {
    command -v tesseract >/dev/null || fail "missing tesseract (Debian: tesseract-ocr, run scripts/setup)"
    bounded import -window root -crop "$1" +repage -resize "$2%" png:- 2>/dev/null |
        bounded tesseract stdin stdout ${3:+"$3"} 2>/dev/null
}
# The words a window shows, read from its pixels, lower case, letters and digits only.
window_words() {
    ocr "$1" "${2:-300}" | words
}
words() {
    tr '[:upper:]' '[:lower:]' | tr -c 'a-z0-9' ' ' | tr -s ' ' | sed 's/^ //; s/ $//'
}
# find_word ID WORD: "X Y", the window coordinates of the middle of the first word read as
# WORD (case-insensitive) in that window; nothing if it is not there.
find_word() {
    local scale at
    for scale in 300 200; do
        at=$(ocr "$1" "$scale" tsv | awk -F'\t' -v w="$(echo "$2" | tr '[:upper:]' '[:lower:]')" -v s="$scale" \
            'NR > 1 && tolower($12) ~ "^" w { printf "%d %d\n", ($7 + $9 / 2) * 100 / s, ($8 + $10 / 2) * 100 / s; exit }')
        [ -n "$at" ] && echo "$at" && return 0
    done
}
# click_word ID WORD [SECONDS]: clicks the word once it shows in that window.
click_word() {
    local at="" end=$((SECONDS + ${3:-10}))
    while [ -z "$at" ]; do
        at=$(find_word "$1" "$2" || true)
        [ -n "$at" ] && break
        [ "$SECONDS" -lt "$end" ] || fail "no \"$2\" to click in the window \"$(bounded xdotool getwindowname "$1")\""
        sleep 0.3
    done
    # shellcheck disable=SC2086 # "X Y"
    bounded xdotool mousemove --window "$1" $at click 1
}
# The other windows as "title: words" (for a failure's message).
shown_dialogs() {
    local id name
    for id in $(shown_windows); do
        name=$(bounded xdotool getwindowname "$id" 2>/dev/null)
        [ "$name" = "$TITLE" ] || printf '[%s: %s] ' "$name" "$(window_words "$id")"
    done
    echo
}
# "windows named TITLE: ID WxH+X+Y ...": what X has under that name (for a failure's message).
windows_named() {
    local id all="" visible
    visible=" $(bounded xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | paste -sd' ') "
    for id in $(bounded xdotool search --name "^$1\$" 2>/dev/null); do
        all+=" $id $(union_box "$id" || echo "(no size)")"
        [[ "$visible" == *" $id "* ]] || all+=" (not viewable)"
    done
    echo "windows named \"$1\":${all:- none}"
}
window_says() {
    local expected scale
    expected=$(echo "$2" | words)
    for scale in 300 200; do
        [[ " $(window_words "$1" "$scale") " == *" $expected "* ]] && return 0
    done
    return 1
}
# expect_dialog TITLE TEXT [SECONDS]: a dialog with this title shows these words.
expect_dialog() {
    local id
    comes_within "${3:-$LIMIT}" "the dialog \"$1\"" has_window "$1" ||
        fail "no dialog \"$1\" within ${3:-$LIMIT}s; shown: $(shown_dialogs)"
    step "dialog \"$1\""
    # Under load a new window's first frame and each screen read take seconds: a dialog that
    # reads right ends this at once, so the bound costs nothing when all is well. The window
    # is looked up at each read, as a user looks at whatever dialog is on the screen. A few
    # reads at least: one stalled screen grab may take a whole call limit.
    local end=$((SECONDS + 30)) reads=0
    until id=$(window_id "$1") && [ -n "$id" ] && window_says "$id" "$2"; do
        reads=$((reads + 1))
        [ "$SECONDS" -lt "$end" ] || [ "$reads" -lt 4 ] ||
            fail "the dialog \"$1\" reads \"$(window_words "$id")\", expected \"$2\"; $(windows_named "$1")"
        sleep 0.3
    done
    step "it reads \"$2\""
}

# wait_until_other_window ID: the id of a newly mapped titled window other than ID.
other_window() {
    local id
    for id in $(shown_windows); do
        [ "$id" != "$1" ] && echo "$id" && return 0
    done
    return 1
}
wait_until_other_window() {
    wait_until "${2:-20}" "another window" other_window "$1" >/dev/null
    other_window "$1"
}

# Clicks at a point of the main window's content (window coordinates).
click_main() {
    local id
    id=$(window_id "$TITLE")
    [ -n "$id" ] || fail "no main window to click"
    bounded xdotool mousemove --window "$id" "$1" "$2" click 1
}
# The button lies below the 40 px menu bar, at 55..151 x 111..168 of the window.
click_update() {
    step "press \"Update Sensor\""
    click_main 103 140
}

# The window is up and the lamp's poll has read the sensor's version (or seen no sensor).
wait_ready() {
    wait_window "$TITLE" >/dev/null
    step "window \"$TITLE\" is up"
    if [ -n "${1:-}" ]; then
        wait_log "Fw: +$1"
        step "sensor seen, firmware $1"
    fi
}

# The darkest red value in a rectangle of a window (window coordinates), read from the screen:
# a GL window's own contents read back black.
darkest() {
    local id=$1 x=$2 y=$3 w=$4 h=$5
    eval "$(bounded xdotool getwindowgeometry --shell "$id" | grep -E '^[XY]=')"
    bounded import -window root -crop "${w}x${h}+$((X + x))+$((Y + y))" -depth 8 txt:- 2>/dev/null |
        grep -o '#[0-9A-Fa-f]\{6\}' | cut -c2-3 | sort | head -1 | sed 's/^/16#/' || true
}
is_dark() {
    local value
    value=$(darkest "$@")
    [ -n "$value" ] && [ $((value)) -lt 128 ]
}
# The open Settings menu has a dark frame at x 51 of the window; closed, that is white.
menu_open() {
    is_dark "$(window_id "$TITLE")" 51 55 1 10
}

# Advanced mode and a package picked in the file dialog, which opens in the product's home.
choose_package() {
    local file=$1 dialog="" end geometry width height
    for _ in 1 2 3; do
        step "Settings > Advanced mode"
        click_main 88 20
        # The menu pops up inside the window, framed: wait for its frame, then take its item.
        wait_until 5 "the Settings menu" menu_open
        click_main 140 60
        end=$((SECONDS + 5))
        while [ -z "$dialog" ] && [ "$SECONDS" -lt "$end" ]; do
            dialog=$(window_id "Please choose a firmware file")
            [ -n "$dialog" ] || sleep 0.1
        done
        [ -n "$dialog" ] && break
    done
    [ -n "$dialog" ] || fail "the file dialog did not open"
    step "file dialog open"
    # The home folder holds this one package, in the first row: wait until it is listed,
    # select it (its row turns to the selection colour), then "Open".
    wait_until 20 "the package listed" is_dark "$dialog" 105 70 80 12
    # A dialog made on first use may take its first click before it listens: click again.
    local end=$((SECONDS + 15))
    until row_selected "$dialog"; do
        [ "$SECONDS" -lt "$end" ] || fail "gave up after 15s selecting the package"
        bounded xdotool mousemove --window "$dialog" 140 76 click 1
        sleep 0.5
    done
    geometry=$(bounded xdotool getwindowgeometry --shell "$dialog")
    width=$(echo "$geometry" | sed -n 's/^WIDTH=//p')
    height=$(echo "$geometry" | sed -n 's/^HEIGHT=//p')
    bounded xdotool mousemove --window "$dialog" $((width - 43)) $((height - 17)) click 1
    wait_log "You chose: " 20
    expect_log "You chose: file://$file\$"
    step "package chosen: $file"
}

# A selected row is drawn in the highlight colour: no longer white/grey in its empty part.
row_selected() {
    local id=$1 pixel
    eval "$(bounded xdotool getwindowgeometry --shell "$id" | grep -E '^[XY]=')"
    pixel=$(bounded import -window root -crop "1x1+$((X + 300))+$((Y + 70))" -depth 8 txt:- 2>/dev/null |
        grep -o '#[0-9A-Fa-f]\{6\}' | head -1 || true)
    [ -n "$pixel" ] && [ "${pixel:1:2}" != "${pixel:5:2}" ]
}

# The sensor lamp (left of the button) shows green: the poll has seen a sensor. Read above
# the sign in its middle.
lamp_green() {
    local id pixel
    id=$(window_id "$TITLE")
    [ -n "$id" ] || return 1
    eval "$(bounded xdotool getwindowgeometry --shell "$id" | grep -E '^[XY]=')"
    pixel=$(bounded import -window root -crop "1x1+$((X + 28))+$((Y + 131))" -depth 8 txt:- 2>/dev/null |
        grep -o '#[0-9A-Fa-f]\{6\}' | head -1 || true)
    [ -n "$pixel" ] && [ $((16#${pixel:3:2})) -gt 160 ] && [ $((16#${pixel:1:2})) -lt 128 ]
}

# has_focus ID: gives the window the keyboard; true once it has it.
has_focus() {
    bounded xdotool windowfocus "$1" 2>/dev/null || true
    [ "$(bounded xdotool getwindowfocus 2>/dev/null)" = "$1" ]
}

# wait_report PATH: the report saved there within 20 s.
wait_report() {
    comes_within 20 "the report" test -s "$1" && return 0
    local found
    found=$(find "$ORVIK_SIM_DIR/work" -type f -name '*diag*' 2>/dev/null | paste -sd' ')
    fail "no report at $1 after 20s; report files written: ${found:-none}; shown: $(shown_dialogs)"
}
# field_says DIALOG WORDS: the file dialog's path field, along its top, shows these words.
field_says() {
    local box w h x y scale
    box=$(union_box "$1") || return 1
    IFS='x+' read -r w h x y <<<"$box"
    for scale in 300 200; do
        [[ " $(ocr_box "${w}x40+$x+$y" "$scale" | words) " == *"$2"* ]] && return 0
    done
    return 1
}
# The file dialog has taken its path: closed, or asking before it replaces a file.
save_answered() {
    window_gone "Save diagnostics" || has_window "Replace file"
}
# save_report PATH: Help > "Save diagnostics..." and PATH typed into the file dialog.
save_report() {
    local main dialog
    main=$(window_id "$TITLE")
    step "Help > Save diagnostics..."
    click_word "$main" "Help"
    click_word "$main" "diagnostics"
    dialog=$(wait_window "Save diagnostics" 20)
    step "file dialog \"Save diagnostics\""
    local try file_words
    # Not "name": a failure's screenshot, taken on the way out, is named after the caller's.
    file_words=$(basename "$1" | words)
    for try in 1 2 3 4 5; do
        # The dialog's path field along its top takes a whole path; Return there saves to it
        # (reading the big dialog's pixels for its button was the slowest step under load).
        # Each try clicks another point of the field.
        bounded xdotool mousemove --window "$dialog" $((100 + 50 * try)) 22 click 1
        # Made once and shown again, the dialog does not take the keyboard by itself (and
        # refuses it until it is viewable).
        wait_until 10 "the keyboard in the file dialog" has_focus "$dialog"
        bounded xdotool key --window "$dialog" ctrl+a
        bounded xdotool type --window "$dialog" "$1"
        # Seen in CI: the field kept the folder's path through every try, unfocused, as if the
        # click had missed it and the keys had gone to the list. Return is pressed only once
        # the field shows the name, which is also what a person checks.
        if ! field_says "$dialog" "$file_words"; then
            [ "$try" -lt 5 ] || fail "the file dialog's path field never showed \"$file_words\""
            step "the path is not in the file dialog's field: clicked and typed again (try $((try + 1)))"
            sleep 1
            continue
        fi
        # As a keyboard does (to the window with the focus): sent to the window itself, the
        # Return also reached the replace question that it opened, and answered it.
        bounded xdotool key Return
        # Under load the dialog may finish listing its folder after the typing and put the
        # folder's path back into the field: the Return then only opens the folder. Typed
        # again while the dialog stays, with no question asked.
        comes_within 5 "the file dialog closing" save_answered && return 0
        if [ "$try" -lt 5 ]; then
            step "file dialog still open: path typed again (try $((try + 1)))"
        fi
    done
}

# --- a screen reader's view (AT-SPI) -----------------------------------------------------

# start_a11y_bus: a session D-Bus of the product's user (nobody), with assistive technology
# switched on in Qt; run_world's product and driver find it in the environment. The AT-SPI
# bus and registry are started by D-Bus on first use. stop_a11y_bus ends it.
start_a11y_bus() {
    if ! command -v dbus-daemon >/dev/null || [ ! -x /usr/libexec/at-spi-bus-launcher ] ||
        ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null; then
        fail "missing dbus, at-spi2-core or python3-pyatspi (run scripts/setup)"
    fi
    E2E_BUS_DIR=$(mktemp -d /tmp/orvik-e2e-bus.XXXXXX)
    chmod 755 "$E2E_BUS_DIR"
    install -d -o nobody -m 700 "$E2E_BUS_DIR/runtime"
    install -d -o nobody -m 755 "$E2E_BUS_DIR/bus"
    # The readers run as that user too (the buses take no one else), from where it may read.
    install -m 755 "$(dirname "${BASH_SOURCE[0]}")/a11y-read" \
        "$(dirname "${BASH_SOURCE[0]}")/a11y-listen" "$E2E_BUS_DIR/"
    local answer
    answer=$(setpriv --reuid nobody --regid nogroup --clear-groups \
        env XDG_RUNTIME_DIR="$E2E_BUS_DIR/runtime" dbus-daemon --session --fork \
        --address="unix:path=$E2E_BUS_DIR/bus/socket" --print-address=1 --print-pid=1) ||
        fail "no session bus"
    E2E_BUS_PID=$(echo "$answer" | sed -n 2p)
    export DBUS_SESSION_BUS_ADDRESS
    DBUS_SESSION_BUS_ADDRESS=$(echo "$answer" | sed -n 1p)
    export QT_ACCESSIBILITY=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 E2E_BUS_DIR
}

stop_a11y_bus() {
    [ -n "${E2E_BUS_PID:-}" ] && kill "$E2E_BUS_PID" 2>/dev/null
    [ -n "${E2E_BUS_DIR:-}" ] && rm -rf "$E2E_BUS_DIR"
    return 0
}

A11Y_APP="Orvik updater" # the application's name on the AT-SPI bus

# a11y_listen FILE: what the screen reader hears of the product, into FILE, from now until
# a11y_unlisten.
a11y_listen() {
    setpriv --reuid nobody --regid nogroup --clear-groups \
        env HOME="$E2E_BUS_DIR/runtime" XDG_RUNTIME_DIR="$E2E_BUS_DIR/runtime" \
        "$E2E_BUS_DIR/a11y-listen" "$A11Y_APP" >"$1" 2>/dev/null &
    E2E_LISTENER=$!
}
a11y_unlisten() {
    [ -n "${E2E_LISTENER:-}" ] || return 0
    kill "$E2E_LISTENER" 2>/dev/null || true
    wait "$E2E_LISTENER" 2>/dev/null || true
    E2E_LISTENER=
}

# a11y_read [WINDOW]: the accessible objects of the product's windows (or of one), one line
# each: "window<TAB>role<TAB>name<TAB>description<TAB>states<TAB>value".
a11y_read() {
    bounded setpriv --reuid nobody --regid nogroup --clear-groups \
        env HOME="$E2E_BUS_DIR/runtime" XDG_RUNTIME_DIR="$E2E_BUS_DIR/runtime" \
        "$E2E_BUS_DIR/a11y-read" "$A11Y_APP" "$@" 2>"$ORVIK_SIM_DIR/a11y-read.err"
}
# a11y_has WINDOW PATTERN...: each extended regular expression matches a line of that window
# with the window's own column dropped ("role<TAB>name<TAB>description<TAB>states<TAB>value").
a11y_has() {
    local tree pattern
    tree=$(a11y_read "$1" | cut -f2-) || true
    shift
    for pattern in "$@"; do
        grep -Eq -- "$pattern" <<<"$tree" || return 1
    done
}
# a11y_expect SECONDS WINDOW PATTERN...: as a11y_has, within SECONDS; the failure names the
# first pattern missing and shows what the screen reader saw.
a11y_expect() {
    local limit=$1 window=$2
    shift 2
    comes_within "$limit" "the screen reader's view of \"$window\"" a11y_has "$window" "$@" && return 0
    local tree pattern
    tree=$(a11y_read "$window" | cut -f2-) || true
    for pattern in "$@"; do
        grep -Eq -- "$pattern" <<<"$tree" || break
    done
    fail "the screen reader finds no /$pattern/ in \"$window\"; it reads:
$(printf '    %s\n' "$tree")
$(tail -n 5 "$ORVIK_SIM_DIR/a11y-read.err")"
}
