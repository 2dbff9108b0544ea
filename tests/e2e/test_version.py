"""The launcher's version resource, read back under Wine by a probe that asks GetFileVersionInfoW and
VerQueryValueW for the fields a file's properties show. The launcher itself never reads it: its announcement keeps
a version of its own, and it imports no DLL through which it could read the resource."""

import os
import subprocess
import unittest

import harness

PROBE = os.environ.get("BRIMVALE_VERSION_PROBE", "")

EXPECTED = [
    ("FixedSignature", "0xFEEF04BD"),
    ("FixedStructVersion", "0x00010000"),
    ("FixedFileVersion", "1.0.0.0"),
    ("FixedProductVersion", "1.0.0.0"),
    ("FixedFileFlagsMask", "0x0000003F"),  # VS_FFI_FILEFLAGSMASK
    ("FixedFileFlags", "0x00000000"),  # a release: no debug, pre-release, patched or private build
    ("FixedFileOS", "0x00040004"),  # VOS_NT_WINDOWS32
    ("FixedFileType", "0x00000001"),  # VFT_APP
    ("FixedFileSubtype", "0x00000000"),
    ("FixedFileDate", "0x00000000.0x00000000"),  # no date stamp
    ("Translation", "041304B0"),  # Dutch (Netherlands), Unicode
    ("CompanyName", "Orvane"),
    ("FileDescription", "Consolestarter van Orvane Brimvale"),
    ("FileVersion", "1.0.0.0"),
    ("InternalName", "Brimvale"),
    ("LegalCopyright", "Copyright (c) 2026 Orvane. Alle rechten voorbehouden."),
    ("OriginalFilename", "Brimvale.exe"),
    ("ProductName", "Brimvale"),
    ("ProductVersion", "1.0.0.0"),
]


class VersionResource(unittest.TestCase):
    def test_every_field_has_its_exact_value(self):
        exe = os.path.abspath(harness.EXE)
        result = harness.run(os.path.dirname(exe), [harness.wine_path(exe)], exe=PROBE)
        self.assertEqual(result.code, 0, f"{result}, stderr={result.stderr!r}")
        lines = result.stdout.decode("utf-8").split("\n")
        self.assertEqual(lines[-1], "", result)
        fields = [tuple(line.partition("=")[::2]) for line in lines[:-1]]
        self.assertEqual([name for name, _ in fields], [name for name, _ in EXPECTED], result)
        for (name, value), (_, expected) in zip(fields, EXPECTED):
            with self.subTest(name):
                self.assertEqual(value, expected, name)

    def test_launcher_imports_nothing_that_reads_version_resources(self):
        dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", harness.EXE], check=True, capture_output=True,
                              stdin=subprocess.DEVNULL).stdout.decode("ascii", "replace")
        dlls = [line.split(":", 1)[1].strip().lower() for line in dump.splitlines() if "DLL Name:" in line]
        self.assertIn("kernel32.dll", dlls)
        self.assertEqual([dll for dll in dlls if "version" in dll], [], dlls)


if __name__ == "__main__":
    harness.main(needs=("BRIMVALE_EXE", "BRIMVALE_VERSION_PROBE"))
