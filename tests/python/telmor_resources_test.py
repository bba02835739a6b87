"""telmor resources: the names a program opens and their attributes, as the VISA library
serves them."""
import os
import re
import subprocess
import tempfile
import unittest

import support

PROGRAM = os.environ["TELMOR_TEST_PROGRAM"]


def telmor(*args, env=None):
    return subprocess.run([PROGRAM, *args], capture_output=True, text=True, timeout=60, env=env)


def listing(output):
    """{resource name: {label: value}} from the command's output."""
    blocks = {}
    current = None
    for line in output.splitlines():
        if not line.startswith(" "):
            current = blocks.setdefault(line.strip(), {})
        elif current is not None:
            label, value = re.split(r"\s{2,}", line.strip(), maxsplit=1)
            current[label] = value
    return blocks


class ResourcesCommandTest(unittest.TestCase):
    def test_lists_what_pyvisa_lists(self):
        run = telmor("resources", "--library", support.LIBRARY)
        self.assertEqual(run.returncode, 0, run.stderr)
        blocks = listing(run.stdout)
        self.assertEqual(set(blocks), set(support.manager().list_resources("?*")))

    def test_attributes_follow_the_description(self):
        run = telmor("resources", "GPIB-VXI0::?*::INSTR", "--library", support.LIBRARY)
        self.assertEqual(run.returncode, 0, run.stderr)
        blocks = listing(run.stdout)
        self.assertEqual(set(blocks), {support.instr(d) for d in support.DEVICES})
        for d in support.DEVICES:
            with self.subTest(device=d["name"]):
                shown = blocks[support.instr(d)]
                self.assertEqual(shown["interface type"], "GPIB-VXI")
                self.assertEqual(shown["resource class"], "INSTR")
                self.assertEqual(shown["manufacturer"], f"0x{d['manufacturer']:03X}")
                self.assertEqual(shown["model code"], f"0x{d['model']:03X}")
                self.assertEqual(shown["logical address"], str(d["logical_address"]))
                self.assertEqual(shown["slot"], str(d["slot"]) if "slot" in d else "-")
                self.assertEqual(shown["device class"], d["class"])
                self.assertEqual(shown["memory space"], d.get("memory_space", "A16"))
                if "memory_base" in d:
                    self.assertEqual(int(shown["memory base"], 16), d["memory_base"])
                    self.assertEqual(int(shown["memory size"], 16), d["memory_size"])

    def test_the_library_beside_the_program_is_the_default(self):
        run = telmor("resources", "GPIB-VXI0::8::INSTR")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(list(listing(run.stdout)), ["GPIB-VXI0::8::INSTR"])

    def test_no_match(self):
        run = telmor("resources", "GPIB-VXI7::?*", "--library", support.LIBRARY)
        self.assertEqual((run.returncode, run.stdout), (0, "no resource matches GPIB-VXI7::?*\n"))

    def test_a_bad_configuration_is_shown_and_nothing_listed(self):
        with tempfile.NamedTemporaryFile("w", suffix=".toml") as bad:
            bad.write("[[gpib]]\nboard = 0\ntransport = \"carrier pigeon\"\n")
            bad.flush()
            env = dict(os.environ, TELMOR_VISA_CONFIG=bad.name)
            run = telmor("resources", "--library", support.LIBRARY, env=env)
        self.assertEqual(run.returncode, 3)
        self.assertEqual(run.stdout, "")
        self.assertIn(os.path.basename(bad.name) + ":3:", run.stderr)
        self.assertIn("VI_ERROR_SYSTEM_ERROR", run.stderr)


if __name__ == "__main__":
    support.main()
