# The field editor through the real program: key scripts typed into the card form and the cards
# they store, read back with sqlite3; the cursor's shape for insert mode in the terminal's bytes;
# and fields the user did not touch keeping values their pictures cannot show.
import time

from qbsteps import at_main_menu, check_ended, pass_logo, wait_bells
from qbsuite import check, scenario
from qbterm import Failure, Text
from scenarios import bar_on, field_at, sql

BAR, UNDERLINE = b"\x1b[5 q", b"\x1b[3 q"  # DECSCUSR: blinking bar, blinking underline
GIVEN_BACK = b"\x1b[2 q"  # tmux-256color's Se

TO_NOTES = ["Enter"] * 8  # from LASTNAME


def form_open(p, message="Record will be Added"):
    p.wait_screen(lambda s: s.contains(message), f"the form with {message!r}")


def written(p, last):
    """Waits until the form has closed and the browse shows the card."""
    p.wait_screen(lambda s: not s.contains("Record will be")
                  and any(s.line(r, 21, 20).strip() == last for r in range(8, 14)),
                  f"{last} written and shown in the browse")


def stream_has(p, data, start=0, timeout=5):
    """Waits until the program's output holds `data` at or after byte `start`; its offset."""
    deadline = time.monotonic() + timeout
    while True:
        out = open(p.stream, "rb").read()
        at = out.find(data, start)
        if at >= 0:
            return at
        if time.monotonic() > deadline:
            raise Failure(f"the program's output has no {data!r} after byte {start}")
        time.sleep(0.03)


def card(ctx, last):
    rows = sql(ctx.path("CARDS.DAT"), "select LASTNAME, FIRSTNAME, NUMBER, YEAR, PRICE, VALUE, "
               f"NOTES from CARDS where rtrim(LASTNAME) = '{last}'")
    check(len(rows) == 1, f"CARDS.DAT has {len(rows)} cards named {last}")
    return [f.rstrip() for f in rows[0]]


@scenario("editor-keys")
def editor_keys(ctx):
    p = ctx.program(record=True)
    pass_logo(p)
    p.send("Right", "Enter", "Enter")
    form_open(p)  # the empty file's form for a first card; the others are added with Ins

    # Notes with blanks at their lines' starts, then saved unchanged from the change form.
    giants = ("Traded in 1958".ljust(30) + "  to the Giants".ljust(30)
              + "    (second card)".ljust(30) + " mint").rstrip()
    p.send(Text("Mays"), *TO_NOTES, Text("Traded in 1958"), "Enter", Text("  to the Giants"),
           "Enter", Text("    (second card)"), "Enter", Text(" mint"), "Enter")
    written(p, "Mays")
    p.wait_screen(lambda s: bar_on(s) == "Mays", "the bar on Mays")
    p.send("Enter")
    form_open(p, "Record will be Changed")
    p.send("CtrlEnter")
    written(p, "Mays")

    # A sentence whose 31st character is a blank.
    sentence = "The quick brown fox jumps over the lazy dog"
    p.send("Ins")
    form_open(p)
    p.send(Text("Sentence"), *TO_NOTES, Text(sentence), "CtrlEnter")
    written(p, "Sentence")

    # End, then Backspace, in a full NUMBER.
    p.send("Ins")
    form_open(p)
    p.send(Text("Number"), "Enter", "Enter", "Enter", Text("12345678"), "End", "Backspace",
           "CtrlEnter")
    written(p, "Number")

    # 22 letters into the 20-character LASTNAME: the last two beep (one at a time: tmux counts
    # bells close together as one).
    p.send("Ins")
    form_open(p)
    p.send(Text("ABCDEFGHIJKLMNOPQRST"))
    p.wait_screen(lambda s: s.contains("ABCDEFGHIJKLMNOPQRST"), "20 letters typed")
    bells = p.bells()
    p.send(Text("U"))
    wait_bells(p, bells + 1)
    p.send(Text("V"))
    wait_bells(p, bells + 2)
    p.send("CtrlEnter")
    written(p, "ABCDEFGHIJKLMNOPQRST")

    # Backspace at a notes line's start under a full line: its last letter, then the one before.
    p.send("Ins")
    form_open(p)
    p.send(Text("Backspace"), *TO_NOTES, Text("A" * 29 + "Z"), "Backspace", "Backspace",
           "CtrlEnter")
    written(p, "Backspace")

    # Ctrl-End on the notes' second line blanks everything after the cursor.
    p.send("Ins")
    form_open(p)
    p.send(Text("CtrlEnd"), *TO_NOTES, Text("a" * 30 + "b" * 30 + "c" * 30 + "d" * 30), "Up",
           "Up", "Home", "Right", "Right", "Right", "Right", "Right", "CtrlEnd", "CtrlEnter")
    written(p, "CtrlEnd")

    # Up on the notes' first line goes back to SCANIMAGE and keeps them.
    p.send("Ins")
    form_open(p)
    p.send(Text("Ott"), *TO_NOTES, Text("Giants"), "Up", "CtrlEnter")
    written(p, "Ott")

    # Insert mode, last (the forms before typed over): the cursor becomes a bar; digit fields are
    # typed over as ever, with the cursor an underline there.
    p.send("Ins")
    form_open(p)
    p.send("Ins")
    bar = stream_has(p, BAR)
    p.send(Text("Ford"), "Enter", "Enter", "Enter", "Enter")
    stream_has(p, UNDERLINE, bar)
    p.send(Text("1985"), "Enter", Text("001250"), "Enter", Text("150000"), "CtrlEnter")
    written(p, "Ford")

    p.send("CtrlEsc", "CtrlEsc")
    p.wait_screen(lambda s: at_main_menu(s) and not s.contains("Display File"), "the main menu")
    last_shape = max(open(p.stream, "rb").read().rfind(s) for s in (BAR, UNDERLINE))
    p.send("CtrlEsc")
    check_ended(p)
    stream_has(p, GIVEN_BACK, last_shape)

    want = {
        "Ford": ["Ford", "", "", "1985", "1250", "150000", ""],
        "Mays": ["Mays", "", "", "0", "0", "0", giants],
        "Sentence": ["Sentence", "", "", "0", "0", "0", sentence],
        "Number": ["Number", "", "1234567", "0", "0", "0", ""],
        "ABCDEFGHIJKLMNOPQRST": ["ABCDEFGHIJKLMNOPQRST", "", "", "0", "0", "0", ""],
        "Backspace": ["Backspace", "", "", "0", "0", "0", "A" * 28],
        "CtrlEnd": ["CtrlEnd", "", "", "0", "0", "0", "a" * 30 + "b" * 5],
        "Ott": ["Ott", "", "", "0", "0", "0", "Giants"],
    }
    for last, fields in want.items():
        got = card(ctx, last)
        check(got == fields, f"{last} is stored as {got}, want {fields}")

    # Values the pictures cannot show (written by another tool) stay when only another field is
    # changed and every field is passed with Enter.
    sql(ctx.path("CARDS.DAT"), "update CARDS set PRICE = 1234567, VALUE = -500 "
        "where rtrim(LASTNAME) = 'Ford'")
    p = ctx.program()
    pass_logo(p)
    p.send("Right", "Enter", "Enter")
    p.wait_screen(lambda s: s.contains("Search Name"), "the browse")
    p.send(Text("Ford"))
    p.wait_screen(lambda s: bar_on(s) == "Ford", "the bar on Ford")
    p.send("Enter")
    form_open(p, "Record will be Changed")
    s = p.screen()
    for label in ("PRICE    :", "VALUE    :"):
        row, col = field_at(s, label)
        check(s.line(row, col, 8) == "********", f"{label} shows {s.line(row, col, 8)!r}")
    p.send("Enter", Text("Whitey"), *(["Enter"] * 7), "Enter", "Enter", "Enter", "Enter")
    written(p, "Ford")
    p.send("CtrlEsc", "CtrlEsc", "CtrlEsc")
    check_ended(p)
    got = card(ctx, "Ford")
    want_ford = ["Ford", "Whitey", "", "1985", "1234567", "-500", ""]
    check(got == want_ford, f"Ford is stored as {got}, want {want_ford}")
