# Steps the scenarios share: passing the logo, waiting for screens and comparing them whole,
# waiting for the date and time line to run, typing a card, and the checks made when the
# program has ended.
import difflib
import re
import time

from qbscreens import date_line_problem
from qbsuite import check
from qbterm import TIMEOUT, Failure, Text

PROGRAM_TEXTS = ["Welcome to Quellbase", "Quellbase File Display", "System Configuration",
                 "Program Stop", "Today's Date", "Quellbase needs a terminal"]
PROGRAM_GLYPHS = set("═║╔╗╚╝╠╣╓╖╙╜─│▀▄█▌▐")


def expect(p, expected, what, timeout=TIMEOUT):
    """Waits until the program's screen matches `expected` cell for cell; fails with the
    differing cells after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        pane = p.pane()
        screen = pane.screen()
        diffs = expected.compare(screen)
        if not diffs:
            return screen
        if time.monotonic() > deadline:
            raise Failure(f"{what}: the screen differs from the expected one\n  "
                          + "\n  ".join(diffs) + "\nthe pane shows:\n" + pane.text())
        time.sleep(0.03)


def graphics_shown(pane):
    """The graphics display is on the terminal, in block symbols: many cells hold symbol
    characters and none of the program's text screens is there."""
    symbols = sum(1 for row in pane.grid for c in row
                  if "\u2580" <= c.ch <= "\u259f" or "\U0001fb00" <= c.ch <= "\U0001fbff")
    return symbols > 20 and not any(t in pane.text() for t in PROGRAM_TEXTS)


# A picture display (the logo, a card's picture) waits twice: FIRST_WAIT seconds on the picture,
# then on its prompt until a key comes. A key ends each wait, and the keys typed before a wait are
# dropped when it begins.
FIRST_WAIT = 2.0
PROMPTS = ("--Press Any Key To Continue--", "--Press Any Key to Continue--")


def prompt_shown(pane):
    return any(t in pane.text() for t in PROMPTS)


def pass_picture(p, shown, gone, key="Home", what="the picture display"):
    """Waits for a picture display to begin (`shown(pane)`) and ends it with `key`, returning
    once `gone(screen)` holds. The first key is sent only when it certainly reaches the program
    during the wait on the picture (the display was seen to begin, and the program read the key
    well inside FIRST_WAIT); the next key only once the prompt shows, when the program waits on
    it. When the display's start was not seen, or the key came late, the first wait is left to
    end by itself and the prompt shown is answered with one key."""
    began = time.monotonic()  # the display began after this moment, if it was not shown yet
    known = not shown(p.pane())
    pane = p.wait(shown, TIMEOUT, what)
    if gone(pane.screen()):
        raise Failure(f"{what} ended before a key was sent:\n" + pane.text())
    sent = False
    if known and not prompt_shown(pane) and time.monotonic() - began < FIRST_WAIT / 2:
        p.send(key)
        sent = True
        p.wait_keys_read()
        if time.monotonic() - began >= FIRST_WAIT * 0.8:
            # Read near the end of the wait on the picture, perhaps after it: the display ends
            # now, or shows the prompt and keeps it for the next key.
            deadline = time.monotonic() + FIRST_WAIT
            while not gone(p.screen()) and time.monotonic() < deadline:
                time.sleep(0.05)
    pane = p.wait(lambda pane: prompt_shown(pane) or gone(pane.screen()), TIMEOUT,
                  f"{what}: its prompt")
    if gone(pane.screen()):
        if not sent:
            raise Failure(f"{what} ended without a key:\n" + pane.text())
        return  # (the key came after the wait on the picture had ended by itself)
    p.send(key)
    p.wait_screen(gone, f"{what} to end after a key at its prompt")


def at_main_menu(screen):
    return screen.contains("Welcome to Quellbase!") and screen.contains("Available RAM Memory:")


def pass_logo(p, key="Home"):
    """Waits for the logo and passes it; returns with the main menu shown."""
    pass_picture(p, graphics_shown, at_main_menu, key, "the logo")


def settle(p, timeout=TIMEOUT):
    """Waits until the date and time line has been drawn again: from then on, the area drawn
    last is row 25, and a window without a position is placed by it."""
    first = p.screen().line(25)
    p.wait_screen(lambda s: s.line(25) != first and date_line_problem(s) is None,
                  "the date and time line to run", timeout)


def type_card(card, finish="notes"):
    """The keys that type a card into the form from LASTNAME: every field completed with Enter
    and the notes typed line by line (a full line runs on into the next); finish="ctrl" stops
    after the image file name and takes the form with Ctrl-Enter."""
    keys = []
    for value in (card.last, card.first, card.company, card.number):
        keys += [Text(value)] if value else []
        keys.append("Enter")
    keys += ([Text(str(card.year))] if card.year else []) + ["Enter"]
    keys += ([Text(f"{card.price:06d}")] if card.price else []) + ["Enter"]
    keys += ([Text(f"{card.value:06d}")] if card.value else []) + ["Enter"]
    keys += ([Text(card.image)] if card.image else [])
    if finish == "ctrl":
        return keys + ["CtrlEnter"]
    keys.append("Enter")
    for i, line in enumerate(card.lines()):
        t = line.rstrip()
        if t:
            keys.append(Text(t))
        if i == 3 or len(t) < 30:
            keys.append("Enter")
    return keys


def check_ended(p, rc=0, timeout=TIMEOUT, known=None, alternate=True):
    """The program has ended with exit status rc and left nothing behind: the shell's screen is
    back (the alternate screen left), the cursor shows, no text or frame of the program is on the
    terminal, and the terminal's modes are those it was found in. known=(ctx, why): what the
    screen shows afterwards is a known fault; the rest is checked as ever. alternate=False: the
    terminal description has no alternate screen, so the shell's screen cannot come back; the
    program must then leave the terminal cleared."""
    status, pane = p.ended(timeout)
    problems, screen = [], []
    if status != rc:
        problems.append(f"exit status {status}, want {rc}")
    if p.bells_expected is not None and p.bells() != p.bells_expected:
        problems.append(f"the terminal bell rang {p.bells()} times, {p.bells_expected} were "
                        "counted while the program ran")
    if pane.alternate:
        problems.append("the terminal is still on the alternate screen")
    if not pane.cursor_on:
        problems.append("the cursor is still hidden")
    # The modes without the size, which a resize changes on purpose.
    before, after = (re.sub(r"rows \d+; columns \d+;", "", p.stty(w)) for w in ("before", "after"))
    if before != after:
        problems.append("the terminal modes differ from before:\n" + "\n".join(
            difflib.unified_diff(before.split(), after.split(), "before", "after", lineterm="")))
    text = pane.text()
    if alternate and f"QB-SHELL-SCREEN {p.run}" not in text:
        screen.append("the shell's screen from before the program is not shown")
    left = [t for t in PROGRAM_TEXTS if t in text] + sorted(PROGRAM_GLYPHS & set(text))
    if left:
        screen.append(f"the program's screen is still on the terminal: {left}")
    if known is None:
        problems += screen
    else:
        ctx, why = known
        with ctx.known_fault(f"the terminal after the program ended ({p.term})", why):
            if screen:
                raise Failure("; ".join(screen))
    if problems:
        raise Failure("after the program ended: " + "; ".join(problems) + "\nthe pane shows:\n"
                      + text)


def help_shift(p):
    """Waits for the help window; how many rows it stands below its place by a field in the
    middle of the screen (rows 3-23): 1 when the date and time line placed it (rows 4-24)."""
    s = p.wait_screen(lambda s: any(" Help: " in s.line(r) for r in (2, 3, 4)), "the help window")
    return next(r for r in (2, 3, 4) if " Help: " in s.line(r)) - 3


def wait_bells(p, n, timeout=TIMEOUT):
    """Waits until the bell has rung n times in all. tmux counts bells that come close together
    as one: send one beeping key at a time. That no more bells ring is checked when the program
    has ended (check_ended), when every bell it rang has long been counted."""
    deadline = time.monotonic() + timeout
    while p.bells() < n:
        if time.monotonic() > deadline:
            raise Failure(f"the terminal bell rang {p.bells()} times, want {n}")
        time.sleep(0.03)
    check(p.bells() == n, f"the terminal bell rang {p.bells()} times, want {n}")
    p.bells_expected = n
