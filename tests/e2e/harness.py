"""Runs the launcher under Wine for end-to-end tests.

run() starts the exe with a chosen working directory, arguments and standard input, sends its output to files
and waits for the process itself (Wine's own processes inherit the output handles, so waiting for the end of a
pipe would wait for them too). TmuxRun starts it inside tmux, where Wine gives it a real console: colours show
up in capture-pane -e and send-keys reaches ReadConsoleInputW.
"""

import os
import shlex
import shutil
import subprocess
import tempfile
import time
import unittest

EXE = os.environ.get("BRIMVALE_EXE", "")
STUB = os.environ.get("BRIMVALE_STUB", "")
LOADER = os.environ.get("BRIMVALE_WINE_LOADER", "/usr/lib/wine/wine64")

ANNOUNCEMENT = (b"----INIT----\r\n"
                b"Copyright (c) 2026 Orvane. Alle rechten voorbehouden.\r\n"
                b"Orvane - Brimvale 1.2.0\r\n"
                b" \r\n")

EXIT_FAILURE = 254  # -2 as a Linux parent reads it


class Result:
    def __init__(self, stdout, stderr, code):
        self.stdout = stdout
        self.stderr = stderr
        self.code = code

    def __repr__(self):
        return f"Result(code={self.code}, stdout={self.stdout!r})"


def wine_env(extra=None):
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    # 32-bit Wine under qemu-i386 needs the whole 32-bit address space reserved (see tests/wine/run.sh).
    env.setdefault("QEMU_RESERVED_VA", "0xffff0000")
    if extra:
        env.update(extra)
    return env


def run(cwd, args=(), stdin=None, env=None, timeout=120, exe=None):
    """Runs the launcher (or another exe) in cwd; stdin is a path, None meaning /dev/null."""
    scratch = tempfile.mkdtemp(prefix="brimvale-run-")
    try:
        out_path = os.path.join(scratch, "out")
        err_path = os.path.join(scratch, "err")
        with open(stdin or os.devnull, "rb") as inp, open(out_path, "wb") as out, open(err_path, "wb") as err:
            process = subprocess.Popen([LOADER, exe or EXE, *args], cwd=cwd, stdin=inp, stdout=out, stderr=err,
                                       env=wine_env(env))
            code = process.wait(timeout=timeout)
        with open(out_path, "rb") as f:
            stdout = f.read()
        with open(err_path, "rb") as f:
            stderr = f.read()
        return Result(stdout, stderr, code)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def wait_for(predicate, timeout=30.0, interval=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    return predicate()


class Installation:
    """A temporary folder laid out like an installation: make() builds what a case asks for."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="brimvale-inst-")

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def folder(self, *parts):
        os.makedirs(self.path(*parts), exist_ok=True)
        return self.path(*parts)

    def file(self, *parts, data=b""):
        os.makedirs(os.path.dirname(self.path(*parts)), exist_ok=True)
        with open(self.path(*parts), "wb") as f:
            f.write(data)
        return self.path(*parts)

    def stub(self, *parts):
        """The recording stand-in for the internal application, copied to the given place."""
        os.makedirs(os.path.dirname(self.path(*parts)), exist_ok=True)
        shutil.copyfile(STUB, self.path(*parts))
        return self.path(*parts)

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def wine_path(path):
    """The Windows form of a Linux path under Wine's Z: drive."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class TmuxRun:
    """The launcher in a detached tmux session of a private tmux server, on a real Wine console."""

    def __init__(self, cwd, args=(), width=160, height=50, env=None, stderr=None):
        """env overrides the Wine variables; stderr, a file path, takes Wine's own messages off the screen."""
        self.scratch = tempfile.mkdtemp(prefix="brimvale-tmux-")
        self.socket = os.path.join(self.scratch, "tmux.sock")
        self.code_file = os.path.join(self.scratch, "code")
        variables = wine_env(env)
        exports = " ".join(f"{k}={shlex.quote(variables[k])}" for k in ("WINEPREFIX", "WINEDEBUG", "QEMU_RESERVED_VA")
                           if k in variables)
        redirect = f" 2>{shlex.quote(stderr)}" if stderr else ""
        command = (f"cd {shlex.quote(cwd)} && env {exports} {shlex.quote(LOADER)} {shlex.quote(EXE)} "
                   + " ".join(shlex.quote(a) for a in args) + redirect
                   + f"; echo $? > {shlex.quote(self.code_file)}.tmp; mv {shlex.quote(self.code_file)}.tmp "
                   + f"{shlex.quote(self.code_file)}; sleep 30")
        self._tmux("new-session", "-d", "-s", "run", "-x", str(width), "-y", str(height), "bash", "-c", command)

    def _tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, *args], check=True, capture_output=True,
                              stdin=subprocess.DEVNULL).stdout.decode("utf-8", "replace")

    def capture(self, colours=True):
        return self._tmux("capture-pane", "-p", *(["-e"] if colours else []), "-t", "run")

    def send_keys(self, *keys):
        self._tmux("send-keys", "-t", "run", *keys)

    def exit_code(self):
        try:
            with open(self.code_file) as f:
                return int(f.read().strip())
        except (FileNotFoundError, ValueError):
            return None

    def wait_exit(self, timeout=60.0):
        return wait_for(lambda: self.exit_code() is not None, timeout) and self.exit_code()

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True, stdin=subprocess.DEVNULL)
        shutil.rmtree(self.scratch, ignore_errors=True)


def relay_calls(stderr, function):
    """The argument lists of the relay log's calls of one function ("KERNEL32.WriteFile")."""
    calls = []
    marker = f"Call {function}(".encode()
    for line in stderr.splitlines():
        at = line.find(marker)
        if at >= 0:
            inside = line[at + len(marker):]
            calls.append(inside[:inside.find(b")")].decode("ascii", "replace").split(","))
    return calls


class LauncherTestCase(unittest.TestCase):
    """Gives each test a fresh installation folder."""

    def setUp(self):
        if not EXE or not os.path.exists(EXE):
            self.skipTest("BRIMVALE_EXE is not set to a built launcher")
        self.inst = Installation()
        self.addCleanup(self.inst.remove)


def main():
    unittest.main(verbosity=2)
