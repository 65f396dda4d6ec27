# The terminal side of the end-to-end suite: a private tmux server per scenario, the program run
# in a pane under a wrapper that records the terminal's modes, keys sent as bytes, and the pane
# read back cell by cell (text and DOS colours) from `capture-pane -e`.
import array
import fcntl
import os
import re
import shlex
import signal
import subprocess
import termios
import time
from pathlib import Path

ROWS, COLS = 25, 80

# How long a wait for a screen, a file or the program's end may take before it fails: generous,
# for a loaded machine and a build with the sanitizers; only a state that never comes waits so
# long.
TIMEOUT = 30
# The program takes an Esc with no byte after it for 30 ms as a lone Esc (and looks for that
# before it reads on): once it has read an Esc, the next key waits this long.
ESC_PAUSE = 0.05


class Failure(Exception):
    """A check that did not hold; the message says what was expected and what was seen."""


# ---- Keys --------------------------------------------------------------------------------------
# Every key the program uses, as the bytes a terminal sends for it. PLAIN is the legacy xterm and
# tmux form (what any terminal sends without extended keys; Ctrl-Enter and Ctrl-Esc have no such
# form and use the fallbacks), XTERM the modifyOtherKeys form, KITTY the kitty keyboard protocol's
# (the "disambiguate" level the program asks for), LINUX the Linux console's. FALLBACK holds the
# forms every terminal can send.
PLAIN = {
    "Esc": b"\x1b", "Enter": b"\r", "Backspace": b"\x7f", "Tab": b"\t", "ShiftTab": b"\x1b[Z",
    "Home": b"\x1b[H", "End": b"\x1b[F", "Up": b"\x1b[A", "Down": b"\x1b[B",
    "Right": b"\x1b[C", "Left": b"\x1b[D", "PgUp": b"\x1b[5~", "PgDn": b"\x1b[6~",
    "Ins": b"\x1b[2~", "Del": b"\x1b[3~", "CtrlHome": b"\x1b[1;5H", "CtrlEnd": b"\x1b[1;5F",
    "CtrlLeft": b"\x1b[1;5D", "CtrlRight": b"\x1b[1;5C", "CtrlPgUp": b"\x1b[5;5~",
    "CtrlPgDn": b"\x1b[6;5~", "F1": b"\x1bOP", "F2": b"\x1bOQ", "F3": b"\x1bOR",
    "CtrlEnter": b"\n", "CtrlEsc": b"\x1d",
}
XTERM = dict(PLAIN, **{
    "CtrlEnter": b"\x1b[27;5;13~", "CtrlEsc": b"\x1b[27;5;27~", "ShiftTab": b"\x1b[27;2;9~",
    "Enter": b"\r", "Home": b"\x1b[1~", "End": b"\x1b[4~", "F1": b"\x1b[11~", "F2": b"\x1b[12~",
    "F3": b"\x1b[13~", "Up": b"\x1bOA", "Down": b"\x1bOB", "Right": b"\x1bOC", "Left": b"\x1bOD",
})
KITTY = dict(PLAIN, **{
    "Esc": b"\x1b[27u", "CtrlEnter": b"\x1b[13;5u", "CtrlEsc": b"\x1b[27;5u",
    "ShiftTab": b"\x1b[9;2u", "F1": b"\x1b[P", "F2": b"\x1b[Q", "F3": b"\x1b[13~",
    "CtrlHome": b"\x1b[1;5H", "CtrlEnd": b"\x1b[1;5F",
})
FALLBACK = {"CtrlEnter": b"\n", "CtrlEsc": b"\x1d", "EscEsc": b"\x1b\x1b",
            "F1": b"\x1b1", "F2": b"\x1b2", "F3": b"\x1b3"}
LINUX = dict(PLAIN, **{"F1": b"\x1b[[A", "F2": b"\x1b[[B", "F3": b"\x1b[[C",
                      "Home": b"\x1b[1~", "End": b"\x1b[4~"})
DIALECTS = {"plain": PLAIN, "xterm": XTERM, "kitty": KITTY, "linux": LINUX}


class Text(str):
    """Characters to type, each as its own key (UTF-8)."""


# ---- Reading the pane ----------------------------------------------------------------------------

# ANSI colour numbers (red first) to DOS colour numbers (blue first).
ANSI_TO_DOS = [0, 4, 2, 6, 1, 5, 3, 7]


class Cell:
    __slots__ = ("ch", "fg", "bg", "odd")

    def __init__(self, ch=" ", fg=None, bg=None, odd=""):
        self.ch, self.fg, self.bg, self.odd = ch, fg, bg, odd

    def colour(self):
        """(fg, bg) in DOS numbers, or None for default colours or an attribute the program
        never sends for a text cell."""
        if self.fg is None or self.bg is None or self.odd:
            return None
        return (self.fg, self.bg)


SGR = re.compile(r"\x1b\[([0-9;:]*)m")
OTHER = re.compile(r"\x1b(\[[0-9;:?<>=]*[ -/]*[@-~]|\][^\x07]*\x07|.)")


def parse_capture(data, width, height, bold_is_bright):
    """Cells of `capture-pane -p -e -N` output. The SGR state runs on across lines, as tmux
    writes it. bold_is_bright: an 8-colour terminal shows colours 8-15 as bold 0-7."""
    grid = []
    state = {"fg": None, "bg": None, "bold": False, "odd": ""}

    def reset():
        state.update(fg=None, bg=None, bold=False, odd="")

    def colour_of(n):
        return ANSI_TO_DOS[n % 8] + (8 if n >= 8 else 0) if n < 16 else 100 + n

    def sgr(params):
        ps = params.split(";") if params else ["0"]
        i = 0
        while i < len(ps):
            sub = ps[i].split(":")
            p = int(sub[0]) if sub[0].isdigit() else 0
            if p in (38, 48):
                key = "fg" if p == 38 else "bg"
                rest = sub[1:] if len(sub) > 1 else ps[i + 1:]
                used = 0 if len(sub) > 1 else None
                if rest and rest[0] == "5" and len(rest) > 1:
                    state[key] = colour_of(int(rest[1] or 0))
                    n = 2
                elif rest and rest[0] == "2":
                    state[key] = 1000  # a true colour: only pictures use them
                    n = 4 if len(rest) >= 4 else len(rest)
                else:
                    n = len(rest)
                if used is None:
                    i += n
            elif p == 0:
                reset()
            elif p == 1:
                state["bold"] = True
            elif p == 22:
                state["bold"] = False
            elif p in (2, 3, 4, 5, 7, 8, 9):
                state["odd"] = "".join(sorted(set(state["odd"] + str(p))))
            elif p in (23, 24, 25, 27, 28, 29):
                state["odd"] = state["odd"].replace(str(p - 20), "")
            elif 30 <= p <= 37:
                state["fg"] = ANSI_TO_DOS[p - 30]
            elif 90 <= p <= 97:
                state["fg"] = ANSI_TO_DOS[p - 90] + 8
            elif p == 39:
                state["fg"] = None
            elif 40 <= p <= 47:
                state["bg"] = ANSI_TO_DOS[p - 40]
            elif 100 <= p <= 107:
                state["bg"] = ANSI_TO_DOS[p - 100] + 8
            elif p == 49:
                state["bg"] = None
            i += 1

    for line in data.split("\n")[:height]:
        row = []
        pos = 0
        while pos < len(line):
            m = SGR.match(line, pos)
            if m:
                sgr(m.group(1))
                pos = m.end()
                continue
            if line[pos] == "\x1b":  # another sequence: skip it
                m2 = OTHER.match(line, pos)
                pos = m2.end() if m2 else pos + 1
                continue
            fg = state["fg"]
            if state["bold"]:
                if bold_is_bright and fg is not None and fg < 8:
                    fg += 8
            odd = state["odd"] + ("b" if state["bold"] and not bold_is_bright else "")
            row.append(Cell(line[pos], fg, state["bg"], odd))
            pos += 1
        while len(row) < width:
            row.append(Cell())
        grid.append(row[:width])
    while len(grid) < height:
        grid.append([Cell() for _ in range(width)])
    return grid


class Pane:
    """What a pane shows: its cells, cursor and modes, read at one moment."""

    def __init__(self, grid, info):
        self.grid = grid
        self.width, self.height = len(grid[0]), len(grid)
        self.cursor = (int(info["cursor_y"]) + 1, int(info["cursor_x"]) + 1)
        self.cursor_on = info["cursor_flag"] == "1"
        self.alternate = info["alternate_on"] == "1"
        self.dead = info["pane_dead"] == "1"

    def lines(self):
        return ["".join(c.ch for c in row) for row in self.grid]

    def text(self):
        return "\n".join(self.lines())

    def offset(self):
        """Where the program's 80x25 screen stands: centred when the pane is larger."""
        return (max(0, (self.height - ROWS) // 2), max(0, (self.width - COLS) // 2))

    def screen(self):
        """The program's 25x80 screen: rows and columns 1-based, as the program counts them."""
        dr, dc = self.offset()
        return Screen([row[dc:dc + COLS] for row in self.grid[dr:dr + ROWS]],
                      (self.cursor[0] - dr, self.cursor[1] - dc), self.cursor_on)


class Screen:
    def __init__(self, rows, cursor, cursor_on):
        self.rows = rows
        self.cursor = cursor
        self.cursor_on = cursor_on

    def at(self, row, col):
        return self.rows[row - 1][col - 1]

    def line(self, row, col=1, width=COLS):
        return "".join(c.ch for c in self.rows[row - 1][col - 1:col - 1 + width])

    def colours(self, row, col=1, width=COLS):
        return [self.rows[row - 1][c].colour() for c in range(col - 1, col - 1 + width)]

    def contains(self, text):
        return any(text in self.line(r) for r in range(1, len(self.rows) + 1))

    def bar_row(self, first, last, col, colour):
        """The row of rows first..last whose cell at col has the colour, or 0."""
        for r in range(first, last + 1):
            if self.at(r, col).colour() == colour:
                return r
        return 0


# ---- tmux ---------------------------------------------------------------------------------------

class Tmux:
    """A tmux server of its own (tmux -L name), with a configuration written for the suite."""

    def __init__(self, name, workdir, extended_keys=False):
        self.name = name
        self.workdir = Path(workdir)
        self.conf = self.workdir / ".tmux.conf"
        self.conf.write_text(
            "set -g status off\n"
            "set -g remain-on-exit on\n"
            "set -g default-terminal tmux-256color\n"
            "set -g history-limit 100\n"
            "set -g bell-action any\n"
            "set -g visual-bell off\n"
            f"set -g extended-keys {'on' if extended_keys else 'off'}\n"
            "set -sg escape-time 10\n"
            "set -g monitor-bell on\n"
            f"set-hook -g alert-bell 'run-shell \"echo bell >> {self.workdir}/bells\"'\n")
        self.started = False

    def __call__(self, *args, check=True):
        cmd = ["tmux", "-L", self.name, "-f", str(self.conf)] + [str(a) for a in args]
        r = subprocess.run(cmd, capture_output=True, text=True, errors="replace", timeout=30)
        if check and r.returncode != 0:
            raise Failure(f"tmux {' '.join(map(str, args[:2]))} failed: {r.stderr.strip()}")
        return r.stdout

    def kill(self):
        subprocess.run(["tmux", "-L", self.name, "kill-server"], capture_output=True, timeout=30)
        # The server leaves its socket behind.
        base = os.environ.get("TMUX_TMPDIR") or "/tmp"
        try:
            os.remove(os.path.join(base, f"tmux-{os.getuid()}", self.name))
        except OSError:
            pass


WRAPPER = r"""#!/bin/sh
# The pane's shell: marks the screen, records the terminal's modes, runs the program once, and
# records its exit status and the modes again.
cd "$1" || exit 1
run=$2
shift 2
printf 'QB-SHELL-SCREEN %s\n' "$run"
stty -a > "stty.before.$run"
while [ ! -e "go.$run" ]; do sleep 0.02; done
sh -c 'echo $$ > "qb.pid.'"$run"'"; exec "$0" "$@"' "$@"
echo "$?" > "rc.$run"
stty -a > "stty.after.$run"
printf 'QB-SHELL-AFTER %s\n' "$run"
exec sleep 100000
"""


class Program:
    """One run of the program in a pane of its own (a tmux session named run<N>)."""

    def __init__(self, tmux, workdir, binary, run, term="tmux-256color", size=(80, 25),
                 env=None, args=(), record=False):
        self.tmux, self.dir, self.run = tmux, Path(workdir), run
        self.term = term
        self.session = f"run{run}"
        self.bold_is_bright = term == "linux"
        wrapper = self.dir / ".qb-wrapper"
        wrapper.write_text(WRAPPER)
        wrapper.chmod(0o755)
        variables = {"TERM": term, "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "HOME": str(self.dir)}
        variables.update(env or {})
        envs = " ".join(f"{k}={shlex.quote(v)}" for k, v in variables.items())
        command = (f"env {envs} {shlex.quote(str(wrapper))} {shlex.quote(str(self.dir))} {run} "
                   f"{shlex.quote(str(binary))} " + " ".join(shlex.quote(a) for a in args))
        self.tmux("new-session", "-d", "-s", self.session, "-x", size[0], "-y", size[1], command)
        self.target = f"{self.session}:0.0"
        self.tty = self.tmux("display", "-p", "-t", self.target, "#{pane_tty}").strip()
        self.wait(lambda p: f"QB-SHELL-SCREEN {run}" in p.text(), TIMEOUT, "the wrapper to start")
        if record:
            self.stream = self.dir / f"output.{run}"
            self.tmux("pipe-pane", "-o", "-t", self.target, f"cat >> {shlex.quote(str(self.stream))}")
        self.wait_file(f"stty.before.{run}")
        (self.dir / f"go.{run}").touch()
        self.pid = None
        self.bells_expected = None  # the bells counted so far by wait_bells

    # -- keys --
    def send(self, *keys, dialect=PLAIN):
        """Sends keys: names of the dialect's table, Text to type, or raw bytes. A lone Esc is
        read by the program before the next key is sent, and ESC_PAUSE passes, so that the next
        key is not read as part of a sequence."""
        data = b""
        for k in keys:
            if data.endswith(b"\x1b"):  # what follows an Esc waits until the Esc stands alone
                self.send_bytes(data)
                data = b""
            if isinstance(k, Text):
                data += k.encode("utf-8")
            elif isinstance(k, bytes):
                data += k
            else:
                data += dialect[k]
        self.send_bytes(data)

    def send_names(self, *names):
        """Keys by tmux's own names (C-Enter, Escape, ...): the bytes tmux itself sends."""
        self.send_bytes(b"")
        self.after_esc()
        self.tmux("send-keys", "-t", self.target, *names)
        self.esc_sent = bool(names) and names[-1] == "Escape"

    def send_bytes(self, data):
        if not data:
            return
        self.after_esc()
        for i in range(0, len(data), 200):
            self.tmux("send-keys", "-t", self.target, "-H", *[f"{b:02x}" for b in data[i:i + 200]])
        self.esc_sent = data.endswith(b"\x1b")

    esc_sent = False

    def after_esc(self):
        """When the last byte sent was an Esc: waits until the program has read it, then for
        ESC_PAUSE (the program's own escape time, with room)."""
        if self.esc_sent:
            self.esc_sent = False
            if not self.finished():
                self.wait_keys_read()
                time.sleep(ESC_PAUSE)

    def unread(self):
        """How many bytes sent to the pane the program has not read yet."""
        fd = os.open(self.tty, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            n = array.array("i", [0])
            fcntl.ioctl(fd, termios.FIONREAD, n, True)
            return n[0]
        finally:
            os.close(fd)

    def wait_keys_read(self, timeout=TIMEOUT):
        """Waits until the program has read every byte sent to it (or has ended)."""
        deadline = time.monotonic() + timeout
        while self.unread() and not self.finished():
            if time.monotonic() > deadline:
                raise Failure(f"the program did not read the keys sent to it within {timeout} s;"
                              " the pane shows:\n" + self.pane().text())
            time.sleep(0.01)

    def finished(self):
        return (self.dir / f"rc.{self.run}").exists()

    # -- reading --
    def pane(self):
        fmt = "#{cursor_x} #{cursor_y} #{cursor_flag} #{alternate_on} #{pane_dead}"
        for _ in range(5):
            before = self.tmux("display", "-p", "-t", self.target, fmt).split()
            data = self.tmux("capture-pane", "-p", "-e", "-N", "-t", self.target)
            size = self.tmux("display", "-p", "-t", self.target, "#{pane_width} #{pane_height}")
            w, h = map(int, size.split())
            after = self.tmux("display", "-p", "-t", self.target, fmt).split()
            if before == after:
                break
        info = dict(zip(["cursor_x", "cursor_y", "cursor_flag", "alternate_on", "pane_dead"],
                        after))
        return Pane(parse_capture(data, w, h, self.bold_is_bright), info)

    def screen(self):
        return self.pane().screen()

    def wait(self, predicate, timeout, what):
        """Polls the pane until predicate(pane) holds; fails after `timeout` seconds."""
        deadline = time.monotonic() + timeout
        while True:
            p = self.pane()
            try:
                if predicate(p):
                    return p
            except (IndexError, ValueError):
                pass
            if time.monotonic() > deadline:
                raise Failure(f"timed out after {timeout} s waiting for {what}; the pane shows:\n"
                              + p.text())
            time.sleep(0.02)

    def wait_screen(self, predicate, what, timeout=TIMEOUT):
        return self.wait(lambda p: predicate(p.screen()), timeout, what).screen()

    def wait_text(self, text, timeout=TIMEOUT):
        return self.wait_screen(lambda s: s.contains(text), repr(text), timeout)

    def wait_file(self, name, timeout=TIMEOUT):
        path = self.dir / name
        deadline = time.monotonic() + timeout
        while not path.exists():
            if time.monotonic() > deadline:
                raise Failure(f"timed out waiting for the file {name}")
            time.sleep(0.02)
        return path

    def program_pid(self):
        if self.pid is None:
            path = self.wait_file(f"qb.pid.{self.run}")
            deadline = time.monotonic() + TIMEOUT
            while not path.read_text().strip():
                if time.monotonic() > deadline:
                    raise Failure(f"the file {path.name} stayed empty")
                time.sleep(0.02)
            self.pid = int(path.read_text().strip())
        return self.pid

    def kill(self, sig):
        os.kill(self.program_pid(), sig)

    def resize(self, width, height):
        self.tmux("resize-window", "-t", self.session, "-x", width, "-y", height)

    # -- the end --
    def ended(self, timeout=TIMEOUT):
        """Waits for the program to end; returns (exit status, the pane afterwards)."""
        rc = self.wait_file(f"rc.{self.run}", timeout)
        p = self.wait(lambda p: f"QB-SHELL-AFTER {self.run}" in p.text(), timeout,
                      "the shell after the program")
        return int(rc.read_text().strip()), p

    def bells(self):
        """How many times the terminal bell has rung in this scenario's server."""
        try:
            return len((self.tmux.workdir / "bells").read_text().split())
        except OSError:
            return 0

    def stty(self, when):
        return (self.dir / f"stty.{when}.{self.run}").read_text()

    def close(self):
        self.tmux("kill-session", "-t", self.session, check=False)


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


SIGNALS = {"SIGTERM": signal.SIGTERM, "SIGHUP": signal.SIGHUP, "SIGINT": signal.SIGINT,
           "SIGSEGV": signal.SIGSEGV}
