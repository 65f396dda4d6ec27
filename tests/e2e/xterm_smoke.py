#!/usr/bin/env python3
"""The smoke test in a real terminal: the program started in xterm under Xvfb, with xterm drawing
sixels as a VT340 does. It waits for the logo with its prompt, takes a screenshot, and checks that
the picture's pixels are the logo's own, in its colours and its detail (sixels, not block
characters); then it leaves the program through the main menu and checks that the terminal's
modes are as they were found. Every wait is for a state, with a generous time limit that fails
loudly. Usage: tests/e2e/xterm_smoke.py BINARY [--keep]"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
TOOLS = ("Xvfb", "xterm", "xdotool", "import", "convert", "compare")

LIGHT_BLUE = (85, 85, 255)  # the logo's sky and the box around it (DOS colour 9)
YELLOW = (255, 255, 85)  # its name (DOS colour 14)
BROWN = (170, 85, 0)  # its bats (DOS colour 6)
DOS_BLUE = (0, 0, 170)  # the main menu (DOS colour 1)


class Failure(Exception):
    pass


def run(args, **kw):
    return subprocess.run(args, check=True, capture_output=True, **kw)


class Picture:
    """A screenshot (a binary PPM), measured by ImageMagick. Colours match within 2%: a sixel
    image gives its colours in percent (85 of 255 comes back as 84)."""

    def __init__(self, data):
        self.raw = data
        fields = data.split(maxsplit=4)
        if len(fields) < 5 or fields[0] != b"P6" or fields[3] != b"255":
            raise Failure("the screenshot is not an 8-bit PPM")
        self.width, self.height = int(fields[1]), int(fields[2])

    def _mask(self, rgb, region, fmt):
        colour = "rgb({},{},{})".format(*rgb)
        crop = ["-crop", "{2}x{3}+{0}+{1}".format(*region), "+repage"] if region else []
        out = run(["convert", "ppm:-", *crop, "-fuzz", "2%", "-fill", "black", "+opaque", colour,
                   "-fill", "white", "-opaque", colour, "-bordercolor", "black", "-border", "1",
                   "-format", fmt, "info:"], input=self.raw).stdout
        return out.decode().strip()

    def count(self, rgb, region=None):
        """The pixels of that colour, in the whole picture or in the region (x, y, w, h)."""
        return round(float(self._mask(rgb, region, "%[fx:mean*w*h]")))

    def box(self, rgb):
        """The bounding box (x, y, w, h) of the pixels of that colour, or None."""
        if self.count(rgb) == 0:
            return None
        size, x, y = self._mask(rgb, None, "%@").replace("+", " ").split()
        w, h = size.split("x")
        return (int(x) - 1, int(y) - 1, int(w), int(h))


class Session:
    def __init__(self, binary, keep):
        self.binary = binary
        self.keep = keep
        self.dir = tempfile.mkdtemp(prefix="qb-xterm-")
        self.reports = os.path.join(self.dir, "reports")
        os.mkdir(self.reports)
        self.xvfb = self.xterm = None
        self.display = None
        self.window = None

    def start_x(self):
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        deadline = time.monotonic() + 60
        while not number.endswith(b"\n"):
            if time.monotonic() > deadline or self.xvfb.poll() is not None:
                raise Failure("Xvfb did not start")
            chunk = os.read(read, 16)
            if not chunk:
                raise Failure("Xvfb did not say its display")
            number += chunk
        os.close(read)
        self.display = ":" + number.decode().strip()

    def env(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("QUELLBASE_", "TMUX", "COLORTERM", "TERM"))}
        log = f"log_path={self.reports}/report:log_exe_name=1"
        env.update({"DISPLAY": self.display, "QUELLBASE_DRIVE_C": self.dir,
                    "QUELLBASE_DATA": os.path.join(SOURCE, "data"),
                    "ASAN_OPTIONS": f"{log}:detect_leaks=1:halt_on_error=1:abort_on_error=0",
                    "UBSAN_OPTIONS": f"{log}:print_stacktrace=1:halt_on_error=1",
                    "LSAN_OPTIONS": log, "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"})
        return env

    def start_xterm(self):
        # The shell in the terminal notes its modes before and after the program, and its status.
        script = ('stty -a > before; "$0"; echo $? > status; stty -a > after; '
                  'exec sleep 3600')
        self.xterm = subprocess.Popen(
            ["xterm", "-ti", "vt340", "-xrm", "XTerm*decTerminalID: vt340",
             "-xrm", "XTerm*numColorRegisters: 256", "-geometry", "80x25+0+0",
             "-fa", "DejaVu Sans Mono", "-fs", "12", "-e", "sh", "-c", script, self.binary],
            cwd=self.dir, env=self.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid",
                                str(self.xterm.pid)], env=self.env(), capture_output=True,
                               timeout=60)
        ids = found.stdout.split()
        if found.returncode != 0 or not ids:
            raise Failure("the xterm window was not mapped within 60 seconds")
        self.window = ids[0].decode()
        # Keys go to the window under the pointer.
        run(["xdotool", "mousemove", "--window", self.window, "40", "40"], env=self.env())

    def shot(self):
        data = run(["import", "-display", self.display, "-window", self.window, "-depth", "8",
                    "ppm:-"]).stdout
        return Picture(data)

    def wait(self, what, test, limit=90):
        """Screenshots until `test` holds on two equal ones in a row (the pixels are stable)."""
        deadline = time.monotonic() + limit
        last = None
        while time.monotonic() < deadline:
            if self.xterm.poll() is not None:
                raise Failure(f"xterm ended while waiting for {what}")
            p = self.shot()
            if last is not None and p.raw == last.raw and test(p):
                return p
            last = p
            time.sleep(0.3)
        path = os.path.join(self.dir, "timeout.ppm")
        if last is not None:
            with open(path, "wb") as f:
                f.write(last.raw)
        raise Failure(f"no {what} within {limit} seconds (last screenshot: {path})")

    def key(self, *names):
        run(["xdotool", "key", "--clearmodifiers", *names], env=self.env())

    def file(self, name, limit=60):
        path = os.path.join(self.dir, name)
        deadline = time.monotonic() + limit
        while not (os.path.exists(path) and os.path.getsize(path) > 0):
            if time.monotonic() > deadline:
                raise Failure(f"the terminal's shell wrote no {name} within {limit} seconds")
            time.sleep(0.2)
        time.sleep(0.2)
        with open(path) as f:
            return f.read()

    def close(self):
        for p in (self.xterm, self.xvfb):
            if p is not None and p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        if self.keep:
            print(f"xterm smoke: kept {self.dir}")
        else:
            shutil.rmtree(self.dir, ignore_errors=True)


def matching(session, shot, box):
    """The share of the picture's pixels (below the prompt) that are the logo's own: the logo
    drawn as the program's display holds it (on the light blue box, 640 x 480), scaled to the
    box the screenshot shows it in, compared pixel by pixel."""
    d = session.dir
    x, y, w, h = box
    run([session.binary, "picture", os.path.join(SOURCE, "data", "QHS.PCX"), "--png",
         os.path.join(d, "logo.png")], env=session.env())
    top = h * 15 // 100  # the prompt's band and box lie above
    run(["convert", "-size", "640x480", f"xc:rgb{LIGHT_BLUE}", os.path.join(d, "logo.png"),
         "-geometry", "+0+40", "-composite", "-filter", "point", "-resize", f"{w}x{h}!",
         "-crop", f"{w}x{h - top}+0+{top}", "+repage", os.path.join(d, "expected.png")])
    with open(os.path.join(d, "logo-shot.ppm"), "wb") as f:
        f.write(shot.raw)
    run(["convert", os.path.join(d, "logo-shot.ppm"), "-crop", f"{w}x{h - top}+{x}+{y + top}",
         "+repage", os.path.join(d, "shown.png")])
    r = subprocess.run(["compare", "-metric", "AE", "-fuzz", "10%", os.path.join(d, "shown.png"),
                        os.path.join(d, "expected.png"), "null:"], capture_output=True)
    differing = int(float(r.stderr.split()[0]))
    return 1 - differing / (w * (h - top))


def smoke(session):
    session.start_x()
    session.start_xterm()

    def logo_with_prompt(p):
        b = p.box(LIGHT_BLUE)
        if b is None or b[2] * b[3] < p.width * p.height // 3:
            return False
        # The prompt: its band across the top of the picture, where the sky was.
        x, y, w, h = b
        return p.count(LIGHT_BLUE, (x, y, w, h // 8)) < w * (h // 8) * 6 // 10

    shot = session.wait("logo with its prompt", logo_with_prompt)
    box = shot.box(LIGHT_BLUE)
    area = box[2] * box[3]
    for name, rgb, share in (("light blue", LIGHT_BLUE, 0.3), ("yellow", YELLOW, 0.005),
                             ("brown", BROWN, 0.005)):
        n = shot.count(rgb)
        if n < area * share:
            raise Failure(f"the logo's {name} {rgb} covers {n} of {area} pixels, "
                          f"less than {share:.1%}")
    match = matching(session, shot, box)
    print(f"xterm smoke: the logo shown in {box[2]}x{box[3]} pixels, {match:.1%} of them its own")
    if match < 0.95:
        raise Failure(f"only {match:.1%} of the picture's pixels are the logo's: not sixels "
                      f"(block characters match less)")

    session.key("space")
    menu = session.wait("main menu", lambda p: p.count(DOS_BLUE) > p.width * p.height // 3)
    if menu.count(LIGHT_BLUE) > 1000:
        raise Failure("the logo is still on the screen under the main menu")
    session.key("e", "Return")
    status = session.file("status").strip()
    if status != "0":
        raise Failure(f"the program ended with status {status}")
    before, after = session.file("before"), session.file("after")
    if before != after:
        raise Failure(f"the terminal's modes changed:\n{before}\n---\n{after}")
    reports = "".join(open(os.path.join(session.reports, f)).read()
                      for f in sorted(os.listdir(session.reports)))
    if reports:
        raise Failure("the program left sanitizer reports:\n" + reports)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("binary")
    ap.add_argument("--keep", action="store_true", help="keep the screenshots' directory")
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        print(f"xterm smoke: missing tools: {' '.join(missing)} (scripts/setup installs them)",
              file=sys.stderr)
        return 2
    session = Session(binary, args.keep)
    try:
        smoke(session)
    except (Failure, subprocess.CalledProcessError, subprocess.TimeoutExpired) as e:
        detail = getattr(e, "stderr", b"") or b""
        print(f"xterm smoke: FAILED: {e} {detail.decode(errors='replace')}", file=sys.stderr)
        session.keep = True
        session.close()
        return 1
    session.close()
    print("xterm smoke: 1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
