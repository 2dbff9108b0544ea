"""The launcher's bytes on a pipe: the announcement block, its line ends and its WriteFile calls."""

import harness


class AnnouncementOnAPipe(harness.LauncherTestCase):
    def test_announcement_lines_arrive_exactly_with_crlf_and_no_byte_order_mark(self):
        self.inst.folder("intern")
        result = harness.run(self.inst.root)
        self.assertTrue(result.stdout.startswith(harness.ANNOUNCEMENT), result)
        self.assertFalse(result.stdout.startswith(b"\xef\xbb\xbf"))

    def test_each_line_is_one_write_after_a_zero_length_probe(self):
        result = harness.run(self.inst.root, env={"WINEDEBUG": harness.RELAY})
        writes = harness.WineLog(result.stderr, harness.EXE).calls("WriteFile", own=True)
        sizes = [int(call.args[2], 16) for call in writes]
        self.assertGreaterEqual(len(sizes), 5, sizes)
        self.assertEqual(sizes[0], 0, "the first write is the zero-length probe")
        lines = harness.ANNOUNCEMENT.split(b"\r\n")[:4]
        self.assertEqual(sizes[1:5], [len(line) + 2 for line in lines])


if __name__ == "__main__":
    harness.main()
