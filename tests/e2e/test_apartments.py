"""The COM apartments of a real run, from Wine's relay log, which names the thread of each call: the main thread
joins the multi-threaded apartment before the launcher's work, and the shell is called on a thread of its own
that entered a single-threaded apartment first."""

import harness

COINIT_MULTITHREADED = 0
COINIT_APARTMENTTHREADED = 2


class Apartments(harness.LauncherTestCase):
    def test_main_thread_multi_threaded_and_the_shell_called_on_a_single_threaded_thread(self):
        stub = self.inst.stub("intern", "Wendrall.exe")
        result = harness.run(self.inst.root, env={"WINEDEBUG": harness.RELAY})
        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.stdout, harness.started_output(stub))

        log = harness.WineLog(result.stderr, harness.EXE)
        main = log.main_thread
        self.assertIsNotNone(main, "the log does not show the launcher's load")
        joins = log.calls("CoInitializeEx", own=True)
        writes = log.calls("WriteFile", own=True)
        shell_calls = log.calls("ShellExecuteExW", own=True)

        on_main = [call for call in joins if call.thread == main]
        self.assertEqual([(int(c.args[0], 16), int(c.args[1], 16)) for c in on_main],
                         [(0, COINIT_MULTITHREADED)], joins)
        self.assertTrue(writes, "no output of the launcher in the log")
        self.assertLess(on_main[0].index, writes[0].index, "the main thread joined after the launcher began")

        self.assertEqual(len(shell_calls), 1, shell_calls)
        shell = shell_calls[0]
        self.assertNotEqual(shell.thread, main, "the shell was called on the main thread")
        on_shell_thread = [call for call in joins if call.thread == shell.thread]
        self.assertEqual([(int(c.args[0], 16), int(c.args[1], 16)) for c in on_shell_thread],
                         [(0, COINIT_APARTMENTTHREADED)], joins)
        self.assertLess(on_shell_thread[0].index, shell.index)


if __name__ == "__main__":
    harness.main()
