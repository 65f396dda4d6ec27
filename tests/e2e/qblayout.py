# The program's screens as the suite expects them: the fixtures, with the windows placed where
# the placement rule puts them and the values written into the fields the screens' tables name.
# Positions are screen rows and columns (1-based) unless a name says "window".
from qbscreens import (BLACK, BLUE, COLS, CYAN, DARKGRAY, GREEN, LIGHTCYAN, LIGHTGRAY,
                       LIGHTGREEN, RED, ROWS, THROUGH, WHITE, Expected, centre, load, money, year)

# ---- Colours of the tables ----
MENU_BAR = (RED, CYAN)
MENU_HIGHLIGHT = (CYAN, RED)
PULLDOWN = (LIGHTCYAN, RED)
PULLDOWN_HIGHLIGHT = (RED, CYAN)
LIST_ROWS = (WHITE, BLUE)
LIST_BAR = (BLUE, LIGHTGRAY)
SEARCH = (LIGHTCYAN, BLUE)
FORM = (BLACK, GREEN)
FORM_MESSAGE = (DARKGRAY, GREEN)
EDITED = (GREEN, BLACK)
CONFIG = (BLUE, LIGHTGRAY)
CONFIG_BAR = (LIGHTGRAY, BLUE)
FULL = (LIGHTGREEN, RED)
FULL_VALUE = (LIGHTCYAN, RED)
HELP = (BLACK, LIGHTGRAY)

# ---- The main menu and the pull-downs ----
BAR_ITEMS = [(4, "Configuration"), (20, "Access Files"), (36, "Print Files"), (53, "Scanner"),
             (66, "Exit to DOS")]
MEMORY = (18, 42, 7)  # the free-memory figure: machine-dependent, "*******" above 999,999 bytes


def dynamic(e):
    """Masks what differs from machine to machine and moment to moment: the memory figure,
    where the fixture shows it, and row 25, which holds the date and time line once it runs."""
    r, c, w = MEMORY
    if "".join(e.cells[r - 1][c - 1 + i][0] for i in range(w)) == "045,000":
        e.mask(r, c, w)
    return e.allow_date_line()


def main_menu(item=1):
    """The main menu waiting on its bar, the highlight on item 1-5."""
    e = load("main_menu")
    for n, (col, text) in enumerate(BAR_ITEMS, 1):
        e.paint(5, col, len(text), MENU_HIGHLIGHT if n == item else MENU_BAR)
    return dynamic(e)


def pulldown(name):
    """file_menu, prt_menu or scan_menu: the pull-down waiting on its item."""
    return dynamic(load(name))


CONFIG_VALUE_ROWS = (9, 13, 17)  # the three value lines of the configuration menu, column 5


def config_menu(values=("", "", ""), exit_highlighted=False):
    """The configuration menu with its three value lines; "Enter to Exit" highlighted once the
    menu field has been reached."""
    e = load("config_menu")
    for row, v in zip(CONFIG_VALUE_ROWS, values):
        e.text(row, 5, v.ljust(20)[:20])
    e.paint(19, 8, len("Enter to Exit"), PULLDOWN_HIGHLIGHT if exit_highlighted else PULLDOWN)
    return dynamic(e)


def config_table(row=None, bar=False, dr=0):
    """The configuration table as a window: its row (path, scanner path, scanner name) and the
    bar; dr=1 when it was placed by the date and time line (rows 3-24) instead of rows 2-23."""
    w = load("config_table")
    if row is not None:
        for col, v in zip((6, 30, 54), row):
            w.text(11, col, v.ljust(20)[:20])
    if bar:
        w.paint(11, 5, 70, CONFIG_BAR)
    return shift(w, dr, 0)


def config_form(message, values=("", "", ""), editing=None, dr=0, dc=0):
    """The configuration form as a window, placed at rows 3-23, columns 16-64 moved by dr, dc:
    the message line centred, the three entries, `editing` (1-3) the entry being edited."""
    w = load("config_form")
    w.text(5, 25, centre(message, 30))
    for n, (row, v) in enumerate(zip((9, 13, 17), values), 1):
        w.text(row, 30, v.ljust(20)[:20], EDITED if n == editing else FORM)
    return shift(w, dr, dc)


def shift(window, dr, dc):
    if dr == 0 and dc == 0:
        return window
    out = Expected()
    out.cells = [[THROUGH] * COLS for _ in range(ROWS)]
    return out.over(window, dr, dc)


# ---- The card browse ----
LIST_TOP = 8


class Card:
    def __init__(self, last, first="", company="", number="", yr=0, price=0, value=0, image="",
                 notes=""):
        self.last, self.first, self.company, self.number = last, first, company, number
        self.year, self.price, self.value, self.image = yr, price, value, image
        self.notes = notes.ljust(120)[:120]

    def lines(self):
        return [self.notes[i * 30:(i + 1) * 30] for i in range(4)]


def card_table(cards, bar=1, locator=""):
    """The browse showing `cards` (at most six, top to bottom), the bar on row `bar` (1-6, 0 for
    none) and the search name."""
    e = load("card_table")
    for i in range(6):
        row = LIST_TOP + i
        e.text(row, 4, " " * 73, LIST_ROWS)
        if i < len(cards):
            c = cards[i]
            e.text(row, 5, c.first.ljust(15)[:15])
            e.text(row, 21, c.last.ljust(20)[:20])
            e.text(row, 50, c.company.ljust(20)[:20])
            e.text(row, 72, year(c.year))
        if bar == i + 1:
            e.paint(row, 4, 73, LIST_BAR)
    e.text(15, 38, locator.ljust(20))
    return dynamic(e)


# The card form's window as the fixture has it: rows 3-23, columns 17-63; three corner cells
# (window row 21 column 1, row 1 column 47 and row 21 column 47) keep what is under them.
FORM_ROWS = {"last": (6, 20), "first": (7, 15), "company": (8, 20), "number": (9, 8),
             "year": (10, 4), "price": (11, 8), "value": (12, 8), "image": (13, 12)}
FORM_ORDER = ["last", "first", "company", "number", "year", "price", "value", "image", "notes"]


def card_form(message, card=None, editing="last", dr=0):
    """The card form as a window over the browse: the message line, the card's values (blank for
    None), the field being edited (a name of FORM_ORDER, or None at the delete confirmation)."""
    w = load("card_form").cut(3, 17, 21, 47, keep={(23, 17), (3, 63), (23, 63)})
    card = card or Card("")
    w.text(5, 25, centre(message, 30))
    shown = {"last": card.last, "first": card.first, "company": card.company,
             "number": card.number, "year": year(card.year), "price": money(card.price),
             "value": money(card.value), "image": card.image}
    for name, (row, width) in FORM_ROWS.items():
        w.text(row, 30, shown[name].ljust(width)[:width], EDITED if name == editing else FORM)
    for i, line in enumerate(card.lines()):
        w.text(14 + i, 30, line, EDITED if editing == "notes" else FORM)
    return shift(w, dr, 0)


def full_form(card, dr=0):
    """The full display as a window, centred (rows 5-21, columns 4-77) moved by dr rows."""
    w = load("full_form").cut(5, 4, 17, 74, keep={(21, 4), (5, 77)})
    for (row, col, width), v in zip(
            [(9, 7, 15), (9, 23, 20), (9, 48, 20), (9, 70, 4), (11, 15, 8), (11, 51, 12),
             (13, 21, 8), (13, 52, 8)],
            [card.first, card.last, card.company, year(card.year), card.number, card.image,
             money(card.price), money(card.value)]):
        w.text(row, col, v.ljust(width)[:width], FULL_VALUE)
    for i, line in enumerate(card.lines()):
        w.text(14 + i, 26, line, FULL_VALUE)
    return shift(w, dr, 0)


# ---- Help and the stop message ----
HELP_LINES = 17  # window rows 3-19
HELP_WIDTH = 68


def help_window(title, lines, first=0, dr=0):
    """The help window showing a topic from its line `first`: the title centred in the top
    border, the lines cut or padded to 68 characters, and an arrow in the frame's right side
    while more of the topic is above or below. Placed by a field in the middle of the screen
    (rows 3-23), moved by dr rows (1: placed by the date and time line)."""
    w = load("help")
    head = f" Help: {title} "
    w.text(3, 4 + max(2, (71 - len(head)) // 2 + 1), head)
    for i in range(HELP_LINES):
        n = first + i
        w.text(5 + i, 7, (lines[n] if n < len(lines) else "").ljust(HELP_WIDTH)[:HELP_WIDTH])
    if first > 0:
        w.text(5, 75, "▲")
    if len(lines) - first > HELP_LINES:
        w.text(4 + HELP_LINES, 75, "▼")
    return shift(w, dr, 0)


def help_frame(dr=0):
    """The help window with its title and body not compared (a screen without a topic)."""
    w = load("help")
    w.mask(3, 7, 66)
    w.mask(5, 7, HELP_WIDTH, HELP_LINES)
    w.mask(5, 75)  # the arrows while more of the topic is above or below
    w.mask(4 + HELP_LINES, 75)
    return shift(w, dr, 0)


def stop_message(text):
    w = load("stop")
    quoted = "'" + text[:44] + "'"
    w.text(13, 16 + (51 - len(quoted)) // 2, quoted)
    return w


def blank_screen():
    """The whole screen blank in light gray on black, as the start-up leaves it."""
    return Expected()
