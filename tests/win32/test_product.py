"""The shipped 32-bit launcher under 32-bit Wine: a successful start and a missing folder."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402

LINE_MISSING_FOLDER = (b"Woeps de Wendrallmap ontbreekt hier.., heb je die verwijderd? (dat mag niet) "
                       b"(probeer de app opnieuw te installeren..)\r\n")


class Product32(harness.LauncherTestCase):
    def test_successful_start(self):
        stub = self.inst.stub("intern", "Wendrall.exe")
        result = harness.run(self.inst.root)
        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.stdout, harness.started_output(stub))
        record = self.inst.path("intern", "started.txt")
        self.assertTrue(harness.wait_for(lambda: os.path.exists(record), timeout=60), "stand-in never started")

    def test_missing_folder(self):
        result = harness.run(self.inst.root)
        self.assertEqual(result.code, harness.EXIT_FAILURE, result)
        self.assertEqual(result.stdout, harness.ANNOUNCEMENT + LINE_MISSING_FOLDER)


if __name__ == "__main__":
    harness.main()
