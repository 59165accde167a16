#!/usr/bin/env python3
"""Termination signals sent to the real program on a pseudo-terminal.

Each case starts the program with the terminal as its standard input and
output, waits for the point named, sends a signal, and checks what follows:
the exit status (or the prompt coming back), and the terminal settings
equal to those before the start.

Usage: signals.py PROGRAM CARTRIDGE   (run in a folder holding the BIOS;
DISPLAY names the X server). Prints PASS/FAIL lines; status 1 on a failure.
"""
import os
import pty
import select
import signal
import subprocess
import sys
import termios
import time

PROGRAM, CART = sys.argv[1], sys.argv[2]
TIMEOUT = 20.0


class Session:
    """The program on a fresh pseudo-terminal; everything it prints is kept."""

    def __init__(self, args, ignore_sigint=False):
        self.master, slave = pty.openpty()
        self.slave_name = os.ttyname(slave)
        self.before = termios.tcgetattr(slave)
        self.out = b""

        def child_setup():
            os.setsid()
            if ignore_sigint:
                signal.signal(signal.SIGINT, signal.SIG_IGN)

        self.proc = subprocess.Popen([PROGRAM] + args, stdin=slave, stdout=slave, stderr=slave,
                                     preexec_fn=child_setup, close_fds=True)
        os.close(slave)

    def _read(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if ready:
            try:
                data = os.read(self.master, 65536)
            except OSError:  # the slave side is gone: the program ended
                data = b""
            self.out += data
            return bool(data)
        return False

    def wait_for(self, text, start=0):
        """Waits until TEXT appears in the output after offset START; returns its end."""
        end = time.monotonic() + TIMEOUT
        while True:
            at = self.out.find(text, start)
            if at >= 0:
                return at + len(text)
            if time.monotonic() > end:
                raise AssertionError("no %r in the output:\n%s" % (text, self.out.decode(errors="replace")[-2000:]))
            self._read(0.05)

    def wait_condition(self, check, what):
        end = time.monotonic() + TIMEOUT
        while not check():
            if time.monotonic() > end:
                raise AssertionError("timed out waiting for " + what)
            self._read(0.05)

    def settings(self):
        # The settings live in the terminal, shared by both sides: read them
        # through a descriptor of the slave side opened for the purpose.
        fd = os.open(self.slave_name, os.O_RDWR | os.O_NOCTTY)
        try:
            return termios.tcgetattr(fd)
        finally:
            os.close(fd)

    def raw(self):
        return not (self.settings()[3] & termios.ICANON)

    def send(self, text):
        os.write(self.master, text)

    def exit_status(self):
        end = time.monotonic() + TIMEOUT
        while self.proc.poll() is None:
            if time.monotonic() > end:
                self.proc.kill()
                raise AssertionError("the program did not end")
            self._read(0.05)
        return self.proc.returncode

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)


def window_shown(pid):
    found = subprocess.run(["xdotool", "search", "--pid", str(pid), "--onlyvisible", "--name", "."],
                           capture_output=True, text=True)
    return found.returncode == 0 and found.stdout.strip() != ""


def running_command(s, command):
    """At the prompt, starts COMMAND (one that never ends by itself) and waits until it runs."""
    s.wait_for(b"> ")
    start = len(s.out)
    s.send(command + b"\n")
    if command.startswith(b"go"):
        # "go" prints each instruction it executes: the cartridge's loop.
        s.wait_for(b"JMP $400", start)
    else:
        s.wait_condition(s.raw, "the terminal switched for key presses during " + command.decode())


def case_sigint_in_debugger_command(command):
    s = Session([CART, "-debug", "-nosound"])
    try:
        running_command(s, command)
        after = len(s.out)
        s.proc.send_signal(signal.SIGINT)
        s.wait_for(b"> ", after)
        assert s.proc.poll() is None, "the program ended on SIGINT during " + command.decode()
        assert s.settings() == s.before, "terminal settings not restored at the prompt"
        # The debugger goes on taking commands.
        s.send(b"reg\n")
        s.wait_for(b"PC: ", after)
        s.send(b"q\n")
        rc = s.exit_status()
        assert rc == 0, "q after the interrupt: status %d" % rc
    finally:
        s.close()


def case_ending_signal(args, setup, sig, want):
    s = Session(args)
    try:
        setup(s)
        s.proc.send_signal(sig)
        rc = s.exit_status()
        assert rc == want, "status %d, want %d" % (rc, want)
        assert s.settings() == s.before, "terminal settings not restored"
    finally:
        s.close()


def case_sigint_during_continue():
    # "c" runs the machine in the window; SIGINT hands it back as F4 does.
    s = Session([CART, "-debug", "-nosound"])
    try:
        s.wait_for(b"> ")
        s.send(b"c\n")
        s.wait_condition(lambda: window_shown(s.proc.pid), "the window after c")
        after = len(s.out)
        s.proc.send_signal(signal.SIGINT)
        s.wait_for(b"Stopped by SIGINT at ", after)
        s.wait_for(b"> ", after)
        assert s.settings() == s.before, "terminal settings not restored at the prompt"
        s.send(b"q\n")
        rc = s.exit_status()
        assert rc == 0, "q after the interrupt: status %d" % rc
    finally:
        s.close()


def at_prompt(s):
    s.wait_for(b"> ")


def in_window(s):
    s.wait_condition(lambda: window_shown(s.proc.pid), "the window")


def case_ignored_sigint():
    # Inherited as ignored, SIGINT stays ignored: at the prompt it does not
    # end the debugger, which answers the next command.
    s = Session([CART, "-debug", "-nosound"], ignore_sigint=True)
    try:
        s.wait_for(b"> ")
        after = len(s.out)
        s.proc.send_signal(signal.SIGINT)
        s.send(b"reg\n")
        s.wait_for(b"PC: ", after)
        s.send(b"q\n")
        rc = s.exit_status()
        assert rc == 0, "status %d after q" % rc
    finally:
        s.close()


DEBUGGER = [CART, "-debug", "-nosound"]
CASES = [
    ("SIGINT during run returns to the prompt", lambda: case_sigint_in_debugger_command(b"run bad")),
    ("SIGINT during go returns to the prompt", lambda: case_sigint_in_debugger_command(b"go 2000000000")),
    ("SIGINT during c returns to the prompt", case_sigint_during_continue),
    ("SIGTERM during run ends with 143",
     lambda: case_ending_signal(DEBUGGER, lambda s: running_command(s, b"run bad"), signal.SIGTERM, 143)),
    ("SIGHUP during run ends with 129",
     lambda: case_ending_signal(DEBUGGER, lambda s: running_command(s, b"run bad"), signal.SIGHUP, 129)),
    ("SIGINT at the prompt ends with 130",
     lambda: case_ending_signal(DEBUGGER, at_prompt, signal.SIGINT, 130)),
    ("SIGTERM during a windowed run ends with 143",
     lambda: case_ending_signal([CART], in_window, signal.SIGTERM, 143)),
    ("SIGINT during a windowed run ends with 130",
     lambda: case_ending_signal([CART, "-nosound"], in_window, signal.SIGINT, 130)),
    ("an ignored SIGINT stays ignored", case_ignored_sigint),
]

failed = 0
for name, run in CASES:
    try:
        run()
        print("PASS: " + name, flush=True)
    except AssertionError as e:
        print("FAIL: %s: %s" % (name, e), flush=True)
        failed = 1
sys.exit(failed)
