#!/usr/bin/env python3
"""PyVISA-py (Debian's python3-pyvisa-py) against our gateway, unchanged: it finds the
gateway through the portmapper.  Usage: pyvisa_py_client.py GATEWAY_PROGRAM"""
import sys
import unittest

from gateway_process import GatewayProcess, require_portmapper

import pyvisa

GATEWAY = None
IDN = "TELMOR,VXI11 TEST INSTRUMENT,0,1.0\n"


class PyVisaPy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.gateway = GatewayProcess(GATEWAY)
        cls.rm = pyvisa.ResourceManager("@py")

    @classmethod
    def tearDownClass(cls):
        cls.rm.close()
        cls.gateway.stop()

    def open(self, name):
        instrument = self.rm.open_resource(name)
        instrument.timeout = 5000
        self.addCleanup(instrument.close)
        return instrument

    def test_controller_lists_its_logical_addresses(self):
        controller = self.open("TCPIP::127.0.0.1::gpib0,9::INSTR")
        controller.read_termination = None
        controller.write_termination = ""
        self.assertEqual(controller.query("Laddrs?"), "0,8,16,24,32,40\r\n")

    def test_instrument_at_its_secondary_address_identifies_itself(self):
        # The mainframe's message-based DMM at the controller's secondary address 2.
        dmm = self.open("TCPIP::127.0.0.1::gpib0,9,2::INSTR")
        dmm.read_termination = "\n"  # a termination character: termchrset reads
        dmm.write_termination = "\n"
        self.assertEqual(dmm.query("*IDN?"), "SIMULATED,DMM-320,0001,1.0")

    def test_messages_up_to_the_block_size_and_beyond_arrive_whole(self):
        instrument = self.open("TCPIP::127.0.0.1::gpib0,5,3::INSTR")
        instrument.read_termination = None
        instrument.write_termination = ""
        for size in (1, 1019, 1020, 3000):  # ECHO plus these: up to, at and past 1024 bytes
            payload = bytes((i * 7) % 251 + 1 for i in range(size))
            instrument.write_raw(b"ECHO " + payload)
            self.assertEqual(instrument.read_raw(), payload, size)

    def test_lock_is_taken_and_given_back(self):
        instrument = self.open("TCPIP::127.0.0.1::gpib0,5,3::INSTR")
        instrument.lock_excl(timeout=1000)
        instrument.write_termination = "\n"
        instrument.read_termination = "\n"
        self.assertEqual(instrument.query("*IDN?"), IDN.rstrip("\n"))
        instrument.unlock()


if __name__ == "__main__":
    require_portmapper()
    GATEWAY = sys.argv.pop(1)
    unittest.main(verbosity=2)
