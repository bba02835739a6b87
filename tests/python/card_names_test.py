"""A GPIB instrument on a card, through PyVISA: the name a user writes reaches the card as
written.  The instrument (of the Linux GPIB library double) answers at its primary address
only, as a plain instrument does; PyVISA alone appends a secondary address 0 it does not
answer."""
import os
import unittest

import pyvisa
from pyvisa import errors

import support
import telmorvisa

NAME = "GPIB0::5::INSTR"
IDENTITY = "TELMOR,GPIB DOUBLE,5,0"


class CardNameTest(unittest.TestCase):
    def test_the_module_opens_the_name_as_written(self):
        manager = telmorvisa.ResourceManager(support.LIBRARY)
        try:
            instrument = manager.open_resource(NAME, read_termination="\n", timeout=5000)
            self.assertEqual(instrument.query("*IDN?"), IDENTITY)
            self.assertEqual(instrument.read_stb(), 0)
            instrument.close()
        finally:
            manager.close()

    def test_pyvisa_alone_asks_for_secondary_address_0(self):
        manager = pyvisa.ResourceManager(support.LIBRARY)
        try:
            with self.assertRaises(errors.VisaIOError) as raised:
                manager.open_resource(NAME)
            self.assertEqual(raised.exception.error_code, pyvisa.constants.StatusCode.error_resource_not_found)
        finally:
            manager.close()


if __name__ == "__main__":
    support.main()
