#!/bin/bash
# The scanner flow as a new user meets it, with SANE's test scanner: the real program in tmux, in
# an empty directory. The first run sets the picture and scanner paths through the configuration
# form; the second adds cards naming scanned pictures, runs the scanner hand-off (a small script
# calling `scanimage -d test`, writing a PNM, a PNG and a JPEG into the picture directory), and
# shows each card's picture with F3: the pane must turn to coloured blocks (the test pattern's
# red, green and blue) and keys must bring the card list back. A card whose picture does not
# exist shows no colours, which checks the check. A program built with the sanitizers writes its
# reports to files, and any report fails the flow.
# Usage: tests/e2e/sane_scan_flow.sh BINARY [--keep]
set -eu

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
[ $# -ge 1 ] || { echo "usage: $0 BINARY [--keep]" >&2; exit 2; }
binary=$(realpath "$1")
keep=${2:-}
[ -x "$binary" ] || { echo "sane_scan_flow: $binary is not an executable program" >&2; exit 2; }
for tool in tmux scanimage python3 sqlite3; do
  command -v "$tool" >/dev/null || {
    echo "sane_scan_flow: missing $tool (scripts/setup installs it)" >&2
    exit 2
  }
done

work=$(mktemp -d /tmp/qb-sane-flow-XXXXXX)
socket="qb-sane-flow-$$"
run=0
reports="$work/reports"
mkdir "$reports"
log="log_path=$reports/report:log_exe_name=1"
sanitizers="ASAN_OPTIONS=$log:detect_leaks=1:halt_on_error=1:abort_on_error=0 \
UBSAN_OPTIONS=$log:print_stacktrace=1:halt_on_error=1 LSAN_OPTIONS=$log"
# How long a wait for the program may take before it fails: generous, for a loaded machine and a
# build with the sanitizers.
timeout=30
cat >"$work/.tmux.conf" <<'EOF'
set -g status off
set -g remain-on-exit on
set -g default-terminal tmux-256color
set -g history-limit 100
set -sg escape-time 10
EOF
T() { tmux -L "$socket" -f "$work/.tmux.conf" "$@"; }
cleanup() {
  T kill-server 2>/dev/null || true
  if [ "$keep" = --keep ]; then echo "sane_scan_flow: files kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

fail() {
  echo "FAIL sane_scan_flow: $*" >&2
  echo "the pane shows:" >&2
  T capture-pane -p -t qb 2>/dev/null | sed 's/^/  | /' >&2 || true
  for f in "$reports"/*; do
    [ -e "$f" ] && { echo "the program left the sanitizer report $f:" >&2; cat "$f" >&2; }
  done
  exit 1
}
# Fails when the program left sanitizer reports.
check_reports() {
  [ -z "$(ls -A "$reports")" ] || fail "the program left sanitizer reports"
}
step() { echo "  - $*"; }

# ---- keys and the pane ----

# Waits until the program has read every byte sent to the pane.
keys_read() {
  python3 - "$(T display -p -t qb '#{pane_tty}')" "$timeout" <<'PY' || fail "the program did not read its keys"
import array, fcntl, os, sys, termios, time
deadline = time.monotonic() + float(sys.argv[2])
while True:
    fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    n = array.array("i", [0])
    fcntl.ioctl(fd, termios.FIONREAD, n, True)
    os.close(fd)
    if n[0] == 0:
        break
    if time.monotonic() > deadline:
        sys.exit(1)
    time.sleep(0.01)
PY
}

# Sends bytes as a terminal without extended keys sends them. After a lone Esc the next key
# waits until the program has read the Esc and its escape time (30 ms) has passed, so that the
# two are not read as one sequence.
keys() {
  local k hex
  for k in "$@"; do
    case $k in
      Enter) hex=0d ;;
      CtrlEnter) hex=0a ;;
      CtrlEsc) hex=1d ;;
      Esc) hex=1b ;;
      Home) hex="1b 5b 48" ;;
      Right) hex="1b 5b 43" ;;
      Down) hex="1b 5b 42" ;;
      Ins) hex="1b 5b 32 7e" ;;
      F3) hex="1b 4f 52" ;;
      *) fail "unknown key $k" ;;
    esac
    # shellcheck disable=SC2086
    T send-keys -t qb -H $hex
    if [ "$k" = Esc ]; then
      keys_read
      sleep 0.05
    fi
  done
}
type_text() { T send-keys -t qb -l "$1"; }
pane_text() { T capture-pane -p -t qb; }
pane_colours() { T capture-pane -p -e -N -t qb; }

# Waits up to $2 seconds for the pane to contain the text $1.
wait_text() {
  local deadline=$((SECONDS + ${2:-$timeout}))
  until pane_text | grep -qF -- "$1"; do
    [ $SECONDS -lt $deadline ] || fail "timed out waiting for \"$1\""
    sleep 0.05
  done
}
wait_gone() {
  local deadline=$((SECONDS + ${2:-$timeout}))
  while pane_text | grep -qF -- "$1"; do
    [ $SECONDS -lt $deadline ] || fail "timed out waiting for \"$1\" to go"
    sleep 0.05
  done
}

# What the pane shows, from its cells' characters and colours: "symbols N red N green N blue N",
# counting the cells drawn with block symbols and those of each strong colour (foreground of a
# symbol, or background).
analyse='
import re, sys
data = sys.stdin.read()
base = [(0,0,0),(205,0,0),(0,205,0),(205,205,0),(0,0,238),(205,0,205),(0,205,205),(229,229,229),
        (127,127,127),(255,0,0),(0,255,0),(255,255,0),(92,92,255),(255,0,255),(0,255,255),(255,255,255)]
def idx(n):
    if n < 16: return base[n]
    if n < 232:
        n -= 16; lv = [0, 95, 135, 175, 215, 255]
        return (lv[n // 36], lv[n // 6 % 6], lv[n % 6])
    g = 8 + 10 * (n - 232); return (g, g, g)
def kind(c):
    if c is None: return None
    r, g, b = c
    if r > 150 and g < 110 and b < 110: return "red"
    if g > 150 and r < 110 and b < 110: return "green"
    if b > 150 and r < 110 and g < 130: return "blue"
    return None
counts = {"symbols": 0, "red": 0, "green": 0, "blue": 0}
for line in data.split("\n"):
    fg = bg = None
    for m in re.finditer(r"\x1b\[([0-9;:]*)m|(.)", line):
        if m.group(2) is None:
            p = [int(x) if x else 0 for x in re.split("[;:]", m.group(1))] or [0]
            i = 0
            while i < len(p):
                v = p[i]
                if v == 0: fg = bg = None
                elif v in (38, 48) and i + 1 < len(p) and p[i+1] == 5 and i + 2 < len(p):
                    c = idx(p[i+2]); i += 2
                    if v == 38: fg = c
                    else: bg = c
                elif v in (38, 48) and i + 1 < len(p) and p[i+1] == 2 and i + 4 < len(p):
                    c = tuple(p[i+2:i+5]); i += 4
                    if v == 38: fg = c
                    else: bg = c
                elif 30 <= v <= 37: fg = base[v - 30]
                elif 90 <= v <= 97: fg = base[v - 90 + 8]
                elif 40 <= v <= 47: bg = base[v - 40]
                elif 100 <= v <= 107: bg = base[v - 100 + 8]
                elif v == 39: fg = None
                elif v == 49: bg = None
                i += 1
            continue
        ch = m.group(2)
        symbol = "\u2580" <= ch <= "\u259f" or "\U0001fb00" <= ch <= "\U0001fbff"
        if symbol: counts["symbols"] += 1
        for k in {kind(bg), kind(fg) if (symbol or ch != " ") else None}:
            if k: counts[k] += 1
print(" ".join(f"{k} {v}" for k, v in counts.items()))
'
pane_summary() { pane_colours | python3 -c "$analyse"; }
count_of() { echo "$2" | sed -n "s/.*$1 \([0-9]*\).*/\1/p"; }

# True when the pane shows a picture in block symbols with all three colours of the pattern.
picture_shown() {
  local s
  s=$(pane_summary)
  [ "$(count_of symbols "$s")" -gt 100 ] && [ "$(count_of red "$s")" -ge 10 ] &&
    [ "$(count_of green "$s")" -ge 10 ] && [ "$(count_of blue "$s")" -ge 10 ]
}

# A picture display (the logo or a card's picture) waits two seconds on the picture, then on its
# prompt until a key comes. Its prompt shows once the first wait has ended by itself.
wait_prompt() { wait_text "Press Any Key"; }
# The prompt answered with a key: the display ends. $1 is a text that is on the screen once the
# display has ended.
pass_picture() {
  wait_prompt
  keys Home
  wait_text "$1"
}

# Starts a run of the program in a fresh pane; its exit status goes to rc.N.
start_program() {
  run=$((run + 1))
  T kill-session -t qb 2>/dev/null || true
  T new-session -d -s qb -x 80 -y 25 \
    "cd '$work' && env TERM=tmux-256color LANG=C.UTF-8 LC_ALL=C.UTF-8 HOME='$work' \
     QUELLBASE_DRIVE_C='$work' QUELLBASE_DATA='$source_dir/data' $sanitizers '$binary'; \
     echo \$? > rc.$run"
  # The logo comes first, in block symbols.
  local deadline=$((SECONDS + timeout))
  until [ "$(count_of symbols "$(pane_summary)")" -gt 100 ]; do
    [ $SECONDS -lt $deadline ] || fail "run $run: no logo"
    sleep 0.1
  done
  pass_picture "Welcome to Quellbase!"
}

end_program() {
  keys CtrlEsc
  local deadline=$((SECONDS + timeout))
  until [ -s "$work/rc.$run" ]; do
    [ $SECONDS -lt $deadline ] || fail "run $run did not end"
    sleep 0.05
  done
  [ "$(cat "$work/rc.$run")" = 0 ] || fail "run $run ended with status $(cat "$work/rc.$run")"
  check_reports
}

# ---- the user's files: the scanner utility, and an empty picture directory ----

mkdir -p "$work/scan" "$work/pcx" "$work/sane"
# SANE's test backend is off in the system's configuration; the utility brings its own.
echo test >"$work/sane/dll.conf"
cat >"$work/scan/scan.sh" <<EOF
#!/bin/sh
# Scans the test scanner's colour pattern into the picture directory, once in each format.
scan() {
  SANE_CONFIG_DIR='$work/sane' scanimage -d test --mode Color --test-picture 'Color pattern' \\
    --resolution 50 -x 60 -y 40 --format="\$1" > '$work/pcx/'"\$2"
}
scan pnm card1.pnm && scan png card2.png && scan jpeg card3.jpg
echo "scanimage ended with status \$?" > '$work/scan.log'
EOF
chmod +x "$work/scan/scan.sh"

echo "sane_scan_flow: $binary in $work"

# ---- first run: the configuration ----

step "first run: configuration through the form"
start_program
keys Home Enter
wait_text "Record will be Added"
type_text 'c:\pcx'
keys Enter
type_text 'c:\scan'
keys Enter
type_text 'scan.sh'
keys Enter
wait_text "SCAN.SH"
wait_gone "Record will be"
pane_text | grep -qF 'C:\PCX' || fail "the configuration table does not show C:\\PCX"
keys Enter  # selects the configuration
wait_gone "to Select Configuration Option"
keys Enter  # "Enter to Exit"
wait_text "Welcome to Quellbase!"
end_program

# ---- second run: cards, the scanner hand-off, the pictures ----

step "second run: four cards"
start_program
keys Right Enter Enter
wait_text "Record will be Added"
add_card() {  # last name, picture file; the form is open at its first field
  type_text "$1"
  keys Enter Enter Enter Enter Enter Enter Enter
  type_text "$2"
  keys CtrlEnter
  wait_gone "Record will be"
  wait_text "$1"
}
add_card Able card1.pnm
keys Ins
wait_text "Record will be Added"
add_card Baker card2.png
keys Ins
wait_text "Record will be Added"
add_card Charlie card3.jpg
keys Ins
wait_text "Record will be Added"
add_card Dog nothing.pnm

step "the scanner hand-off from the Scanner menu"
keys CtrlEsc CtrlEsc
wait_text "Welcome to Quellbase!"
type_text s
keys Enter
wait_text "Exit Quellbase to Scanner?"
keys Enter
deadline=$((SECONDS + timeout))
until [ -s "$work/scan.log" ]; do
  [ $SECONDS -lt $deadline ] || fail "the scanner utility did not run"
  sleep 0.1
done
grep -q "status 0" "$work/scan.log" || fail "the scanner utility: $(cat "$work/scan.log")"
for f in card1.pnm card2.png card3.jpg; do
  [ -s "$work/pcx/$f" ] || fail "the scanner utility wrote no $f"
done
wait_text "Exit Quellbase to Scanner?"
keys Esc

step "F3 on each card"
keys Home Right Enter Enter
wait_text "Quellbase File Display"
keys Home
for card in Able Baker Charlie; do
  keys F3
  deadline=$((SECONDS + timeout))
  until picture_shown; do
    [ $SECONDS -lt $deadline ] || fail "F3 on $card: no picture in coloured blocks ($(pane_summary))"
    sleep 0.1
  done
  step "  $card: picture shown ($(pane_summary))"
  pass_picture "Quellbase File Display"
  keys Down
done
# The card whose picture is missing: the display opens, but shows none of the colours (looked at
# once the prompt shows: the picture would have been drawn before it).
keys F3
wait_gone "Quellbase File Display"
wait_prompt
s=$(pane_summary)
if [ "$(count_of red "$s")" -ge 10 ] || [ "$(count_of green "$s")" -ge 10 ] ||
  [ "$(count_of blue "$s")" -ge 10 ]; then
  fail "F3 on Dog (no such picture) shows colours ($s)"
fi
step "  Dog: no picture, no colours ($s)"
pass_picture "Quellbase File Display"

keys CtrlEsc CtrlEsc
wait_text "Welcome to Quellbase!"
end_program
# The data file is the program's alone while it runs; read back afterwards.
names=$(sqlite3 -batch "$work/CARDS.DAT" "select SCANIMAGE from CARDS order by LASTNAME" |
  tr -d ' ' | tr '\n' ' ')
[ "$names" = "card1.pnm card2.png card3.jpg nothing.pnm " ] ||
  fail "the cards name the pictures $names"
echo "ok   sane_scan_flow: the scanned PNM, PNG and JPEG pictures are shown with F3"
