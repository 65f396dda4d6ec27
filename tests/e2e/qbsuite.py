# The suite's frame: scenarios registered by name, each run in its own temporary directory and
# tmux server, checks that raise Failure, known faults reported apart, sanitizer reports of the
# program collected after each scenario, and the summary.
import os
import shutil
import tempfile
import threading
import time
import traceback
from contextlib import contextmanager

import qbterm
from qbterm import Failure, Program, Tmux

SCENARIOS = []


def scenario(name):
    """Registers the decorated function(ctx) as a scenario."""
    def register(fn):
        SCENARIOS.append((name, fn))
        return fn
    return register


class Context:
    """One scenario's resources: its directory, its tmux server and the program runs in it."""

    def __init__(self, name, binary, source, keep=False):
        self.name, self.binary, self.source = name, binary, source
        self.dir = tempfile.mkdtemp(prefix=f"qb-e2e-{name}-")
        # A program built with the sanitizers writes its reports here (on the terminal they
        # would be lost in the pane); a program built without them ignores the options.
        self.reports = tempfile.mkdtemp(prefix=f"qb-e2e-{name}-reports-")
        self.keep = keep
        self.tmux = None
        self.runs = 0
        self.programs = []
        self.known = []  # (what, why) of checks that fail on a fault already reported
        self.notes = []

    def server(self, extended_keys=False):
        """The scenario's tmux server; a new one (killing the old) when the key mode changes."""
        if self.tmux is not None and self.tmux.extended_keys != extended_keys:
            self.tmux.kill()
            self.tmux = None
        if self.tmux is None:
            suffix = f"{os.getpid()}-{threading.get_ident() % 100000}-{time.monotonic_ns() % 10**6}"
            self.tmux = Tmux(f"qbe2e-{self.name}-{suffix}", self.dir, extended_keys)
            self.tmux.extended_keys = extended_keys
        return self.tmux

    def program(self, term="tmux-256color", size=(80, 25), env=None, args=(), record=False,
                extended_keys=False, directory=None):
        self.runs += 1
        log = f"log_path={self.reports}/report:log_exe_name=1"
        variables = {"QUELLBASE_DRIVE_C": directory or self.dir,
                     "QUELLBASE_DATA": os.path.join(self.source, "data"),
                     "ASAN_OPTIONS": f"{log}:detect_leaks=1:halt_on_error=1:abort_on_error=0",
                     "UBSAN_OPTIONS": f"{log}:print_stacktrace=1:halt_on_error=1",
                     "LSAN_OPTIONS": log}
        variables.update(env or {})
        p = Program(self.server(extended_keys), directory or self.dir, self.binary, self.runs,
                    term=term, size=size, env=variables, args=args, record=record)
        self.programs.append(p)
        return p

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    @contextmanager
    def known_fault(self, what, why):
        """A check that fails because of a program fault that is reported and not fixed here:
        its failure is listed apart and does not fail the suite; when it passes, that is noted so
        that the mark can go."""
        try:
            yield
        except Failure as e:
            self.known.append((what, why, str(e).split("\n")[0][:300]))
        else:
            self.notes.append(f"known fault no longer seen: {what}")

    def sanitizer_reports(self):
        """The reports the program's runs left, each after its file's name; "" when none."""
        out = ""
        for f in sorted(os.listdir(self.reports)):
            with open(os.path.join(self.reports, f), errors="replace") as r:
                out += f"---- {f}\n{r.read()}"
        return out

    def cleanup(self):
        for p in self.programs:
            pid = p.pid
            if pid is None:
                try:
                    pid = int(open(os.path.join(p.dir, f"qb.pid.{p.run}")).read().strip() or 0)
                except (OSError, ValueError):
                    pid = 0
            if pid and qbterm.alive(pid):
                try:
                    os.kill(pid, 9)
                except OSError:
                    pass
        if self.tmux is not None:
            self.tmux.kill()
        if not self.keep:
            shutil.rmtree(self.dir, ignore_errors=True)

    def remove_reports(self):
        if not self.keep:
            shutil.rmtree(self.reports, ignore_errors=True)


def check(condition, message):
    if not condition:
        raise Failure(message)


def run_one(name, fn, binary, source, keep):
    ctx = Context(name, binary, source, keep)
    start = time.monotonic()
    error = None
    try:
        fn(ctx)
    except Failure as e:
        error = str(e)
    except Exception:  # a fault of the suite itself
        error = "the scenario broke:\n" + traceback.format_exc()
    finally:
        ctx.cleanup()
    # Every run of the program has ended by now (the cleanup kills what is left).
    reports = ctx.sanitizer_reports()
    ctx.remove_reports()
    if reports:
        error = (error + "\n" if error else "") + "the program left sanitizer reports:\n" + reports
    return name, error, time.monotonic() - start, ctx
