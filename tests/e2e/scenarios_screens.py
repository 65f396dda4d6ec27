# Scenarios of the date and time line while keys keep coming and as windows open and close, and of
# a burst of keys much longer than one read of the terminal reaching a busy program.
import os
import signal
import subprocess
import time

import qblayout as L
from qbscreens import DATE_LINE, date_line_problem
from qbsteps import check_ended, expect, pass_logo
from qbsuite import check, scenario
from qbterm import PLAIN, Failure


def shown_time(screen):
    """The time the date and time line on row 25 shows, or None when row 25 is not that line."""
    m = DATE_LINE.search(screen.line(25))
    return m.group(5, 6, 7) if m else None


@scenario("date-line-while-typing")
def date_line_while_typing(ctx):
    p = ctx.program()
    pass_logo(p)
    expect(p, L.main_menu(1), "the main menu")
    p.wait_screen(lambda s: date_line_problem(s) is None, "the date and time line", 5)
    # Keys about every 0.15 s, as a key held down or steady typing sends them: the line goes on
    # showing the time, about once a second.
    seen = []
    started = time.monotonic()
    keys = ["Right", "Left"]
    while len(set(seen)) < 3 and time.monotonic() - started < 8:
        p.send(keys[len(seen) % 2])
        time.sleep(0.1)
        t = shown_time(p.screen())
        check(t is not None, "row 25 lost the date and time line while keys came:\n"
              + p.pane().text())
        seen.append(t)
    check(len(set(seen)) >= 3,
          f"while {len(seen)} keys came in {time.monotonic() - started:.1f} s the date and time "
          f"line showed only the times {sorted(set(seen))}")

    # A screen over row 25 (the browse, with the form for a first card) shows the line at once,
    # not its own bottom frame for a second first.
    expect(p, L.main_menu(2 if len(seen) % 2 else 1), "the main menu after the keys")
    if len(seen) % 2 == 0:
        p.send("Right")
    p.send("Enter", "Enter")
    p.wait_text("Record will be Added")
    p.wait_screen(lambda s: date_line_problem(s) is None, "the date and time line on the browse",
                  0.6)
    # Closing them gives back the file menu and the main menu under it with the time of now,
    # not the time saved when the browse opened four seconds before: as soon as the file menu
    # shows, and not up to a second later.
    time.sleep(4)
    p.send("Esc")
    s = p.wait_screen(lambda s: s.contains("Display File Listing"), "the file menu again")
    why = date_line_problem(s, slack=2)
    check(why is None, f"row 25 of the file menu as it came back: {why}")
    p.send("CtrlEsc", "CtrlEsc")
    check_ended(p)


def write_cards_csv(path, n):
    """n cards named P00001 ... in the import format: their name order is their number order."""
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write("LASTNAME,FIRSTNAME,COMPANY,NUMBER,YEAR,PRICE,VALUE,SCANIMAGE,NOTES\r\n")
        for i in range(1, n + 1):
            f.write(f"P{i:05d},,Topps,{i},1990,0.00,0.00,,\r\n")


def browse_top(screen):
    """The last name on the browse's first row (row 8, columns 21-40)."""
    return screen.line(8, 21, 20).strip()


@scenario("burst-of-pgdn")
def burst_of_pgdn(ctx):
    # 15,000 cards: 2,400 PgDn keys, 9,600 bytes, more than two reads of the terminal, page
    # to the cards P14401-P14406, far from the end.
    cards, presses = 15000, 2400
    write_cards_csv(ctx.path("cards.csv"), cards)
    r = subprocess.run([ctx.binary, "import", "cards.csv"], cwd=ctx.dir, capture_output=True,
                       text=True, timeout=120)
    check(r.returncode == 0, f"the import failed: {r.stderr.strip()}")
    p = ctx.program()
    pass_logo(p)
    p.send("Right", "Enter", "Enter")
    p.wait_screen(lambda s: browse_top(s) == "P00001", "the browse on its first page")
    # The keys come all at once to a program that is busy: it is stopped while they are sent,
    # then run in short slices with long stops, longer than the Esc pause, between them.
    pid = p.program_pid()
    os.kill(pid, signal.SIGSTOP)
    try:
        p.send_bytes(PLAIN["PgDn"] * presses)
        time.sleep(0.3)
        for _ in range(60):
            os.kill(pid, signal.SIGCONT)
            time.sleep(0.004)
            os.kill(pid, signal.SIGSTOP)
            time.sleep(0.05)
    finally:
        os.kill(pid, signal.SIGCONT)
    want = f"P{6 * presses + 1:05d}"
    try:
        s = p.wait_screen(lambda s: browse_top(s) == want and s.line(15, 38, 20).strip() == "",
                          f"the browse on the page of {want}", 30)
    except Failure as e:
        raise Failure(f"after {presses} PgDn keys at once the browse does not start with {want}"
                      f" (the last page would start with P{cards - 5:05d}): {e}")
    check(s.at(8, 4).colour() == L.LIST_BAR, "the bar is no longer on the first row")
    p.send("CtrlEsc", "CtrlEsc", "CtrlEsc")
    check_ended(p)
