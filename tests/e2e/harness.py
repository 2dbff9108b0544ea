"""Runs the launcher under Wine for end-to-end tests.

run() starts the exe with a chosen working directory, arguments and standard input, sends its output to files
and waits for the process itself (Wine's own processes inherit the output handles, so waiting for the end of a
pipe would wait for them too), then for every program it started in that folder. TmuxRun starts it inside
tmux, where Wine gives it a real console: colours show up in capture-pane -e and send-keys reaches
ReadConsoleInputW. Either fails the test when Wine's messages show a crash anywhere in the run.
"""

import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import uuid

EXE = os.environ.get("BRIMVALE_EXE", "")
STUB = os.environ.get("BRIMVALE_STUB", "")
LOADER = os.environ.get("BRIMVALE_WINE_LOADER", "/usr/lib/wine/wine64")
# Starts a loader with what Wine needs on this machine.
WINE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wine")
WINE_SH = os.path.join(WINE, "wine.sh")
# How many times slower than natively Wine runs here: CTest raises it where 32-bit Wine runs under an emulator.
# Every time limit of the harness is given for a native machine and stretched by it.
TIME_SCALE = float(os.environ.get("BRIMVALE_TIME_SCALE", "1"))
# 32-bit Wine under an emulator (qemu-i386), where some of Wine's own behaviour differs.
EMULATED = os.environ.get("BRIMVALE_WIN32_MODE") == "emulated"

ANNOUNCEMENT = (b"----INIT----\r\n"
                b"Copyright (c) 2026 Orvane. Alle rechten voorbehouden.\r\n"
                b"Orvane - Brimvale 1.2.0\r\n"
                b" \r\n")

EXIT_FAILURE = 254  # -2 as a Linux parent reads it


class Result:
    def __init__(self, stdout, stderr, code, outlived=(), what="a run"):
        self.stdout = stdout
        self.stderr = stderr
        self.code = code
        # The process ids of the programs it started that still ran when it ended (and were then waited for).
        self.outlived = list(outlived)
        self.what = what

    def __repr__(self):
        return f"Result(code={self.code}, stdout={self.stdout!r})"

    def report(self):
        return run_report(self.what, self.code, self.stdout, self.stderr)


# Of Wine's messages a failure report shows the last lines, long lines cut, and none of the trace lines of its
# debug channels (a relay log has millions).
REPORT_LINES = 40
REPORT_WIDTH = 400
TRACE = re.compile(rb"^(?:[0-9a-f]+:)*(?:trace:|Call |Ret )")


def run_report(what, code, stdout, stderr, screen=None):
    """What a failure report says of one run: its exit code, its output and the end of Wine's messages."""
    lines = [line[:REPORT_WIDTH] for line in stderr.splitlines() if not TRACE.match(line)]
    shown = lines[-REPORT_LINES:]
    text = [f"run: {what}", f"  exit code: {'none (it still ran)' if code is None else code}"]
    if screen is not None:
        text.append("  screen:")
        text += [f"    {line}" for line in screen.rstrip("\n").split("\n")]
    else:
        text.append(f"  standard output ({len(stdout)} bytes): {stdout[-2000:]!r}")
    text.append(f"  Wine's messages ({len(stderr)} bytes, {len(shown)} of {len(lines)} lines without traces)"
                + (":" if shown else ""))
    text += [f"    {line.decode('utf-8', 'replace')}" for line in shown]
    return "\n".join(text)


# The runs of the test under way, newest last, for its failure report: whatever a failed assertion says, the
# report then shows each run's exit code and Wine's messages. Each entry has report().
RUNS = []


class ReportingResult(unittest.TextTestResult):
    """Adds the runs of a failed test (or subtest) to its report."""

    def startTest(self, test):
        RUNS.clear()
        super().startTest(test)

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        RUNS.clear()  # each subtest reports its own runs

    # Where unittest renders a failure or an error, of a test or a subtest, into the text it reports.
    def _exc_info_to_string(self, err, test):
        text = super()._exc_info_to_string(err, test)
        if not RUNS:
            return text
        return text + "\nRuns of this test, newest last:\n" + "\n".join(run.report() for run in RUNS) + "\n"


def run_tests():
    """Runs the script's tests, with the runs of each failed one in its report."""
    unittest.main(testRunner=unittest.TextTestRunner(verbosity=2, resultclass=ReportingResult))


def seconds(native):
    """A time limit or pause given for a native machine, as long as it takes here."""
    return native * TIME_SCALE


def wine_env(extra=None):
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    if extra:
        env.update(extra)
    return env


class RunTimeout(AssertionError):
    """A run that did not end in time; the harness has ended it."""


class Crashed(AssertionError):
    """Wine reported an unhandled exception during a run: a crash fails the test, whatever the exit code."""


def crash_patterns():
    with open(os.path.join(WINE, "crash-lines"), "rb") as f:
        lines = [line.rstrip(b"\n") for line in f]
    return [re.compile(line) for line in lines if line and not line.startswith(b"#")]


# What Wine writes to standard error when a program of the run crashes (tests/wine/crash-lines, which the
# shell runners read too).
CRASHES = crash_patterns()


def check_no_crash(messages, what):
    """Raises Crashed on the first line of Wine's messages of a run that shows a crash."""
    for line in messages.splitlines():
        if any(pattern.search(line) for pattern in CRASHES):
            raise Crashed(f"{what} crashed: {line.decode('utf-8', 'replace')}")


def inside(path, folder):
    return path == folder or path.startswith(folder.rstrip("/") + "/")


# How long the programs that a run started may outlive it (the stand-in that lingers stays ten seconds).
STARTED_TIME_LIMIT = 60


class RunProcesses:
    """The Wine processes of one run in folder. The run's environment (env) carries a variable of its own, which
    Wine hands on to every program the run starts, and to its own services when the run started them; those
    work in the Wine prefix and are left out."""

    MARK = "BRIMVALE_HARNESS_RUN"

    def __init__(self, folder, env=None):
        self.mark = uuid.uuid4().hex
        self.env = wine_env({**(env or {}), self.MARK: self.mark})
        self.folder = os.path.realpath(folder)
        prefix = self.env.get("WINEPREFIX")
        self.prefix = os.path.realpath(prefix) if prefix else None

    def running(self):
        """The process ids of the run's programs that still run: the launcher and whatever it started, such as
        the stand-in for the internal application."""
        wanted = f"{self.MARK}={self.mark}".encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if wanted not in f.read().split(b"\0"):
                        continue
                cwd = os.readlink(f"/proc/{entry}/cwd")
            except OSError:  # gone, a zombie, or not ours to read
                continue
            if inside(cwd, self.folder) and not (self.prefix and inside(cwd, self.prefix)):
                found.append(int(entry))
        return found

    def wait(self, what):
        """Waits until the run's programs have ended too, since a crash of one shows only in the messages it
        writes before it ends. Those still running after STARTED_TIME_LIMIT are ended, and the test fails."""
        limit = seconds(STARTED_TIME_LIMIT)
        deadline = time.monotonic() + limit
        while True:
            running = self.running()
            if not running:
                return
            if time.monotonic() > deadline:
                break
            time.sleep(0.05)
        for pid in running:
            try:
                os.kill(pid, 9)
            except OSError:
                pass
        raise RunTimeout(f"{what}: the programs it started (processes {running}) still ran {limit:g} s after it "
                         "ended and were ended")


def run(cwd, args=(), stdin=None, env=None, timeout=120, exe=None):
    """Runs the launcher (or another exe) in cwd; stdin is a path, None meaning /dev/null. A run that outlives
    its time limit is ended, and a run in which Wine saw a crash fails, and with either the test fails."""
    scratch = tempfile.mkdtemp(prefix="brimvale-run-")
    try:
        out_path = os.path.join(scratch, "out")
        err_path = os.path.join(scratch, "err")
        limit = seconds(timeout)
        with open(stdin or os.devnull, "rb") as inp, open(out_path, "wb") as out, open(err_path, "wb") as err:
            processes = RunProcesses(cwd, env)
            process = subprocess.Popen([WINE_SH, LOADER, exe or EXE, *args], cwd=cwd, stdin=inp, stdout=out,
                                       stderr=err, env=processes.env)
            try:
                code = process.wait(timeout=limit)
            except subprocess.TimeoutExpired:
                code = None
                process.kill()  # the loader itself: wine.sh has become it
                process.wait()
        what = f"{exe or EXE} {list(args)}"
        outlived = []
        if code is not None:
            outlived = processes.running()
            processes.wait(f"{what} in {cwd}")
        with open(out_path, "rb") as f:
            stdout = f.read()
        with open(err_path, "rb") as f:
            stderr = f.read()
        result = Result(stdout, stderr, code, outlived, f"{what} in {cwd}")
        RUNS.append(result)
        if code is None:
            raise RunTimeout(f"{what} in {cwd} still ran after {limit:g} s and was ended "
                             f"(process {process.pid}); its output so far: {stdout!r}")
        check_no_crash(stderr, f"{what} (exit code {code})")
        return result
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def check_not_waited_for(result):
    """Fails a successful start unless the program it started still ran when the launcher ended: had the
    launcher waited for it, nothing would have outlived it."""
    if not result.outlived:
        raise AssertionError(f"the launcher waited for the application: nothing it started outlived it ({result})")


def wait_for(predicate, timeout=30.0, interval=0.1):
    """The first true value of predicate within timeout (stretched by TIME_SCALE), else its last value."""
    deadline = time.monotonic() + seconds(timeout)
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


def start_line(exe):
    """The line with which the launcher hands a file to the shell."""
    return b"Interne app starten.. " + wine_path(exe).encode() + b"\r\n"


def started_output(exe):
    """All that a run writes which finds Wendrall.exe at exe and starts it."""
    return ANNOUNCEMENT + b"Windows app gevonden.\r\n" + start_line(exe)


class TmuxRun:
    """The launcher in a detached tmux session of a private tmux server, on a real Wine console."""

    def __init__(self, cwd, args=(), width=160, height=50, env=None, stderr=None, exe=None):
        """env overrides the Wine variables; stderr, a file path, takes Wine's own messages (else a file of the
        run's own); exe runs another program in place of the launcher. Wine's messages stay off the screen,
        and wait_exit fails the test when they show a crash."""
        self.scratch = tempfile.mkdtemp(prefix="brimvale-tmux-")
        self.socket = os.path.join(self.scratch, "tmux.sock")
        self.code_file = os.path.join(self.scratch, "code")
        self.exe = exe or EXE
        self.messages = stderr or os.path.join(self.scratch, "stderr")
        self.processes = RunProcesses(cwd, env)
        variables = self.processes.env
        exports = " ".join(f"{k}={shlex.quote(variables[k])}" for k in ("WINEPREFIX", "WINEDEBUG", RunProcesses.MARK)
                           if k in variables)
        command = (f"cd {shlex.quote(cwd)} && env {exports} {shlex.quote(WINE_SH)} {shlex.quote(LOADER)} "
                   f"{shlex.quote(self.exe)} "
                   + " ".join(shlex.quote(a) for a in args) + f" 2>{shlex.quote(self.messages)}"
                   + f"; echo $? > {shlex.quote(self.code_file)}.tmp; mv {shlex.quote(self.code_file)}.tmp "
                   + f"{shlex.quote(self.code_file)}; sleep 30")
        self._tmux("new-session", "-d", "-s", "run", "-x", str(width), "-y", str(height), "bash", "-c", command)
        self.what = f"{self.exe} {list(args)} on a console in {cwd}"
        RUNS.append(self)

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
        """The exit code, or None when the launcher is still running after timeout; a run that crashed, the
        launcher or what it started, fails."""
        wait_for(lambda: self.exit_code() is not None, timeout)
        code = self.exit_code()
        if code is not None:
            self.processes.wait(f"{self.exe} on a console")
            with open(self.messages, "rb") as f:
                check_no_crash(f.read(), f"{self.exe} on a console (exit code {code})")
        return code

    def report(self):
        """The run as it stands: a failure is reported before the test's clean-up closes it."""
        try:
            screen = self.capture(colours=False)
        except (OSError, subprocess.CalledProcessError):
            screen = "(gone)"
        try:
            with open(self.messages, "rb") as f:
                messages = f.read()
        except OSError:
            messages = b""
        return run_report(self.what, self.exit_code(), b"", messages, screen)

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True, stdin=subprocess.DEVNULL)
        shutil.rmtree(self.scratch, ignore_errors=True)


def image_size(exe):
    """SizeOfImage from the PE header: how far the loaded exe reaches past its base."""
    with open(exe, "rb") as f:
        head = f.read(4096)
    pe = struct.unpack_from("<I", head, 0x3C)[0]
    # The optional header follows the four-byte signature and the 20-byte file header; SizeOfImage is at 56 in
    # both PE32 and PE32+.
    return struct.unpack_from("<I", head, pe + 4 + 20 + 56)[0]


class Call:
    def __init__(self, index, thread, module, name, args, ret):
        self.index, self.thread, self.module, self.name, self.args, self.ret = index, thread, module, name, args, ret

    def __repr__(self):
        return f"{self.thread}:{self.module}.{self.name}({','.join(self.args)})"


# The debug channels of a relay log that WineLog can read the launcher's own calls from: every call with its
# thread, the process id on each line, and where the exe was loaded.
RELAY = "+pid,+loaddll,+relay"


class WineLog:
    """Wine's debug output of a run. Each line starts with the id of the thread that wrote it (with +pid, the id
    of its process before that); Wine's thread ids are unique across its processes, but other Wine processes log
    into the same file (its services, a started program), and Wine's own programs are loaded at the same base
    as the launcher."""

    LINE = re.compile(r"^(?:([0-9a-f]{4,8}):)?([0-9a-f]{4,8}):(.*)$")
    CALL = re.compile(r"^Call ([\w.-]+)\.(\w+)\((.*)\) ret=([0-9a-f]+)$")
    LOADED = re.compile(r'^trace:loaddll:\w+ Loaded L"(.*)" at ([0-9a-f]+): ')

    def __init__(self, data, exe=None):
        """data: the log; exe: the launcher that ran, whose process, main thread and image the log then locates
        (with the channels of RELAY)."""
        self.entries = []
        for line in data.decode("utf-8", "replace").splitlines():
            match = self.LINE.match(line)
            if match:
                self.entries.append(match.groups())
        self.process = self.main_thread = self.image = None
        if exe:
            wanted = wine_path(exe).lower()
            for process, thread, text in self.entries:
                loaded = self.LOADED.match(text)
                if loaded and loaded.group(1).replace("\\\\", "\\").lower() == wanted:
                    # The exe is loaded on the thread that then runs it: the main thread.
                    base = int(loaded.group(2), 16)
                    self.process, self.main_thread = process, thread
                    self.image = range(base, base + image_size(exe))
                    break

    def lines(self, thread=None):
        """(index, thread, text) of each line, of one thread if given."""
        return [(i, t, text) for i, (_, t, text) in enumerate(self.entries) if thread is None or t == thread]

    def calls(self, name, own=False):
        """The relay log's calls of a function, whichever DLL exports it (ole32 forwards to combase, kernel32 to
        kernelbase); own: only those that the launcher's own code made, in its process from inside its image."""
        found = []
        for index, (process, thread, text) in enumerate(self.entries):
            match = self.CALL.match(text)
            if match and match.group(2) == name:
                ret = int(match.group(4), 16)
                if own and (self.process is None or process != self.process or ret not in self.image):
                    continue
                found.append(Call(index, thread, match.group(1), name, match.group(3).split(","), ret))
        return found


class LauncherTestCase(unittest.TestCase):
    """Gives each test a fresh installation folder."""

    def setUp(self):
        self.inst = Installation()
        self.addCleanup(self.inst.remove)


def loader_runs():
    try:
        return subprocess.run([WINE_SH, LOADER, "--version"], capture_output=True, stdin=subprocess.DEVNULL,
                              timeout=300).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def main(needs=("BRIMVALE_EXE", "BRIMVALE_STUB")):
    """Runs the script's tests; needs: the variables that name the executables they run. Without a loader that
    runs here (asked first: there nothing could run, built or not) nothing is tested and the script exits 77,
    which CTest takes for a skip only where this machine cannot run the label's programs; a variable that is not
    set or names no file is a broken rig or build and fails."""
    if not loader_runs():
        print(f"NOT RUN: {LOADER} cannot run on this machine (see scripts/win32-setup)")
        sys.exit(77)
    for variable in needs:
        path = os.environ.get(variable, "")
        if not path:
            print(f"FAILED: {variable} is not set; CTest sets it to the built executable")
            sys.exit(1)
        if not os.path.isfile(path):
            print(f"FAILED: {variable} names no file: {path}")
            sys.exit(1)
    run_tests()
