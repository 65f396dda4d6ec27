# Steps the scenarios share: passing the logo, waiting for screens and comparing them whole,
# waiting for the date and time line to run, typing a card, and the checks made when the
# program has ended.
import difflib
import re
import time

from qbscreens import date_line_problem
from qbsuite import check
from qbterm import PLAIN, Failure, Text

PROGRAM_TEXTS = ["Welcome to Quellbase", "Quellbase File Display", "System Configuration",
                 "Program Stop", "Today's Date", "Quellbase needs a terminal"]
PROGRAM_GLYPHS = set("═║╔╗╚╝╠╣╓╖╙╜─│▀▄█▌▐")


def expect(p, expected, what, timeout=5):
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


def signature(pane):
    return [(c.ch, c.fg, c.bg, c.odd) for row in pane.grid for c in row]


def picture_keys(p, key="Home", gone=None, timeout=10):
    """Passes a picture display (the logo or a scanned card): a key ends its first wait; once the
    prompt has been drawn (the display changes) another key ends the second. `gone(screen)` tells
    that the display has ended."""
    before = stable(p)
    p.send(key)
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline:
        pane = p.pane()
        if gone(pane.screen()):
            return
        if signature(pane) != before:
            break
        time.sleep(0.03)
    # The second key; again if it came before the display had dropped the first one's keys.
    for attempt in range(3):
        stable(p)
        if gone(p.screen()):
            return
        p.send(key)
        try:
            p.wait_screen(gone, "the picture display to end", 2 if attempt < 2 else timeout)
            return
        except Failure:
            if attempt == 2:
                raise


def stable(p, quiet=0.1, timeout=3):
    """Waits until the pane stops changing (a picture is drawn in many writes); its signature."""
    last, since = signature(p.pane()), time.monotonic()
    deadline = since + timeout
    while time.monotonic() < deadline:
        time.sleep(0.03)
        now = signature(p.pane())
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            break
    return last


def at_main_menu(screen):
    return screen.contains("Welcome to Quellbase!") and screen.contains("Available RAM Memory:")


def pass_logo(p, key="Home"):
    """Waits for the logo and passes it; returns with the main menu shown."""
    p.wait(graphics_shown, 15, "the logo")
    picture_keys(p, key, gone=at_main_menu)


def settle(p, timeout=4):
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


def check_ended(p, rc=0, timeout=10, known=None, alternate=True):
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


def send_slowly(p, keys, dialect=PLAIN, gap=0.03):
    """Each key on its own, a little apart (typing as a person does)."""
    for k in keys:
        p.send(k, dialect=dialect)
        time.sleep(gap)


def wait_bells(p, n, timeout=3):
    """Waits until the bell has rung n times in all, and checks that it rings no more. tmux
    counts bells that come close together as one: send one beeping key at a time."""
    deadline = time.monotonic() + timeout
    while p.bells() < n:
        if time.monotonic() > deadline:
            raise Failure(f"the terminal bell rang {p.bells()} times, want {n}")
        time.sleep(0.03)
    time.sleep(0.15)
    check(p.bells() == n, f"the terminal bell rang {p.bells()} times, want {n}")
