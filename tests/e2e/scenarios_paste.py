# Scenarios of pasting and of what a child program leaves on the terminal: text pasted by tmux in
# bracketed form (paste-buffer -p), as a terminal pastes what the user copied, goes into the card
# form's fields as characters only, its line breaks and control characters never acting as keys,
# and stops at a field's end; in the menus, the browse and the full display's prompt a paste does
# nothing. A scanner utility that turns on every kind of mouse and paste report leaves none of
# them on, after it or after the end. A scanner directory with blanks and shell code, typed in
# the configuration form, is one path.
import os
import time

import qblayout as L
from qblayout import Card
from qbsteps import check_ended, expect, pass_logo, wait_bells
from qbsuite import check, scenario
from qbterm import TIMEOUT, Failure, Text
from scenarios import configure, sql, wait_until
from scenarios_editor import card, form_open, written
from scenarios_mouse import CARDS, import_cards

PASTE_START = b"\x1b[200~"


def paste(p, data, keep_lf=False):
    """Pastes `data` (str or bytes) as tmux pastes it: in brackets when the program has asked for
    bracketed paste, and as it stands otherwise; line feeds become carriage returns, as a terminal
    sends them, unless keep_lf. Returns once the program has read it."""
    if isinstance(data, str):
        data = data.encode("utf-8")
    buffer = p.dir / ".qb-paste"
    buffer.write_bytes(data)
    p.after_esc()
    p.tmux("load-buffer", "-b", "qbpaste", str(buffer))
    p.tmux("paste-buffer", "-p", "-d", "-b", "qbpaste", "-t", p.target, *(["-r"] if keep_lf else []))
    p.wait_keys_read()


def pastes_bracketed(p):
    """Whether the pane's terminal brackets a paste now. For when nothing reads the terminal (the
    program has ended, or a utility that does not read it runs): a line is pasted and read back
    from the terminal itself."""
    paste_line = b"qb-probe\n"
    buffer = p.dir / ".qb-probe"
    buffer.write_bytes(paste_line)
    p.tmux("load-buffer", "-b", "qbprobe", str(buffer))
    p.tmux("paste-buffer", "-p", "-d", "-b", "qbprobe", "-t", p.target)
    fd = os.open(p.tty, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    got = b""
    try:
        deadline = time.monotonic() + TIMEOUT
        while b"qb-probe" not in got:
            if time.monotonic() > deadline:
                raise Failure(f"the pasted line did not come back from the terminal: {got!r}")
            try:
                got += os.read(fd, 4096)
            except BlockingIOError:
                time.sleep(0.02)
    finally:
        os.close(fd)
    return PASTE_START in got


def expect_form(p, under, card, editing, what):
    """The card form for an added card over `under`, showing `card`; placed by the browse's bar
    or by the date and time line, whichever drew last."""
    forms = [under.over(L.card_form("Record will be Added", card, editing, dr=dr))
             for dr in (0, 1)]
    deadline = time.monotonic() + TIMEOUT
    while True:
        pane = p.pane()
        diffs = [f.compare(pane.screen()) for f in forms]
        if not all(diffs):
            return
        if time.monotonic() > deadline:
            raise Failure(f"{what}: the screen differs from the expected one\n  "
                          + "\n  ".join(min(diffs, key=len)) + "\nthe pane shows:\n"
                          + pane.text())
        time.sleep(0.03)


def mouse_flags(p):
    """The pane's mouse modes as tmux keeps them, by name, each True or False. (tmux keeps one
    tracking mode of standard, button and all: the last one set.)"""
    names = ["standard", "button", "all", "any", "utf8", "sgr"]
    out = p.tmux("display", "-p", "-t", p.target,
                 " ".join(f"#{{mouse_{n}_flag}}" for n in names)).split()
    return dict(zip(names, (x == "1" for x in out)))


OWN_MOUSE = {"standard": False, "button": True, "all": False, "any": True, "utf8": False,
             "sgr": True}
NO_MOUSE = dict.fromkeys(OWN_MOUSE, False)


def wait_flags(p, want, what):
    p.wait(lambda pane: mouse_flags(p) == want, TIMEOUT,
           f"the mouse modes {want} {what} (seen: {mouse_flags(p)})")


@scenario("paste")
def paste_into_the_program(ctx):
    import_cards(ctx)
    p = ctx.program()
    pass_logo(p)
    expect(p, L.main_menu(1), "the main menu")
    bells = p.bells()
    wait_bells(p, bells)  # from here every bell is counted

    # Where no field takes text a paste does nothing: typed, "E" and Enter would choose "Exit to
    # DOS" on the main menu, Enter would choose in the pull-down, and in the browse the name
    # would be searched for and Enter open the form. Each paste is followed by a key that shows
    # it did nothing.
    paste(p, "E\n")
    p.send("Right")
    expect(p, L.main_menu(2), "the main menu after a paste of E and Enter, and Right")
    p.send("Enter")
    expect(p, L.pulldown("file_menu"), "the file menu")
    paste(p, "\n")
    p.send("Enter")
    six = CARDS[:6]
    expect(p, L.card_table(six, bar=1), "the browse after a paste of Enter, and Enter")
    paste(p, "Dean\n")
    p.send("Down")
    expect(p, L.card_table(six, bar=2), "the browse after a paste of Dean and Enter, and Down")

    # A paste of many lines into the form: its line breaks are blanks, never Enter; the last
    # name takes its first 20 characters with one bell, and nothing else is filled or written.
    p.send("Ins")
    form_open(p)
    under = L.card_table(six, bar=0)
    paste(p, "Mays\nWillie\nBowman\n261\n1951\n" + "\n" * 12)
    wait_bells(p, bells + 1)
    expect_form(p, under, Card("Mays Willie Bowman 2"), "last",
                "the form after a paste of twelve lines")
    p.send("Esc")  # undoes the paste as it undoes typing
    expect_form(p, under, None, "last", "the form after Esc undid the paste")

    # Field by field, each completed by a key: controls and key sequences in a paste are
    # dropped (Up, Ctrl-Esc as Ctrl-], Ctrl-C, a lone Esc); in numbers what is not a digit is
    # refused, with one bell a paste; the notes run on over their lines.
    paste(p, "Mays\r\n")
    p.send("Enter")
    paste(p, "Willie", keep_lf=True)
    p.send("Enter")
    paste(p, b"Bow\x1b[Aman\x1d\x03\x1b")
    p.send("Enter")
    paste(p, "261")
    p.send("Enter")
    paste(p, "19x51")
    wait_bells(p, bells + 2)
    p.send("Enter")
    paste(p, "0012.50")
    wait_bells(p, bells + 3)
    p.send("Enter", "Enter")
    paste(p, "MAYS.PCX")
    p.send("Enter")
    paste(p, "Say hey kid.\nCenter field,\tGiants.\n", keep_lf=True)
    mays = Card("Mays", "Willie", "Bowman", "261", 1951, 1250, 0, "MAYS.PCX",
                "Say hey kid. Center field, Giants.")
    expect_form(p, under, mays, "notes", "the form filled by pastes")
    p.send("CtrlEnter")
    written(p, "Mays")

    # The full display's prompt: a pasted Enter does nothing; the Enter typed after it leaves.
    p.send("F2")
    p.wait_text("Quellbase Full Information Display")
    paste(p, "\n")
    p.send("Enter")
    p.wait_screen(lambda s: not s.contains("Quellbase Full Information Display")
                  and s.contains("Quellbase File Display") and not s.contains("Record will be"),
                  "the browse after a pasted Enter and Enter in the full display")

    p.send("CtrlEsc", "CtrlEsc", "CtrlEsc")
    check_ended(p)
    check(not pastes_bracketed(p), "bracketed paste is still on after the end")
    got = card(ctx, "Mays")
    want = ["Mays", "Willie", "261", "1951", "1250", "0", "Say hey kid. Center field, Giants."]
    check(got == want, f"Mays is stored as {got}, want {want}")
    rows = sql(ctx.path("CARDS.DAT"), "select count(*) from CARDS")
    check(rows == [[str(len(CARDS) + 1)]], f"CARDS.DAT holds {rows} cards, want {len(CARDS) + 1}")


@scenario("paste-child-reports")
def child_reports(ctx):
    # A scanner utility that turns on every kind of report (X10, normal, highlight, button and
    # any-motion mouse tracking; the UTF-8, SGR, urxvt and pixel forms; focus; bracketed paste)
    # and ends without turning them off.
    with open(ctx.path("REPORTS.SH"), "w") as f:
        f.write("#!/bin/sh\nprintf SCANNING\nwhile [ ! -e GO-ON ]; do sleep 0.05; done\n"
                "printf '\\033[?9h\\033[?1000h\\033[?1001h\\033[?1002h\\033[?1003h\\033[?1004h"
                "\\033[?1005h\\033[?1006h\\033[?1015h\\033[?1016h\\033[?2004h'\n")
    os.chmod(ctx.path("REPORTS.SH"), 0o755)
    for setting in ("on", "off"):
        own = OWN_MOUSE if setting == "on" else NO_MOUSE
        os.makedirs(ctx.path(setting))
        p = ctx.program(env={"COMSPEC": ctx.path("REPORTS.SH"), "QUELLBASE_MOUSE": setting},
                        directory=ctx.path(setting))
        pass_logo(p)
        wait_flags(p, own, f"at the start (mouse {setting})")
        p.send(Text("s"), "Enter")
        expect(p, L.pulldown("scan_menu"), "the scanner menu")
        p.send("Enter")
        p.wait_text("SCANNING")
        wait_flags(p, NO_MOUSE, "while the utility runs")
        check(not pastes_bracketed(p), "the utility gets the terminal with bracketed paste on")
        open(ctx.path(setting, "GO-ON"), "w").close()
        expect(p, L.pulldown("scan_menu"), "the scanner menu after the utility")
        wait_flags(p, own, f"after the utility (mouse {setting})")
        p.send("Esc", Text("e"), "Enter")
        check_ended(p)
        check(mouse_flags(p) == NO_MOUSE,
              f"mouse reporting left on after the end: {mouse_flags(p)} (mouse {setting})")
        check(not pastes_bracketed(p), f"bracketed paste left on after the end (mouse {setting})")


@scenario("scanner-directory-is-one-path")
def scanner_directory(ctx):
    # The directory holds a blank, a command substitution and backquotes; the form upper-cases
    # what is typed. The utility records its arguments, which stay the shell's words.
    directory = ctx.path("A $(>INJ) `>INJ2`")
    os.makedirs(directory)
    with open(os.path.join(directory, "R.SH"), "w") as f:
        f.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > ARGS\nprintf SCANNED\n")
    os.chmod(os.path.join(directory, "R.SH"), 0o755)
    p = ctx.program()
    pass_logo(p)
    configure(p, ["", "c:\\a $(>inj) `>inj2`", "r.sh 'x y' z"])
    p.send("CtrlEsc")
    check_ended(p)
    p = ctx.program()  # the configuration is read at the start
    pass_logo(p)
    p.send(Text("s"), "Enter")
    expect(p, L.pulldown("scan_menu"), "the scanner menu")
    p.send("Enter")
    # The utility writes ARGS; shell code in the directory, run, would make INJ or INJ2.
    wait_until(lambda: any(os.path.exists(ctx.path(n)) for n in ("ARGS", "INJ", "INJ2")),
               "the utility, or the shell code, to run")
    expect(p, L.pulldown("scan_menu"), "the scanner menu after the utility")
    p.send("Esc", Text("e"), "Enter")
    check_ended(p)
    made = [n for n in ("INJ", "INJ2") if os.path.exists(ctx.path(n))]
    check(not made, f"the scanner directory ran as shell code: it made {made}")
    args = ctx.path("ARGS")
    check(os.path.exists(args), "the utility in the directory did not run")
    check(open(args).read() == "X Y\nZ\n", f"the utility got the arguments {open(args).read()!r}")
