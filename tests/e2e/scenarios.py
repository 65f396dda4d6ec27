# The scenarios: a new user's first and second runs, the logo's keys, key rebuild, a damaged
# data file, every way of ending, terminal sizes, terminal types and key dialects.
import os
import shutil
import subprocess
import time

import qblayout as L
from qblayout import Card
from qbscreens import date_line_problem, help_topics, load
from qbsteps import (FIRST_WAIT, at_main_menu, check_ended, expect, graphics_shown, help_shift,
                     pass_logo, pass_picture, prompt_shown, settle, type_card, wait_bells)
from qbsuite import check, scenario
from qbterm import DIALECTS, FALLBACK, SIGNALS, TIMEOUT, Failure, Text, alive

AARON = Card("Aaron", "Hank", "Topps", "250", 1954, 1250, 150000, "AARON.PCX",
             "Rookie year card, slight creas" + "on the upper left corner")
BANKS = Card("Banks", "Ernie", "Bowman", "", 1955)
CLEMENTE = Card("Clemente", "Roberto", "Topps", "", 0, 0, 0, "", "A" * 30 + "B" * 15)
CONFIG = ("C:\\PCX", "C:\\SCAN", "SCANIT.EXE")

def sql(path, query):
    """Rows of a query run by the stock sqlite3 tool, '|'-separated fields."""
    r = subprocess.run(["sqlite3", "-batch", path, query], capture_output=True, text=True,
                       timeout=30)
    if r.returncode != 0:
        raise Failure(f"sqlite3 {path} {query!r}: {r.stderr.strip()}")
    return [line.split("|") for line in r.stdout.splitlines()]


def wait_until(condition, what, timeout=TIMEOUT):
    """Waits until condition() holds; fails after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout} s waiting for {what}")
        time.sleep(0.05)


def topics(ctx):
    return help_topics(os.path.join(ctx.source, "data", "VARNHELP.HLP"))


def check_help(p, ctx, under, topic, close="Esc"):
    """F1 shows the topic's help window over the screen `under`; `close` closes it and the
    screen is as it was."""
    p.send("F1")
    dr = help_shift(p)
    if topic is None:
        expect(p, under.over(L.help_frame(dr)), "F1 on a screen without a help topic")
    else:
        title, lines = topics(ctx)[topic]
        expect(p, under.over(L.help_window(title, lines, dr=dr)), f"the help window of {topic}")
    p.send(close)
    expect(p, under, f"the screen after the help window of {topic} closed")


def make_picture(path):
    """A PCX picture written by netpbm's ppmtopcx: red on the left half, blue on the right."""
    ppm = b"P6 64 48 255\n" + b"".join(b"\xff\x00\x00" if x < 32 else b"\x00\x00\xff"
                                        for y in range(48) for x in range(64))
    with open(path, "wb") as out:
        subprocess.run(["ppmtopcx"], input=ppm, stdout=out, stderr=subprocess.DEVNULL, check=True)


def rgb(n):
    """The colour a cell's colour number stands for: DOS 0-15, or 100 + a 256-colour index."""
    dos = [(0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170), (170, 0, 0), (170, 0, 170),
           (170, 85, 0), (170, 170, 170), (85, 85, 85), (85, 85, 255), (85, 255, 85),
           (85, 255, 255), (255, 85, 85), (255, 85, 255), (255, 255, 85), (255, 255, 255)]
    if n is None:
        return None
    if n < 16:
        return dos[n]
    n -= 100
    if 16 <= n < 232:
        levels = [0, 95, 135, 175, 215, 255]
        n -= 16
        return (levels[n // 36], levels[n // 6 % 6], levels[n % 6])
    if 232 <= n < 256:
        g = 8 + 10 * (n - 232)
        return (g, g, g)
    return dos[n] if n < 16 else None


def picture_problem(pane):
    """None when the pane shows the red-and-blue picture: the cells of the left part of the
    screen mostly red, of the right part mostly blue."""
    def share(cols, test):
        cells = [pane.grid[r][c] for r in range(4, 20) for c in cols]
        hits = sum(1 for cell in cells if any(
            k is not None and test(k) for k in (rgb(cell.bg), rgb(cell.fg) if cell.ch != " "
                                              else None)))
        return hits / len(cells)
    red = share(range(10, 35), lambda k: k[0] > 150 and k[2] < 100)
    blue = share(range(45, 70), lambda k: k[2] > 150 and k[0] < 100)
    if red < 0.8 or blue < 0.8:
        return f"{red:.0%} of the left part red, {blue:.0%} of the right part blue"
    return None


# ---- The listing ----

def listing(cards):
    """The bytes of a listing of `cards` (in key order) on one page, from its description: the
    title, the page heading, a line per card, the end line, the padding and the footer."""
    heads = ("     LAST NAME            FIRST NAME      COMPANY              NUMBER   YEAR    "
             "PRICE    VALUE   SCANNED FILE NAME")
    heading = (b"\x1b\x0f" + b" " * 56 + b"Quellbase Entry Listing" + b"\n\n\r" + heads.encode()
               + b"\r\n\n\r")
    assert len(heading) == 202
    out = b"\r" + heading
    for c in cards:
        line = [" "] * 112

        def put(col, text, width):
            for i, ch in enumerate(text.ljust(width)[:width]):
                line[col - 1 + i] = ch
        put(6, c.last, 20)
        put(27, c.first, 15)
        put(43, c.company, 20)
        put(64, c.number, 8)
        put(73, L.year(c.year), 4)
        put(79, L.money(c.price), 8)
        put(88, L.money(c.value), 8)
        put(101, c.image, 12)
        out += "".join(line).encode() + b"\r\n\r"
    out += b"\r"
    padding = 53 - len(cards)
    footer = b"\n\r" + b" " * 63 + b"PAGE" + b" " + b"1".rjust(3) + b" " * 25 + b"\x12" \
        + b"\r\n\r\f\r"
    assert len(footer) == 104
    return out + b"\r" + b"\n" * padding + footer


# ---- A new user: the first run in an empty directory, then the second ----

@scenario("new-user")
def new_user(ctx):
    scan_dir = ctx.path("SCAN")
    os.makedirs(scan_dir)
    with open(os.path.join(scan_dir, "SCANIT.EXE"), "w") as f:
        f.write("#!/bin/sh\n# a scanner utility: writes on the terminal and in a file\n"
                "printf SCANNING\n"
                "while [ ! -e GO-ON ]; do sleep 0.05; done\n"
                "echo \"scanned by $0 in $(pwd)\" > SCANNED.TXT\n")
    os.chmod(os.path.join(scan_dir, "SCANIT.EXE"), 0o755)

    p = ctx.program()
    pass_logo(p)
    menu = expect(p, L.main_menu(1), "the main menu after the logo")
    # The date and time line replaces the bottom frame after about a second.
    if menu.line(25).startswith("╚═"):
        started = time.monotonic()
        p.wait_screen(lambda s: date_line_problem(s) is None, "the date and time line")
        took = time.monotonic() - started
        # About a second by the program's clock; up to three here, for a loaded machine.
        check(took < 3.0, f"the date and time line came {took:.1f} s after the main menu")
    else:
        ctx.notes.append("the main menu was first seen with the date and time line on it")

    check_help(p, ctx, L.main_menu(1), "MAINHELP")
    bells = p.bells()
    p.send("Esc")  # Esc on the main menu's bar only beeps
    wait_bells(p, bells + 1)
    expect(p, L.main_menu(1), "the main menu after Esc")

    # The pull-downs, each over its word of the bar; Esc goes back to the bar on that word.
    for item, key, name, topic in [(2, "Right", "file_menu", "FILEMENH"),
                                   (3, "Right", "prt_menu", "PRTMENUH"),
                                   (4, "Right", "scan_menu", "SCANMENH")]:
        p.send(key)
        expect(p, L.main_menu(item), f"the bar on item {item}")
        p.send("Enter")
        expect(p, L.pulldown(name), f"the pull-down {name}")
        check_help(p, ctx, L.pulldown(name), topic)
        p.send("Esc")
        expect(p, L.main_menu(item), f"the main menu after Esc in {name}")

    # Configuration: the empty configuration file opens the table and at once the form.
    p.send("Home", "Enter")
    under = L.main_menu(1).over(L.config_menu()).over(L.config_table())
    form = L.config_form("Record will be Added", editing=1, dc=-11)
    expect(p, under.over(form), "the configuration menu, table and form for a first configuration")
    check_help(p, ctx, under.over(form), None)
    p.send(Text("c:\\pcx"), "Enter", Text("c:\\scan"), "Enter")
    expect(p, under.over(L.config_form("Record will be Added", ("C:\\PCX", "C:\\SCAN", ""),
                                       editing=3, dc=-11)),
           "the form with two settings typed, in capitals")
    p.send(Text("scanit.exe"), "Enter")
    table = L.main_menu(1).over(L.config_menu()).over(L.config_table(CONFIG, bar=True))
    expect(p, table, "the table with the new configuration")
    check_help(p, ctx, table, "FIGTABHE")
    # Enter selects: the menu shows the PCX path; its other two lines are not refreshed.
    p.send("Enter")
    chosen = L.main_menu(1).over(L.config_menu((CONFIG[0], "", ""), exit_highlighted=True))
    expect(p, chosen, "the configuration menu after the selection")
    check_help(p, ctx, chosen, "CONFIGHE")
    # Esc on "Enter to Exit" opens the table again, now placed by the date and time line.
    settle(p)
    p.send("Esc")
    again = chosen.over(L.config_table(CONFIG, bar=True, dr=1))
    expect(p, again, "the table opened again from Esc on Enter to Exit")
    p.send("Esc")  # Esc in the table ends the configuration menu too
    expect(p, L.main_menu(1), "the main menu after Esc in the table")

    # Access Files with no cards: the form for a first card at once; Esc returns to the menu.
    p.send("Right", "Enter", "Enter")
    table0 = L.card_table([], bar=0)
    expect(p, table0.over(L.card_form("Record will be Added")), "the form for a first card")
    p.send("Esc")
    expect(p, L.pulldown("file_menu"), "the file menu after the first card was declined")
    p.send("Enter")
    expect(p, table0.over(L.card_form("Record will be Added")), "the form for a first card again")
    p.send(*type_card(AARON)[:-1])  # everything but the last Enter of the notes
    expect(p, table0.over(L.card_form("Record will be Added", AARON, editing="notes")),
           "the form with Aaron typed")
    p.send("Enter")
    expect(p, L.card_table([AARON], bar=1), "the browse with the first card")
    # The second card in a form placed by the date and time line, written with Ctrl-Enter.
    settle(p)
    p.send("Ins")
    one = L.card_table([AARON], bar=0)
    expect(p, one.over(L.card_form("Record will be Added", dr=1)), "the form for a second card")
    p.send(*type_card(BANKS, finish="ctrl"))
    expect(p, L.card_table([AARON, BANKS], bar=2), "the browse with Banks added")
    p.send("Ins", *type_card(CLEMENTE))
    three = [AARON, BANKS, CLEMENTE]
    expect(p, L.card_table(three, bar=3), "the browse with Clemente added")

    # The form and the full display, placed by the bar.
    p.send("Home", "Enter")
    changing = load("card_form")
    changing.text(15, 30, "on the upper left corner ")  # the notes as typed: no leading blank
    changing = L.dynamic(changing)
    expect(p, changing, "the form changing Aaron")
    check_help(p, ctx, changing, "UPDHELP")
    p.send("Esc")
    expect(p, L.card_table(three, bar=1), "the browse after the form was left")
    p.send("Down", "Down", "F2")
    full = L.dynamic(load("full_form"))
    expect(p, full, "the full display of Clemente")
    check_help(p, ctx, full, None)
    p.send("Enter")
    expect(p, L.card_table(three, bar=3), "the browse after the full display")
    p.send("Home", "Down", "Down", "F2")
    expect(p, full, "the full display of Clemente again")
    p.send("Esc")
    expect(p, L.card_table(three, bar=3), "the browse after Esc in the full display")

    # Searching by last name.
    p.send(Text("b"))
    s = expect(p, L.card_table(three, bar=2, locator="b"), "the browse after typing b")
    check(s.cursor_on and s.cursor == (15, 39), f"the cursor is at {s.cursor}, want 15,39")
    p.send("Backspace")
    expect(p, L.card_table(three, bar=2), "the browse after Backspace")

    # Changing Banks: a form placed by the date and time line; the number typed, Ctrl-Enter.
    settle(p)
    p.send("Enter")
    expect(p, L.card_table(three, bar=0).over(L.card_form("Record will be Changed", BANKS, dr=1)),
           "the form changing Banks")
    p.send("Enter", "Enter", "Enter", Text("94"), "CtrlEnter")
    BANKS.number = "94"
    expect(p, L.card_table(three, bar=2), "the browse after Banks was changed")

    # A fourth card, deleted again: the confirmation beeps on other keys.
    zimmer = Card("Zimmer", "Don", "Topps", "", 1958)
    p.send("Ins", *type_card(zimmer, finish="ctrl"))
    expect(p, L.card_table(three + [zimmer], bar=4), "the browse with Zimmer")
    settle(p)
    p.send("Del")
    deleting = L.card_table(three + [zimmer], bar=0).over(
        L.card_form("Press Enter to Delete", zimmer, editing=None, dr=1))
    expect(p, deleting, "the delete confirmation")
    bells = p.bells()
    p.send(Text("x"))
    wait_bells(p, bells + 1)
    expect(p, deleting, "the delete confirmation after a key that beeps")
    p.send("Enter")
    expect(p, L.card_table(three, bar=1), "the browse after the delete")

    # F3 with no picture directory yet (the configuration reaches it at the next start).
    before = expect(p, L.card_table(three, bar=1), "the browse before F3")
    p.send("F3")
    pass_picture(p, lambda pane: not pane.screen().contains("Quellbase File Display"),
                 lambda s: s.contains("Quellbase File Display"), what="F3 without a picture")
    after = expect(p, L.card_table(three, bar=1), "the browse after F3")
    same = [(r, c) for r in range(1, 25) for c in range(1, 81)
            if (before.at(r, c).ch, before.at(r, c).colour()) != (after.at(r, c).ch,
                                                                  after.at(r, c).colour())]
    check(not same, f"the browse after F3 differs from before it at {same[:10]}")
    check_help(p, ctx, L.card_table(three, bar=1), "CARDHELP")
    # In the help window, keys other than its own beep; Ctrl-Esc closes it too.
    p.send("F1")
    p.wait_text("Help: The Card List")
    bells = p.bells()
    p.send("F1")  # (one key at a time: tmux counts bells close together as one)
    wait_bells(p, bells + 1)
    p.send(Text("x"))
    wait_bells(p, bells + 2)
    p.send("CtrlEsc")
    expect(p, L.card_table(three, bar=1), "the browse after Ctrl-Esc closed the help window")

    p.send("Esc")
    expect(p, L.pulldown("file_menu"), "the file menu after Esc in the browse")
    p.send("Esc")
    expect(p, L.main_menu(2), "the main menu after Esc in the file menu")

    # The listing to the default destination; the menu waits on its item again.
    p.send(Text("p"), "Enter")
    expect(p, L.pulldown("prt_menu"), "the print menu")
    p.send("Enter")
    want = listing(three)
    p.wait_file("LISTING.PRN")
    wait_until(lambda: os.path.getsize(ctx.path("LISTING.PRN")) >= len(want),
               f"LISTING.PRN to hold the {len(want)} bytes of the listing")
    expect(p, L.pulldown("prt_menu"), "the print menu after the listing")
    p.send("Esc")

    # The scanner menu with no scanner configured yet: the command "\" fails; the menu is back.
    p.send(Text("s"), "Enter")
    expect(p, L.pulldown("scan_menu"), "the scanner menu")
    p.send("Enter")
    expect(p, L.pulldown("scan_menu"), "the scanner menu after the hand-off")
    p.send("Esc")
    p.send(Text("e"), "Enter")
    check_ended(p)

    got = open(ctx.path("LISTING.PRN"), "rb").read()
    if got != want:
        i = next((i for i in range(min(len(got), len(want))) if got[i] != want[i]),
                 min(len(got), len(want)))
        raise Failure(f"LISTING.PRN differs from the expected listing at byte {i}: got "
                      f"{got[max(0, i - 20):i + 20]!r}, want {want[max(0, i - 20):i + 20]!r} "
                      f"({len(got)} bytes, want {len(want)})")

    rows = sql(ctx.path("CARDS.DAT"), "select RECNO, LASTNAME, FIRSTNAME, COMPANY, NUMBER, YEAR,"
               " PRICE, VALUE, SCANIMAGE, NOTES from CARDS order by RECNO")
    want_rows = [[str(n), c.last, c.first, c.company, c.number, str(c.year), str(c.price),
                  str(c.value), c.image, c.notes.rstrip()] for n, c in enumerate(three, 1)]
    got_rows = [[f.rstrip() for f in r] for r in rows]
    check(got_rows == want_rows, f"CARDS.DAT holds {got_rows}, want {want_rows}")
    figs = sql(ctx.path("FIGURATE.DAT"), "select RECNO, PICTUREPATH, SCANNERPATH, SCANNERNAME "
               "from FIGURATE")
    check([[f.rstrip() for f in r] for r in figs] == [["1", *CONFIG]],
          f"FIGURATE.DAT holds {figs}, want one record, number 1, {CONFIG}")

    # ---- The second run: everything kept ----
    os.makedirs(ctx.path("PCX"))
    make_picture(ctx.path("PCX", "aaron.pcx"))  # found without regard to case
    p = ctx.program()
    pass_logo(p)
    expect(p, L.main_menu(1), "the main menu of the second run")
    p.send("Enter")
    kept = L.main_menu(1).over(L.config_menu(CONFIG)).over(L.config_table(CONFIG, bar=True))
    expect(p, kept, "the configuration as kept")
    # Ctrl-Enter changes it, in a form placed by the date and time line; Ctrl-Esc leaves it.
    settle(p)
    p.send("CtrlEnter")
    unbarred = L.main_menu(1).over(L.config_menu(CONFIG)).over(L.config_table(CONFIG))
    expect(p, unbarred.over(L.config_form("Record will be Changed", CONFIG, editing=1, dr=1)),
           "the form changing the configuration")
    p.send("CtrlEsc")
    expect(p, kept, "the table after Ctrl-Esc in the form")
    # Esc on a changed entry first undoes the change, then goes back: on the first entry that
    # leaves the form without writing.
    p.send("CtrlEnter")
    p.wait_text("Record will be Changed")
    p.send(Text("d:"), "Esc")
    p.wait_screen(lambda s: s.contains("C:\\PCX") and not s.contains("D:"), "the change undone")
    p.send("Esc")
    expect(p, kept, "the table after Esc in the form")
    p.send("Enter")
    expect(p, L.dynamic(load("config_menu")), "the configuration menu with the selection")
    p.send("Enter")
    expect(p, L.main_menu(1), "the main menu after Enter to Exit")

    p.send("Right", "Enter", "Enter")
    browse = L.card_table(three, bar=1)
    expect(p, browse, "the browse of the second run")
    # F3 shows Aaron's picture from the configured directory; two keys return to the browse.
    before = p.screen()
    p.send("F3")
    pass_picture(p, lambda pane: graphics_shown(pane) and picture_problem(pane) is None,
                 lambda s: s.contains("Quellbase File Display"),
                 what="Aaron's picture in block symbols, red on the left and blue on the right")
    after = expect(p, browse, "the browse after Aaron's picture")
    changed = [(r, c) for r in range(1, 25) for c in range(1, 81)
               if (before.at(r, c).ch, before.at(r, c).colour()) != (after.at(r, c).ch,
                                                                     after.at(r, c).colour())]
    check(not changed, f"the browse after Aaron's picture differs from before at {changed[:10]}")
    # Ctrl-Esc in a form, in the full display and in the browse.
    p.send("Enter")
    expect(p, L.card_table(three, bar=0).over(L.card_form("Record will be Changed", AARON)),
           "the form changing Aaron")
    p.send(Text("Zed"), "CtrlEsc")
    expect(p, browse, "the browse after Ctrl-Esc in the form")
    p.send("F2")
    p.wait_text("Quellbase Full Information Display")
    p.send("CtrlEsc")
    expect(p, browse, "the browse after Ctrl-Esc in the full display")
    p.send("CtrlEsc")
    expect(p, L.pulldown("file_menu"), "the file menu after Ctrl-Esc in the browse")
    p.send("CtrlEsc")
    expect(p, L.main_menu(2), "the main menu after Ctrl-Esc in the file menu")

    # The scanner hand-off runs the configured utility on a blank blue screen, its output from
    # the start of the bottom row; the utility writes a file, and the menu comes back.
    p.send(Text("s"), "Enter", "Enter")
    s = p.wait_text("SCANNING")
    blue = [(r, c) for r in range(1, 25) for c in range(1, 81)
            if s.at(r, c).ch != " " or s.at(r, c).bg != L.BLUE]
    check(not blue, f"while the utility runs, rows 1-24 are not blank blue at {blue[:10]}")
    check(s.line(25).startswith("SCANNING") and s.cursor == (25, 9),
          f"the utility's output is not at the start of row 25: {s.line(25)!r}, cursor {s.cursor}")
    open(ctx.path("GO-ON"), "w").close()
    p.wait_file("SCANNED.TXT")
    expect(p, L.pulldown("scan_menu"), "the scanner menu after the utility")
    text = open(ctx.path("SCANNED.TXT")).read()
    check(text.startswith(f"scanned by {scan_dir}/SCANIT.EXE in {ctx.dir}"),
          f"the utility wrote {text!r}")
    p.send("Esc")

    # Delete the configuration: the form for a new one opens at once; the new one is number 1.
    p.send("Home", "Enter")
    p.wait_text("System Configuration")
    p.send("Home", "Del")  # Home redraws the bar: the form is placed by it, rows 3-23
    expect(p, unbarred.over(L.config_form("Press Enter to Delete", CONFIG)),
           "the confirmation to delete the configuration")
    p.send("Enter")
    p.wait_text("Record will be Added")
    p.send(Text("c:\\pcx"), "Enter", Text("c:\\scan"), "Enter", Text("scanit.exe"), "Enter")
    p.wait_screen(lambda s: s.contains("SCANIT.EXE") and not s.contains("Record will be"),
                  "the table with the new configuration")
    p.send("CtrlEsc")  # Ctrl-Esc in the table ends the configuration menu too
    expect(p, L.main_menu(1), "the main menu after Ctrl-Esc in the table")
    p.send("Enter")
    p.wait_text("System Configuration")
    p.send("Enter")  # the menu opened with the buffer the table left blank: only the PCX path
    expect(p, L.main_menu(1).over(L.config_menu((CONFIG[0], "", ""), exit_highlighted=True)),
           "the configuration menu with the new selection")
    p.send("Enter")
    expect(p, L.main_menu(1), "the main menu")
    p.send("CtrlEsc")
    check_ended(p)
    figs = sql(ctx.path("FIGURATE.DAT"), "select RECNO, PICTUREPATH, SCANNERPATH, SCANNERNAME "
               "from FIGURATE")
    check([[f.rstrip() for f in r] for r in figs] == [["1", *CONFIG]],
          f"FIGURATE.DAT holds {figs}, want one record, number 1, {CONFIG}")
    rows = sql(ctx.path("CARDS.DAT"), "select count(*) from CARDS")
    check(rows == [["3"]], f"CARDS.DAT holds {rows} cards, want 3")


# ---- The logo's keys ----

@scenario("logo-keys")
def logo_keys(ctx):
    # Enter while the logo shows and Enter at its prompt: both are dropped, and the main menu
    # waits on its bar with nothing opened (Right moves the bar, where it would move between
    # pull-downs had one opened).
    p = ctx.program()
    pass_picture(p, graphics_shown, at_main_menu, key="Enter", what="the logo")
    expect(p, L.main_menu(1), "the main menu after Enter twice during the logo")
    p.send("Right")
    expect(p, L.main_menu(2), "the main menu after Right: no pull-down had opened")
    check(p.bells() == 0, f"the bell rang {p.bells()} times")
    p.send("CtrlEsc")
    check_ended(p)
    # Keys typed before the logo are dropped: three Enters sent at once at the start. The logo
    # ends its first wait by itself and waits on its prompt.
    p = ctx.program()
    p.send("Enter", "Enter", "Enter")
    p.wait(graphics_shown, TIMEOUT, "the logo after keys typed ahead")
    started = time.monotonic()
    pane = p.wait(lambda pane: prompt_shown(pane) or at_main_menu(pane.screen()), TIMEOUT,
                  "the logo's prompt after its first wait")
    check(graphics_shown(pane), "keys typed before the logo ended it")
    took = time.monotonic() - started
    # The first wait is two seconds by the program's clock: here a little less (the logo was
    # seen after it began) or more (the prompt is seen after it is drawn), on a loaded machine.
    check(FIRST_WAIT / 2 < took < FIRST_WAIT * 2,
          f"the prompt came {took:.1f} s after the logo, want about {FIRST_WAIT} s")
    # In block symbols the prompt is written over the picture as text, so that it can be read.
    check("--Press Any Key To Continue--" in pane.text(),
          "the logo's prompt is not readable on the terminal:\n" + pane.text())
    p.send("Home")
    expect(p, L.main_menu(1), "the main menu after one key at the prompt")
    p.send("CtrlEsc")
    check_ended(p)
    # A logo dismissed with Esc: the main menu beeps once when it first shows.
    p = ctx.program()
    bells = p.bells()
    pass_picture(p, graphics_shown, at_main_menu, key="Esc", what="the logo")
    expect(p, L.main_menu(1), "the main menu after Esc on the logo")
    wait_bells(p, bells + 1)
    p.send("CtrlEsc")
    check_ended(p)


# ---- Key files rebuilt, and a damaged card file ----

def add_cards(p, cards):
    """From the main menu, with an empty card file: the cards typed into the browse (the first
    into the form that opens at once), each written with Ctrl-Enter; back at the main menu."""
    p.send("Right", "Enter", "Enter")
    p.wait_text("Record will be Added")
    for i, c in enumerate(cards):
        p.send(*([] if i == 0 else ["Ins"]), *type_card(c, finish="ctrl"))
        p.wait_screen(lambda s, c=c: any(c.last in s.line(r, 21, 20) for r in range(8, 14))
                      and not s.contains("Record will be"), f"{c.last} in the browse")
    p.send("CtrlEsc", "CtrlEsc")
    expect(p, L.main_menu(2), "the main menu after the cards were added")


@scenario("rebuild-keys")
def rebuild_keys(ctx):
    p = ctx.program()
    pass_logo(p)
    add_cards(p, [BANKS, AARON])
    p.send("CtrlEsc")
    check_ended(p)
    sql(ctx.path("CARDS.DAT"), 'drop index "CARDS_NAME_KEY"')
    sql(ctx.path("FIGURATE.DAT"), 'drop index "FIGURATE_PICTUREKEY"')
    p = ctx.program(record=True)
    pass_logo(p)
    stream = open(p.stream, "rb").read()
    cards = stream.find(b"REBUILDING KEY FILES FOR CARDS")
    figurate = stream.find(b"REBUILDING KEY FILES FOR FIGURATE")
    check(0 <= cards < figurate, "the output did not show REBUILDING KEY FILES FOR CARDS, then "
          f"... FOR FIGURATE (found at {cards}, {figurate})")
    p.send("Right", "Enter", "Enter")
    expect(p, L.card_table([AARON, BANKS], bar=1), "the browse after the keys were rebuilt")
    p.send("CtrlEsc", "CtrlEsc", "CtrlEsc")
    check_ended(p)
    for path, index in (("CARDS.DAT", "CARDS_NAME_KEY"), ("FIGURATE.DAT", "FIGURATE_PICTUREKEY")):
        rows = sql(ctx.path(path), "select name from sqlite_master where type = 'index' and "
                   f"name = '{index}'")
        check(rows == [[index]], f"{path} has no index {index} after the rebuild")


@scenario("damaged-file")
def damaged_file(ctx):
    # Not a data file at all.
    garbage = bytes((i * 37 + 11) % 256 for i in range(8192))
    with open(ctx.path("CARDS.DAT"), "wb") as f:
        f.write(garbage)
    p = ctx.program()
    stop = L.blank_screen().over(L.stop_message("CARDS: NOT A QUELLBASE DATA FILE"))
    expect(p, stop, "the stop message for a card file that is not a data file")
    bells = p.bells()
    p.send("F1")  # the stop message knows only Esc and Enter
    wait_bells(p, bells + 1)
    p.send("Enter")  # continuing shows the same message again
    p.send("F1")  # which beeps at F1 again: the Enter has been taken
    wait_bells(p, bells + 2)
    expect(p, stop, "the stop message after Enter")
    p.send("Esc")
    check_ended(p, 3)  # ended at the stop message: not a normal end
    check(open(ctx.path("CARDS.DAT"), "rb").read() == garbage, "CARDS.DAT was changed")
    check(not os.path.exists(ctx.path("FIGURATE.DAT")),
          "FIGURATE.DAT was created although the program stopped at CARDS")
    # A data file of the program whose pages were overwritten.
    os.remove(ctx.path("CARDS.DAT"))
    p = ctx.program()
    pass_logo(p)
    add_cards(p, [AARON, BANKS, CLEMENTE])
    p.send("CtrlEsc")
    check_ended(p)
    with open(ctx.path("CARDS.DAT"), "r+b") as f:
        size = f.seek(0, 2)
        f.seek(100)
        f.write(b"\xa5" * (size - 100))
    p = ctx.program()
    p.wait_text("Program Stop")
    expect(p, L.blank_screen().over(L.stop_message("CARDS: DATA FILE IS DAMAGED")),
           "the stop message for a damaged data file")
    p.send("Esc")
    check_ended(p, 3)


# ---- Every way the program ends gives the terminal back ----

def configure(p, values):
    """From the main menu with an empty configuration file: the first configuration typed and
    selected; back at the main menu."""
    p.send("Home", "Enter")
    p.wait_text("Record will be Added")
    for v in values:
        p.send(*([Text(v)] if v else []), "Enter")
    p.wait_screen(lambda s: not s.contains("Record will be"), "the configuration table")
    p.send("Enter", "Enter")
    expect(p, L.main_menu(1), "the main menu after the configuration")


@scenario("endings")
def endings(ctx):
    # Exit to DOS; the extended key modes asked for at the start are given back.
    p = ctx.program(record=True)
    pass_logo(p)
    p.send(Text("e"), "Enter")
    check_ended(p)
    out = open(p.stream, "rb").read()
    on, off = out.find(b"\x1b[>4;2m"), out.rfind(b"\x1b[>4m")
    check(0 <= on < off and out.rfind(b"\x1b[<u") > on,
          "the extended keys asked for at the start (modifyOtherKeys, kitty) were not given back")
    # Ctrl-Esc as Esc Esc, three screens deep: it leaves one screen at a time; on the main menu
    # it ends the program.
    p = ctx.program()
    pass_logo(p)
    p.send("Right", "Enter", "Enter")
    p.wait_text("Record will be Added")
    p.send(FALLBACK["EscEsc"])
    expect(p, L.pulldown("file_menu"), "the file menu after Ctrl-Esc in the form")
    p.send(FALLBACK["EscEsc"])
    expect(p, L.main_menu(2), "the main menu after Ctrl-Esc in the file menu")
    p.send(FALLBACK["EscEsc"])
    check_ended(p)
    # Signals: SIGTERM with the help window open, SIGHUP during the logo, SIGINT in a form.
    for sig, rc, where in [("SIGTERM", 143, "help"), ("SIGHUP", 129, "logo"),
                           ("SIGINT", 130, "form")]:
        p = ctx.program()
        if where == "logo":
            p.wait(graphics_shown, TIMEOUT, "the logo")
        else:
            pass_logo(p)
            p.send(*(["F1"] if where == "help" else ["Right", "Enter", "Enter"]))
            p.wait_text("Help: The Main Menu" if where == "help" else "Record will be Added")
        p.kill(SIGNALS[sig])
        check_ended(p, rc)
    # A crash of the program itself (a sanitizer build reports it in its own way instead).
    if b"__asan_init" in open(ctx.binary, "rb").read():
        ctx.notes.append("a sanitizer build: the crash of the program itself is not tried")
    else:
        p = ctx.program()
        pass_logo(p)
        p.kill(SIGNALS["SIGSEGV"])
        check_ended(p, 139)
    # The scanner utility crashes after changing the terminal's modes and hiding the cursor:
    # the menu comes back as it was, and the end gives the terminal back as it was at the start.
    # Then a full-screen utility that uses the alternate screen itself, as curses programs do.
    with open(ctx.path("UTILITY.SH"), "w") as f:
        f.write("#!/bin/sh\n"
                "if [ \"$(cat MODE)\" = crash ]; then\n"
                "  stty raw -echo -icanon; printf '\\033[?25l'; echo crashing > RAN.crash\n"
                "  kill -SEGV $$\n"
                "fi\n"
                "printf '\\033[?1049h\\033[2J\\033[HA full-screen utility'; sleep 0.2\n"
                "printf '\\033[?1049l'; echo done > RAN.fullscreen\n")
    os.chmod(ctx.path("UTILITY.SH"), 0o755)
    p = ctx.program()
    pass_logo(p)
    configure(p, ["", "c:", "utility.sh"])
    p.send("CtrlEsc")
    check_ended(p)
    for mode in ("crash", "fullscreen"):
        with open(ctx.path("MODE"), "w") as f:
            f.write(mode + "\n")
        p = ctx.program()
        pass_logo(p)
        p.send(Text("s"), "Enter")
        expect(p, L.pulldown("scan_menu"), "the scanner menu")
        p.send("Enter")
        p.wait_file(f"RAN.{mode}")
        expect(p, L.pulldown("scan_menu"), f"the scanner menu after the {mode} utility")
        p.send("Esc", Text("e"), "Enter")
        check_ended(p)
    # A real hang-up: the terminal goes away; the program must not stay behind.
    p = ctx.program()
    pass_logo(p)
    pid = p.program_pid()
    p.tmux("kill-session", "-t", p.session)
    wait_until(lambda: not alive(pid), "the program to end after its terminal went away")


# ---- Terminal sizes ----

def notice_shown(width, height):
    def shown(pane):
        words = " ".join(pane.text().split())
        return (f"at least 80 columns by 25 rows; this one is {width}x{height}" in words
                and not (PROGRAM_GLYPHS_SET & set(pane.text())))
    return shown


PROGRAM_GLYPHS_SET = set("═║╔╗╚╝╠╣╓╖╙╜│")


def outside_blank(pane):
    """The cells around the centred 80x25 screen are blank."""
    dr, dc = pane.offset()
    for r, row in enumerate(pane.grid):
        for c, cell in enumerate(row):
            inside = dr <= r < dr + 25 and dc <= c < dc + 80
            if not inside and cell.ch != " ":
                return False
    return True


@scenario("sizes")
def sizes(ctx):
    p = ctx.program(size=(80, 24))
    p.wait(notice_shown(80, 24), TIMEOUT, "the size notice at 80x24")
    # The logo's first wait would end by now (by the program's clock): the notice must stay.
    time.sleep(FIRST_WAIT + 0.5)
    check(notice_shown(80, 24)(p.pane()),
          "the logo's time after the start the 80x24 terminal does not show the size notice:\n"
          + p.pane().text())
    p.resize(80, 25)
    pass_logo(p)
    expect(p, L.main_menu(1), "the main menu once the terminal is 80x25")
    # Larger: the screen centred, nothing around it.
    p.resize(100, 30)
    expect(p, L.main_menu(1), "the main menu centred in 100x30")
    check(p.pane().offset() == (2, 10) and outside_blank(p.pane()),
          "the screen is not centred in 100x30 with blank cells around it")
    # A resize while a pop-up window is open redraws everything exactly.
    p.send("F1")
    title, lines = topics(ctx)["MAINHELP"]
    helped = L.main_menu(1).over(L.help_window(title, lines, dr=help_shift(p)))
    expect(p, helped, "the help window in 100x30")
    p.resize(121, 41)
    expect(p, helped, "the help window after a resize to 121x41")
    check(p.pane().offset() == (8, 20) and outside_blank(p.pane()),
          "the screen is not centred in 121x41")
    # Too small: the notice; keys typed meanwhile are dropped; then the same screen again.
    p.resize(79, 25)
    p.wait(notice_shown(79, 25), TIMEOUT, "the size notice at 79x25")
    p.send("Esc")
    p.wait_keys_read()  # read while the notice shows
    p.resize(80, 25)
    expect(p, helped, "the help window again at 80x25 (the Esc typed meanwhile dropped)")
    p.send("Esc")
    expect(p, L.main_menu(1), "the main menu after the help window")
    p.send("Right", "Enter", "Enter")
    form = L.card_table([], bar=0).over(L.card_form("Record will be Added"))
    expect(p, form, "the form for a first card")
    p.resize(90, 27)
    expect(p, form, "the form for a first card after a resize to 90x27")
    p.resize(80, 25)
    expect(p, form, "the form for a first card after a resize back to 80x25")
    p.send("CtrlEsc", "CtrlEsc", "CtrlEsc")
    check_ended(p)


# ---- Terminal types, with and without extended keys ----

def terminal_walk(ctx, term, extended_keys):
    """A walk over the main screens with the forms of the keys every terminal can send (or, with
    tmux's extended keys on, tmux's own Ctrl-Enter and Ctrl-Esc), every screen compared."""
    where = ctx.path(f"extended-keys-{'on' if extended_keys else 'off'}")
    os.makedirs(where)
    p = ctx.program(term=term, extended_keys=extended_keys, directory=where)
    pass_logo(p)
    expect(p, L.main_menu(1), f"the main menu ({term})")
    p.send(FALLBACK["F1"])
    title, lines = topics(ctx)["MAINHELP"]
    expect(p, L.main_menu(1).over(L.help_window(title, lines, dr=help_shift(p))),
           f"the main menu's help ({term})")
    p.send("Esc")
    p.send("Right", "Enter")
    expect(p, L.pulldown("file_menu"), f"the file menu ({term})")
    p.send("Enter")
    expect(p, L.card_table([], bar=0).over(L.card_form("Record will be Added")),
           f"the form for a first card ({term})")
    mays = Card("Mays", "Willie", "Bowman", "261", 1951, 1250, 150000)
    keys = type_card(mays, finish="ctrl")
    if extended_keys:
        p.send(*keys[:-1])
        p.send_names("C-Enter")
    else:
        p.send(*keys[:-1], FALLBACK["CtrlEnter"])
    expect(p, L.card_table([mays], bar=1), f"the browse with one card ({term})")
    # Home redraws the bar on the first list row: the full display is placed below it.
    p.send("Home", FALLBACK["F2"])
    expect(p, L.card_table([mays], bar=0).over(L.full_form(mays, dr=4)),
           f"the full display below the bar ({term})")
    p.send("Enter")
    expect(p, L.card_table([mays], bar=1), f"the browse after the full display ({term})")
    if extended_keys:
        p.send_names("C-Escape")
    else:
        p.send(FALLBACK["CtrlEsc"])
    expect(p, L.pulldown("file_menu"), f"the file menu after Ctrl-Esc ({term})")
    p.send(FALLBACK["EscEsc"])
    expect(p, L.main_menu(2), f"the main menu after Ctrl-Esc ({term})")
    p.send(Text("e"), "Enter")
    # The Linux console's description has no alternate screen to give the shell's screen back.
    check_ended(p, alternate=term != "linux")


for _term in ("tmux-256color", "screen-256color", "xterm-256color", "linux"):
    def _walk(ctx, term=_term):
        for extended_keys in (False, True):
            terminal_walk(ctx, term, extended_keys)
    scenario(f"terminal-{_term}")(_walk)


# ---- Every key the program uses, in each terminal dialect ----

TEN = [Card(n, "Al", "Old Judge Co" if n == "Adams" else "Topps", "", 1950 + i)
       for i, n in enumerate(["Adams", "Baker", "Clark", "Davis", "Evans", "Fox", "Gray",
                              "Hill", "Irvin", "Jones"])]


def bar_on(screen):
    """The last name on the browse's bar, or None."""
    row = screen.bar_row(8, 13, 4, L.LIST_BAR)
    return screen.line(row, 21, 20).strip() if row else None


def top_name(screen):
    return screen.line(8, 21, 20).strip()


def field_at(screen, label):
    """(row, column) of the entry after a form's label, and its text."""
    for r in range(1, 26):
        i = screen.line(r).find(label)
        if i >= 0:
            return r, i + 1 + len(label)
    raise Failure(f"no {label!r} on the screen")


def probe_keys(ctx, dialect_name):
    d = DIALECTS[dialect_name]
    where = ctx.path(dialect_name)
    shutil.copytree(ctx.path("cards"), where)
    p = ctx.program(directory=where)
    pass_logo(p)

    def key(*keys):
        p.send(*keys, dialect=d)

    def until(what, pred, timeout=TIMEOUT):
        return p.wait_screen(pred, f"{what} [{dialect_name}]", timeout)

    key("Right", "Enter", "Enter")
    until("the browse", lambda s: bar_on(s) == "Adams")
    # The bar: keys that move it inside the page.
    for k, name in [("Down", "Baker"), ("Up", "Adams"), ("Tab", "Baker"), ("ShiftTab", "Adams"),
                    ("Right", "Baker"), ("Left", "Adams"), ("End", "Fox"), ("Home", "Adams")]:
        key(k)
        until(f"{k}: the bar on {name}", lambda s, name=name: bar_on(s) == name)
    # The keys that page.
    for k, top, name in [("PgDn", "Evans", "Evans"), ("PgUp", "Adams", "Adams"),
                         ("CtrlPgDn", "Evans", "Jones"), ("CtrlPgUp", "Adams", "Adams")]:
        key(k)
        until(f"{k}: {top} on top, the bar on {name}",
              lambda s, top=top, name=name: top_name(s) == top and bar_on(s) == name)
    # A search name typed and taken back.
    key(Text("g"))
    until("the search name g", lambda s: s.line(15, 38, 1) == "g" and bar_on(s) == "Gray")
    key("Backspace")
    until("Backspace: the search name gone", lambda s: s.line(15, 38, 5) == "     ")
    key("CtrlPgUp")
    until("the first page", lambda s: bar_on(s) == "Adams")
    # Enter opens the form: the keys of an entry field, on COMPANY.
    key("Enter")
    s = until("Enter: the form", lambda s: s.contains("Record will be Changed"))
    row, col = field_at(s, "COMPANY  :")
    key("Enter", "Enter")
    until("COMPANY being edited", lambda s: s.cursor == (row, col))

    def entry(what, text, at, *keys):
        key(*keys)
        until(f"{what}: {text!r} with the cursor at {at}",
              lambda s: s.line(row, col, 20) == text.ljust(20) and s.cursor == (row, col + at))

    entry("Right", "Old Judge Co", 1, "Right")
    entry("Left", "Old Judge Co", 0, "Left")
    entry("End", "Old Judge Co", 12, "End")
    entry("Home", "Old Judge Co", 0, "Home")
    entry("Ctrl-Right", "Old Judge Co", 4, "CtrlRight")
    entry("Ctrl-Right", "Old Judge Co", 10, "CtrlRight")
    entry("Ctrl-Left", "Old Judge Co", 4, "CtrlLeft")
    entry("Del", "Old udge Co", 4, "Del")
    entry("Ins and a letter", "Old Judge Co", 5, "Ins", Text("J"))
    entry("Ins again and a letter", "Old Kudge Co", 5, "Ins", "Left", Text("K"))
    entry("Backspace", "Old udge Co", 4, "Backspace")
    entry("Ctrl-End", "Old", 3, "Left", "CtrlEnd")
    entry("Ctrl-Home", "", 0, "CtrlHome")
    entry("Esc undoes", "Old Judge Co", 0, "Esc")
    key("Esc")
    until("Esc goes back to FIRSTNAME", lambda s: s.cursor == (row - 1, col))
    key("Esc")
    key("Esc")
    until("Esc leaves the form", lambda s: bar_on(s) == "Adams")
    # The keys that open the other screens, and the ones that leave them.
    key("CtrlEnter")
    until("Ctrl-Enter: the form", lambda s: s.contains("Record will be Changed"))
    key("CtrlEsc")
    until("Ctrl-Esc leaves the form", lambda s: bar_on(s) == "Adams")
    key("Ins")
    until("Ins: the form to add", lambda s: s.contains("Record will be Added"))
    key("Esc")
    until("Esc leaves it", lambda s: bar_on(s) == "Adams")
    key("Del")
    until("Del: the confirmation", lambda s: s.contains("Press Enter to Delete"))
    key("Esc")
    until("Esc keeps the card", lambda s: bar_on(s) == "Adams")
    key("F2")
    until("F2: the full display", lambda s: s.contains("Quellbase Full Information Display"))
    key("Enter")
    until("Enter leaves it", lambda s: bar_on(s) == "Adams" and not s.contains("Information"))
    key("F3")
    pass_picture(p, lambda pane: not pane.screen().contains("Quellbase File Display"),
                 lambda s: bar_on(s) == "Adams", what=f"F3: the picture display [{dialect_name}]")
    key("F1")
    until("F1: the help window", lambda s: s.contains("Help: The Card List"))
    top = 5 + help_shift(p)  # the topic's first line on the screen
    first = p.screen().line(top, 7, 68)
    key("Down")
    until("Down scrolls the help", lambda s: s.line(top, 7, 68) != first)
    key("Up")
    until("Up scrolls it back", lambda s: s.line(top, 7, 68) == first)
    key("Esc")
    until("Esc closes the help", lambda s: not s.contains("Help:") and bar_on(s) == "Adams")
    key("Esc")
    until("Esc leaves the browse", lambda s: s.contains("Display File Listing"))
    key("Enter")
    until("the browse again", lambda s: bar_on(s) == "Adams")
    key("CtrlEsc")
    until("Ctrl-Esc leaves the browse", lambda s: s.contains("Display File Listing")
          and not s.contains("Search Name"))
    key("Esc")
    until("Esc leaves the file menu", lambda s: at_main_menu(s) and not s.contains("Display"))
    key("CtrlEsc")
    check_ended(p)


@scenario("key-dialects")
def key_dialects(ctx):
    os.makedirs(ctx.path("cards"))
    p = ctx.program(directory=ctx.path("cards"))
    pass_logo(p)
    add_cards(p, TEN[:1])
    p.send("Enter", "Enter")
    for c in TEN[1:]:
        p.send("Ins", *type_card(c, finish="ctrl"))
        p.wait_screen(lambda s, c=c: bar_on(s) == c.last, f"{c.last} added")
    p.send("CtrlEsc", "CtrlEsc", "CtrlEsc")
    check_ended(p)
    for name in DIALECTS:
        probe_keys(ctx, name)


# ---- The expected screens themselves ----

@scenario("fixtures")
def fixtures(ctx):
    """Every fixture file keeps the format (the unit tests read the same files), and the
    expected screens the suite builds from them stay inside the 25x80 screen."""
    from qbscreens import FIXTURES
    names = sorted(f[:-len(".screen")] for f in os.listdir(FIXTURES) if f.endswith(".screen"))
    check(len(names) >= 12, f"only {len(names)} fixture files")
    for n in names:
        load(n)
    title, lines = topics(ctx)["CARDHELP"]
    for e in (L.main_menu(5), L.config_menu(CONFIG, True), L.config_table(CONFIG, True, dr=1),
              L.config_form("Press Enter to Delete", CONFIG, dc=-11),
              L.card_table([AARON, BANKS, CLEMENTE], bar=3, locator="x" * 20),
              L.card_form("Record will be Added", AARON, "notes", dr=1),
              L.full_form(CLEMENTE, dr=4), L.help_window(title, lines), L.stop_message("x" * 60)):
        check(len(e.cells) == 25 and all(len(r) == 80 for r in e.cells), "a screen is not 25x80")
    # The help file's lines fit the help window.
    long = [f"{name}: {t!r}" for name, (_, lines) in sorted(topics(ctx).items()) for t in lines
            if len(t) > L.HELP_WIDTH]
    check(not long, f"{len(long)} line(s) wider than 68: {long}")
