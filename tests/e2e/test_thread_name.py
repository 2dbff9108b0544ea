"""The shell thread's name, end to end: Wine's threadname channel shows the name "Brimvale shell start" arriving
on a thread other than the one that gave it, its exec channel shows that this thread is the one that calls the
shell, and the run then goes on to its exact end. Both channels are cheap where a full relay log is not, so this
also runs on the 32-bit product under emulation.

The launcher looks SetThreadDescription up at run time. This test does not show that the pointer type it calls
through has the right calling convention: with a cdecl type the caller's frame pointer absorbs the stack shift
and the run still ends well. The build refuses such a type (see tests/unit/entry_type_test.cpp)."""

import os

import harness

NAME = 'L"Brimvale shell start"'


def debug_text(text):
    """A text as Wine's debug channels print it."""
    return 'L"' + text.replace("\\", "\\\\") + '"'


class ShellThreadName(harness.LauncherTestCase):
    def test_the_shell_thread_is_named_and_the_run_goes_on_to_its_end(self):
        stub = self.inst.stub("intern", "Wendrall.exe")
        result = harness.run(self.inst.root, env={"WINEDEBUG": "+threadname,+exec"})

        log = harness.WineLog(result.stderr)
        renamed = [(thread, text) for _, thread, text in log.lines() if text.endswith(" renamed to " + NAME)]
        self.assertEqual(len(renamed), 1, renamed)
        namer, text = renamed[0]
        # Named from another thread, Wine reports the id of the thread that got the name.
        self.assertIn("Thread ID ", text)
        named = text.split("Thread ID ", 1)[1].split(" ", 1)[0].lower()
        self.assertNotEqual(named, namer)
        shell_runs = [thread for _, thread, text in log.lines()
                      if text.startswith("trace:exec:SHELL_execute mask=")
                      and " file=" + debug_text(harness.wine_path(stub)) + " " in text]
        self.assertEqual(shell_runs, [named], "the shell was not called on the named thread")

        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.stdout, harness.started_output(stub))
        record = self.inst.path("intern", "started.txt")
        self.assertTrue(harness.wait_for(lambda: os.path.exists(record) and os.path.getsize(record) > 0),
                        "the stand-in was never started")
        with open(record, encoding="utf-8") as f:
            self.assertEqual(f.read().splitlines()[1], harness.wine_path(self.inst.root))


if __name__ == "__main__":
    harness.main()
