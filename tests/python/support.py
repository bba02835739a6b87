"""What the PyVISA tests share: the mainframe description they run on, one resource manager
on the library of the build, and a runner whose exit status ctest reads (77: skipped)."""
import os
import sys
import tomllib
import unittest

from pyvisa import errors

import telmorvisa

SKIPPED = 77

DESCRIPTION_FILE = os.environ["TELMOR_TEST_DESCRIPTION"]
LIBRARY = os.environ["TELMOR_TEST_LIBRARY"]

with open(DESCRIPTION_FILE, "rb") as _file:
    DESCRIPTION = tomllib.load(_file)

CONTROLLER = DESCRIPTION["controller"]
DEVICES = [CONTROLLER] + DESCRIPTION["device"]


def device(name):
    return next(d for d in DEVICES if d.get("name") == name)


def instr(d):
    return f"GPIB-VXI0::{d['logical_address']}::INSTR"


_manager = None


def manager():
    """The resource manager of the run, on the build's library by path; a new one once a
    test has closed it."""
    global _manager
    try:
        _manager.session
    except (AttributeError, errors.InvalidSession):
        _manager = telmorvisa.ResourceManager(LIBRARY)
    return _manager


def main():
    """Runs the tests named on the command line (default: all of the calling module);
    exit status 0 passed, 1 failed, 77 every test skipped."""
    program = unittest.main(module="__main__", exit=False, verbosity=2)
    result = program.result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.testsRun and len(result.skipped) == result.testsRun:
        sys.exit(SKIPPED)
    sys.exit(0)
