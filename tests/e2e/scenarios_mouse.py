# Scenarios of the mouse: clicks and the wheel sent as the SGR reports a terminal sends, on every
# kind of screen (the menu bar, the pull-downs, the card browse, the forms, the full display, the
# configuration table and menu), in a larger terminal too; mouse reporting on while the program
# runs, off at its end, while the scanner utility runs, from the stop and crash handlers;
# QUELLBASE_MOUSE=off. The listing is printed by clicks in its text and PDF forms.
import os
import signal
import subprocess

import qblayout as L
from qblayout import Card
from qbsteps import check_ended, expect, pass_logo
from qbsuite import check, scenario
from qbterm import TIMEOUT, Failure, Text

CARDS = [Card("Aaron", "Hank", "Topps", "250", 1954), Card("Banks", "Ernie", "Bowman", "", 1955),
         Card("Clemente", "Roberto", "Topps", "", 1960), Card("Dean", "Dizzy", "Goudey", "", 1934),
         Card("Evers", "Johnny", "Cracker Jack", "", 1914),
         Card("Foxx", "Jimmie", "Goudey", "", 1933), Card("Gehrig", "Lou", "Goudey", "", 1933),
         Card("Hornsby", "Rogers", "Goudey", "", 1933)]


MOUSE_ON = b"\x1b[?1000h\x1b[?1002h\x1b[?1006h"
MOUSE_OFF = b"\x1b[?1006l\x1b[?1002l\x1b[?1000l"


def click(row, col, offset=(0, 0)):
    """A press and release of the left button on a cell of the program's screen, as SGR
    reports: column first, then row, counted in the terminal; the screen stands at `offset` in
    it (0, 0 in an 80x25 pane)."""
    y, x = row + offset[0], col + offset[1]
    return b"\x1b[<0;%d;%dM\x1b[<0;%d;%dm" % (x, y, x, y)


def wheel(up, row=12, col=40):
    """A turn of the wheel away from the user (up) or towards them."""
    return b"\x1b[<%d;%d;%dM" % (64 if up else 65, col, row)


def mouse_modes(p):
    """The pane's mouse modes as tmux keeps them: (any mouse reporting, SGR form)."""
    out = p.tmux("display", "-p", "-t", p.target, "#{mouse_any_flag} #{mouse_sgr_flag}").split()
    return tuple(x == "1" for x in out)


def wait_modes(p, want, what):
    p.wait(lambda pane: mouse_modes(p) == want, TIMEOUT, f"the mouse modes {want} {what}")


def locate(screen, text, rows=range(1, 26)):
    """Where `text` stands on the screen: (row, column) of its first character."""
    for r in rows:
        c = screen.line(r).find(text)
        if c >= 0:
            return r, c + 1
    raise Failure(f"{text!r} is not on the screen")


def import_cards(ctx):
    with open(ctx.path("cards.csv"), "w", encoding="utf-8", newline="") as f:
        f.write("LASTNAME,FIRSTNAME,COMPANY,NUMBER,YEAR,PRICE,VALUE,SCANIMAGE,NOTES\r\n")
        for c in CARDS:
            f.write(f"{c.last},{c.first},{c.company},{c.number},{c.year},0.00,0.00,,\r\n")
    r = subprocess.run([ctx.binary, "import", "cards.csv"], cwd=ctx.dir, capture_output=True,
                       text=True, timeout=60)
    check(r.returncode == 0, f"the import failed: {r.stderr.strip()}")


def wait_written(p, name, whole):
    """Waits until the file holds what `whole(bytes)` accepts; returns its path."""
    path = p.wait_file(name)
    p.wait(lambda pane: whole(open(path, "rb").read()), TIMEOUT, f"{name} to be written whole")
    return path


def help_then_esc(p, what):
    p.wait_text(" Help: ")
    p.send("Esc")
    p.wait_screen(lambda s: not s.contains(" Help: "), f"the help window of {what} to close")


@scenario("mouse")
def mouse(ctx):
    import_cards(ctx)
    # A command interpreter that stands in for the scanner utility until it is told to end.
    with open(ctx.path("SHELL.SH"), "w") as f:
        f.write("#!/bin/sh\nprintf SCANNING\nwhile [ ! -e GO-ON ]; do sleep 0.05; done\n")
    os.chmod(ctx.path("SHELL.SH"), 0o755)
    p = ctx.program(args=["--printer-format", "text"], env={"COMSPEC": ctx.path("SHELL.SH")},
                    record=True)
    pass_logo(p)
    expect(p, L.main_menu(1), "the main menu")
    check(mouse_modes(p) == (True, True),
          f"mouse reporting is not on in the SGR form: {mouse_modes(p)}")

    # The menu bar: a click on an item opens its pull-down; a click outside the pull-down does
    # nothing (the next click shows that nothing happened in between).
    p.send_bytes(click(5, 25))
    expect(p, L.pulldown("file_menu"), "the file menu after a click on Access Files")
    p.send_bytes(click(5, 60) + click(15, 10) + click(11, 22))  # outside twice, then <F1> Help
    help_then_esc(p, "the file menu")
    expect(p, L.pulldown("file_menu"), "the file menu after the help window")
    p.send_bytes(click(8, 30))  # "Display File Listing"
    six = CARDS[:6]
    expect(p, L.card_table(six, bar=1), "the browse after a click on Display File Listing")

    # The browse: a click moves the bar, the wheel moves it as Up and Down, a click on the bar's
    # row acts as Enter.
    p.send_bytes(click(10, 30))
    expect(p, L.card_table(six, bar=3), "the bar on row 3 after a click there")
    p.send_bytes(wheel(True) + wheel(False) + wheel(False))
    expect(p, L.card_table(six, bar=4), "the bar on row 4 after the wheel up, down, down")
    p.send_bytes(click(14, 30) + click(15, 40) + click(2, 5))  # off the rows: nothing
    p.send_bytes(click(11, 60))
    form = p.wait_text("Record will be Changed")
    check(form.contains("Dean"), "the form opened by a click on Dean's row shows no Dean")

    # The form: clicks on its fields do nothing, "<F1> Help" and "<ESC> Exits" act as the keys.
    r, c = locate(form, "LASTNAME :", range(1, 24))
    p.send_bytes(click(r + 1, c + 12) + click(r, c + 14))  # FIRSTNAME's field, LASTNAME's own
    p.send(Text("X"))  # typed where the cursor stood: the first letter of LASTNAME
    p.wait_text("Xean")
    r, c = locate(p.screen(), "<F1> Help", range(1, 24))
    p.send_bytes(click(r, c + 3))
    help_then_esc(p, "the card form")
    r, c = locate(p.screen(), "<ESC> Exits", range(1, 24))
    p.send_bytes(click(r, c + 10))  # the first Esc undoes the typing
    p.wait_screen(lambda s: not s.contains("Xean"), "the typing undone")
    p.send_bytes(click(r, c))  # the second leaves the form, writing nothing
    expect(p, L.card_table(six, bar=4), "the browse after <ESC> Exits in the form")

    # A double click on another row: the first click moves the bar, the second opens the form.
    p.send_bytes(click(9, 40) + click(9, 40))
    p.wait_screen(lambda s: s.contains("Record will be Changed") and s.contains("Banks"),
                  "the form of Banks after a double click on its row")
    p.send("Esc")
    expect(p, L.card_table(six, bar=2), "the browse after the form of Banks")
    # The full display: "Enter  to  Exit" acts as Enter.
    p.send("F2")
    full = p.wait_text("Enter  to  Exit")
    r, c = locate(full, "Enter  to  Exit")
    p.send_bytes(click(r - 2, c) + click(r, c + 7))  # on the display's values: nothing
    # The browse comes back with the card on its top row.
    expect(p, L.card_table(CARDS[1:7], bar=1), "the browse after a click on Enter  to  Exit")
    # The browse's command line names its keys too: "<ESC> Exits".
    p.send_bytes(click(24, 55))
    expect(p, L.pulldown("file_menu"), "the file menu after <ESC> Exits in the browse")
    p.send_bytes(click(11, 40))  # the file menu's "<ESC> Exits"
    expect(p, L.main_menu(2), "the main menu after <ESC> Exits in the file menu")

    # The configuration: its table opens with the form for a first one; a click on the table's
    # row selects; a click on "Enter to Exit" chooses it.
    p.send_bytes(click(5, 8))
    p.wait_text("Record will be Added")
    p.send(Text("c:\\pcx"), "Enter", "Enter", "Enter")
    table = L.main_menu(1).over(L.config_menu()).over(
        L.config_table(("C:\\PCX", "", ""), bar=True))
    expect(p, table, "the configuration table with the new configuration")
    p.send_bytes(click(11, 40))
    chosen = L.main_menu(1).over(L.config_menu(("C:\\PCX", "", ""), exit_highlighted=True))
    expect(p, chosen, "the configuration menu after a click on the table's row")
    p.send_bytes(click(19, 12))
    expect(p, L.main_menu(1), "the main menu after a click on Enter to Exit")

    # The listing, printed by clicks, in the text form the program was started with.
    p.send_bytes(click(5, 40))
    expect(p, L.pulldown("prt_menu"), "the print menu after a click on Print Files")
    p.send_bytes(click(8, 45))
    listed = wait_written(p, "LISTING.PRN", lambda b: b.endswith(b"\f\r"))
    expect(p, L.pulldown("prt_menu"), "the print menu after the listing")
    p.send_bytes(click(11, 50))  # "<ESC> Exits"
    expect(p, L.main_menu(3), "the main menu after <ESC> Exits in the print menu")
    text = open(listed, "rb").read()
    check(text.count(b"\f") == 1 and b"\x1b" not in text and b"\x12" not in text,
          f"LISTING.PRN is not the text form of a listing of one page: {text[:80]!r}")
    check(b"     Aaron                Hank            Topps" in text, "Aaron is not listed")

    # The scanner hand-off gives the terminal back without the mouse, and takes it again.
    p.send_bytes(click(5, 55))
    expect(p, L.pulldown("scan_menu"), "the scanner menu after a click on Scanner")
    p.send_bytes(click(8, 60))
    p.wait_text("SCANNING")
    wait_modes(p, (False, False), "while the scanner utility runs")
    open(ctx.path("GO-ON"), "w").close()
    expect(p, L.pulldown("scan_menu"), "the scanner menu after the utility")
    wait_modes(p, (True, True), "after the scanner utility")
    p.send_bytes(click(11, 66))  # "<ESC> Exits"
    expect(p, L.main_menu(4), "the main menu after <ESC> Exits in the scanner menu")

    # A stop from outside: the stop handler gives the terminal back, the mouse included, and
    # takes it again when the program goes on. (Here, in a pane's orphaned process group, the
    # system discards the stop itself, so the program goes on at once: what it wrote is seen.)
    sent = os.path.getsize(p.stream)
    p.kill(signal.SIGTSTP)
    p.wait(lambda pane: MOUSE_ON in open(p.stream, "rb").read()[sent:].split(MOUSE_OFF, 1)[-1]
           and MOUSE_OFF in open(p.stream, "rb").read()[sent:], TIMEOUT,
           "the mouse given back by the stop handler and taken again")
    wait_modes(p, (True, True), "after the stop")
    expect(p, L.main_menu(4), "the main menu after the stop")
    p.send_bytes(click(5, 70))  # "Exit to DOS"
    check_ended(p)
    check(mouse_modes(p) == (False, False), "mouse reporting is still on after the end")

    # A crash gives the terminal back from the fatal signal's handler, the mouse included (a
    # sanitizer build reports a crash in its own way instead).
    if b"__asan_init" in open(ctx.binary, "rb").read():
        ctx.notes.append("a sanitizer build: the crash of the program itself is not tried")
        return
    p = ctx.program()
    pass_logo(p)
    wait_modes(p, (True, True), "at the start")
    p.kill(signal.SIGSEGV)
    check_ended(p, 139)
    check(mouse_modes(p) == (False, False), "mouse reporting is still on after the crash")


@scenario("mouse-pdf-and-off")
def mouse_pdf_and_off(ctx):
    import_cards(ctx)
    # The PDF form from the settings: printed by clicks, to a file named by the destination.
    p = ctx.program(env={"QUELLBASE_PRINTER_FORMAT": "pdf", "QUELLBASE_PRINTER": "listing.pdf",
                         "QUELLBASE_PAPER": "letter"})
    pass_logo(p)
    p.send_bytes(click(5, 40))
    expect(p, L.pulldown("prt_menu"), "the print menu")
    p.send_bytes(click(8, 45))
    wait_written(p, "listing.pdf", lambda b: b.rstrip().endswith(b"%%EOF"))
    expect(p, L.pulldown("prt_menu"), "the print menu after the listing")
    p.send("CtrlEsc", "CtrlEsc")
    check_ended(p)
    info = subprocess.run(["pdfinfo", ctx.path("listing.pdf")], capture_output=True, text=True,
                          timeout=60)
    check(info.returncode == 0 and "Pages:           1\n" in info.stdout
          and "612 x 792 pts (letter)" in info.stdout,
          f"listing.pdf is not a PDF of one Letter page: {info.stdout} {info.stderr}")
    shown = subprocess.run(["pdftotext", "-layout", ctx.path("listing.pdf"), "-"],
                           capture_output=True, text=True, timeout=60).stdout
    check(all(c.last in shown for c in CARDS), f"the PDF does not list every card:\n{shown}")

    # QUELLBASE_MOUSE=off: no mouse reporting, and reports sent all the same do nothing.
    p = ctx.program(env={"QUELLBASE_MOUSE": "off"})
    pass_logo(p)
    expect(p, L.main_menu(1), "the main menu without the mouse")
    check(mouse_modes(p) == (False, False),
          f"mouse reporting is on with QUELLBASE_MOUSE=off: {mouse_modes(p)}")
    p.send_bytes(click(5, 25))
    p.send("Right")
    expect(p, L.main_menu(2), "the main menu after a click, which did nothing, and Right")
    p.send("CtrlEsc")
    check_ended(p)

    # In a larger terminal the screen stands centred: the clicks are taken where it stands.
    p = ctx.program(size=(90, 29))
    pass_logo(p)
    offset = p.pane().offset()
    check(offset == (2, 5), f"the screen stands at {offset} in the 90x29 pane")
    p.send_bytes(click(5, 6, (0, 0)))  # a cell of the terminal beside the screen: nothing
    p.send_bytes(click(5, 25, offset))
    expect(p, L.pulldown("file_menu"), "the file menu after a click on Access Files, centred")
    p.send("CtrlEsc", "CtrlEsc")
    check_ended(p)
