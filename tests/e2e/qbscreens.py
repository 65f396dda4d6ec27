# Expected screens for the end-to-end suite: the fixture files (tests/fixtures/screens, the same
# files the unit tests load), screens built from them by the layout rules of the screens' tables
# (windows placed, values written into their fields), and the cell-for-cell comparison.
import datetime
import re
from pathlib import Path

ROWS, COLS = 25, 80
FIXTURES = Path(__file__).resolve().parent.parent / "fixtures" / "screens"

# DOS colours.
BLACK, BLUE, GREEN, CYAN, RED, MAGENTA, BROWN, LIGHTGRAY = range(8)
DARKGRAY, LIGHTBLUE, LIGHTGREEN, LIGHTCYAN, LIGHTRED, LIGHTMAGENTA, YELLOW, WHITE = range(8, 16)

THROUGH = object()  # a cell that is not part of a window: the screen beneath shows through


def reverse(c):
    """The reverse of a colour: foreground and background swapped, the new background keeping
    only the lower eight colours."""
    return (c[1], c[0] & 7)


class FixtureError(Exception):
    pass


def parse(text, name="<text>"):
    """Reads the fixture format: '#' comments, 25 text lines, '--- colours', 25 lines of 80
    colour letters, '--- legend', 'letter fg bg description' lines. '.' marks a cell outside the
    window."""
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    at = 0

    def fail(why):
        raise FixtureError(f"{name}:{at + 1}: {why}")

    while at < len(lines) and lines[at].startswith("#"):
        at += 1
    if at + 25 > len(lines):
        fail("fewer than 25 text lines")
    texts = lines[at:at + 25]
    for i, t in enumerate(texts):
        if len(t) > COLS:
            at += i
            fail("a text line longer than 80 characters")
    at += 25
    if at >= len(lines) or lines[at] != "--- colours":
        fail('"--- colours" expected after the 25 text lines')
    at += 1
    letters = lines[at:at + 25]
    for i, c in enumerate(letters):
        if len(c) != COLS:
            at += i
            fail("a colour line must have 80 letters")
    if len(letters) < 25:
        fail("fewer than 25 colour lines")
    at += 25
    if at >= len(lines) or lines[at] != "--- legend":
        fail('"--- legend" expected after the 25 colour lines')
    legend = {}
    for at in range(at + 1, len(lines)):
        if not lines[at].strip():
            continue
        parts = lines[at].split(None, 3)
        if (len(parts) < 3 or len(parts[0]) != 1 or not parts[1].isdigit()
                or not parts[2].isdigit() or int(parts[1]) > 15 or int(parts[2]) > 7):
            fail("a legend line is: letter, foreground 0-15, background 0-7, description")
        legend[parts[0]] = (int(parts[1]), int(parts[2]))
    e = Expected()
    for r in range(ROWS):
        t = texts[r].ljust(COLS)
        for c in range(COLS):
            letter = letters[r][c]
            if letter == ".":
                if t[c] != " ":
                    at = r
                    fail(f"a cell outside the window holds text (row {r + 1} col {c + 1})")
                e.cells[r][c] = THROUGH
            elif letter not in legend:
                fail(f"the colour letter {letter!r} is not in the legend")
            else:
                e.cells[r][c] = [t[c], legend[letter]]
    return e


def load(name):
    path = FIXTURES / f"{name}.screen"
    return parse(path.read_text(encoding="utf-8"), str(path))


class Expected:
    """25x80 expected cells: [character, (fg, bg)]; None in either place means "not compared",
    THROUGH a cell outside a window."""

    def __init__(self):
        self.cells = [[[" ", (LIGHTGRAY, BLACK)] for _ in range(COLS)] for _ in range(ROWS)]
        self.row25 = None  # a screen whose row 25 may show the date line instead

    def copy(self):
        e = Expected()
        e.cells = [[c if c is THROUGH else list(c) for c in row] for row in self.cells]
        e.row25 = None if self.row25 is None else [list(c) for c in self.row25]
        return e

    def over(self, window, dr=0, dc=0):
        """This screen with `window` drawn over it, moved by dr rows and dc columns."""
        e = self.copy()
        for r in range(ROWS):
            for c in range(COLS):
                cell = window.cells[r][c]
                if cell is THROUGH:
                    continue
                if 0 <= r + dr < ROWS and 0 <= c + dc < COLS:
                    if r + dr == ROWS - 1 and e.row25 is not None:
                        e.row25[c + dc] = list(cell)  # under the date and time line, if drawn
                    else:
                        e.cells[r + dr][c + dc] = list(cell)
        return e

    def cut(self, row, col, rows, cols, keep=()):
        """The window of rows x cols at row, col of this screen as a window fixture; the cells in
        `keep` (screen positions) are not part of it."""
        w = Expected()
        for r in range(ROWS):
            for c in range(COLS):
                inside = row <= r + 1 < row + rows and col <= c + 1 < col + cols
                w.cells[r][c] = list(self.cells[r][c]) if inside and (r + 1, c + 1) not in keep \
                    else THROUGH
        return w

    def text(self, row, col, s, colour=None):
        """Writes s from row, col (1-based); the cells keep their colours unless one is given."""
        for i, ch in enumerate(s):
            cell = self.cells[row - 1][col - 1 + i]
            if cell is THROUGH:
                raise ValueError(f"text outside the window at {row},{col + i}")
            cell[0] = ch
            if colour is not None:
                cell[1] = colour
        return self

    def paint(self, row, col, width, colour, rows=1):
        for r in range(row, row + rows):
            for c in range(col, col + width):
                self.cells[r - 1][c - 1][1] = colour
        return self

    def mask(self, row, col, width=1, rows=1):
        """Cells whose content varies from machine to machine: not compared."""
        for r in range(row, row + rows):
            for c in range(col, col + width):
                self.cells[r - 1][c - 1] = [None, None]
        return self

    def allow_date_line(self):
        """Row 25 is this screen's own, or the date and time line drawn over it."""
        self.row25 = [list(c) for c in self.cells[24]]
        self.mask(25, 1, COLS)
        return self

    def compare(self, screen, limit=40):
        """The differing cells, as lines; empty when the screen matches."""
        diffs = []
        for r in range(ROWS):
            for c in range(COLS):
                want = self.cells[r][c]
                if want is THROUGH:
                    diffs.append(f"row {r + 1} col {c + 1}: the expected screen is a window only")
                    continue
                got = screen.at(r + 1, c + 1)
                ch_ok = want[0] is None or got.ch == want[0]
                colour_ok = want[1] is None or same_colour(got, want[1], want[0])
                if not (ch_ok and colour_ok):
                    diffs.append(f"row {r + 1} col {c + 1}: got {got.ch!r} {name(got.colour())}, "
                                 f"want {want[0]!r} {name(want[1])}")
        if self.row25 is not None:
            own = all(screen.at(25, c + 1).ch == self.row25[c][0]
                      and same_colour(screen.at(25, c + 1), self.row25[c][1], self.row25[c][0])
                      for c in range(COLS))
            if not own:
                why = date_line_problem(screen)
                if why:
                    diffs.append("row 25 is neither the screen's own bottom row nor the date and "
                                 f"time line: {why}")
        if len(diffs) > limit:
            diffs = diffs[:limit] + [f"... {len(diffs) - limit} more cells differ"]
        return diffs


def same_colour(got, want, want_ch):
    """Whether a cell shows the colour: a blank shows only its background, so a terminal may
    keep any foreground there (ncurses sends blanks with the default one on some terminals)."""
    if want_ch == " " and got.ch == " " and not got.odd:
        return got.bg == want[1]
    return got.colour() == want


NAMES = ["black", "blue", "green", "cyan", "red", "magenta", "brown", "light gray", "dark gray",
         "light blue", "light green", "light cyan", "light red", "light magenta", "yellow",
         "white"]


def name(colour):
    if colour is None:
        return "(no DOS colour)"
    fg, bg = colour
    def one(n):
        return NAMES[n] if isinstance(n, int) and 0 <= n < 16 else f"colour {n}"
    return f"{one(fg)} on {one(bg)}"


# ---- Texts the screens compute --------------------------------------------------------------

def centre(text, width):
    """Leading and trailing blanks removed, centred; an odd spare column goes to the left."""
    t = text.strip(" ")[:width]
    spare = width - len(t)
    left = spare - spare // 2
    return " " * left + t + " " * (spare - left)


def year(n):
    s = str(n)
    return s.rjust(4) if len(s) <= 4 else "****"


def money(cents):
    """The money picture: $, four digits, '.', two digits; all six digits one whole number."""
    s = str(int(cents)).rjust(6, "0")
    return "********" if len(s) > 6 else f"${s[:4]}.{s[4:]}"


MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September",
          "October", "November", "December"]
DAYS = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"]


def date_line(when):
    """Row 25 at the moment `when` (a datetime), as the date and time line shows it."""
    hour12 = when.hour % 12 or 12
    line = (f"Today's Date: {DAYS[when.weekday()]}, {MONTHS[when.month - 1]} {when.day}, "
            f"{when.year}   Current Time:{hour12:2d}:{when.minute:02d}:{when.second:02d}"
            f"{'pm' if when.hour >= 12 else 'am'}")
    return centre(line, COLS)


DATE_LINE = re.compile(r"Today's Date: (\w+), (\w+) (\d+), (\d{4})   Current Time:([ \d]\d):(\d\d):"
                       r"(\d\d)(am|pm)")


def date_line_problem(screen, slack=10):
    """Why row 25 is not the date and time line of a moment within `slack` seconds of now, or
    None when it is: the text is rebuilt from the time it shows and compared whole, and every
    cell must be light cyan on red."""
    row = screen.line(25)
    m = DATE_LINE.search(row)
    if not m:
        return f"no date and time in {row.strip()!r}"
    now = datetime.datetime.now()
    for delta in range(-slack, slack + 1):
        when = now + datetime.timedelta(seconds=delta)
        if date_line(when) == row:
            break
    else:
        return f"{row.strip()!r} is not the line of a moment near {now:%Y-%m-%d %H:%M:%S}"
    bad = [c for c in range(1, COLS + 1)
           if not same_colour(screen.at(25, c), (LIGHTCYAN, RED), screen.at(25, c).ch)]
    if bad:
        return f"cells not light cyan on red in columns {bad[:10]}"
    return None


# ---- The help file -------------------------------------------------------------------------

def help_topics(path):
    """The help file's topics: name -> (title, lines), as its format defines them ("@NAME Title"
    starts a topic, "#" lines are comments, trailing blank lines carry nothing)."""
    topics = {}
    current = None
    for line in Path(path).read_text(encoding="utf-8").split("\n"):
        line = line.rstrip("\r")
        if len(line) > 1 and line[0] == "@" and line[1].isalnum():
            head, _, title = line[1:].partition(" ")
            current = topics.setdefault(head.upper()[:8], [title, []])
            current[0], current[1] = title, []
            continue
        if current is None or line.startswith("#"):
            continue
        current[1].append(line)
    for t in topics.values():
        while t[1] and not t[1][-1].strip():
            t[1].pop()
    return {k: (v[0], v[1]) for k, v in topics.items()}
