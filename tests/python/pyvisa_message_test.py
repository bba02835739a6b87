"""A message-based GPIB-VXI device through PyVISA: text queries, and service requests
waited for in the queue and delivered to a handler."""
import threading
import unittest

from pyvisa import constants

import support
from telmorvisa import GPIBVXIMessageInstrument

DMM = support.device("DMM")
SRQ = constants.EventType.service_request
WAIT_MS = 10000  # generous: an answer comes in milliseconds


class MessageTest(unittest.TestCase):
    def setUp(self):
        self.dmm = support.manager().open_resource(support.instr(DMM), read_termination="\n", timeout=WAIT_MS)

    def tearDown(self):
        self.dmm.close()

    def test_identification_query(self):
        self.assertIsInstance(self.dmm, GPIBVXIMessageInstrument)
        identity = DMM["text"]["identity"]
        expected = ",".join(identity[k] for k in ("manufacturer", "model", "serial", "firmware"))
        self.assertEqual(self.dmm.query("*IDN?"), expected)

    def test_registers_and_text_on_one_session(self):
        self.assertEqual(self.dmm.read_memory(constants.VI_A16_SPACE, 0, 16) & 0xFFF, DMM["manufacturer"])
        self.assertEqual(self.dmm.query("*IDN?").split(",")[0], DMM["text"]["identity"]["manufacturer"])
        self.assertEqual(self.dmm.read_memory(constants.VI_A16_SPACE, 0, 16) & 0xFFF, DMM["manufacturer"])


class ServiceRequestTest(unittest.TestCase):
    """The device requests service when an operation completes (*OPC with the event status
    bit enabled into the status byte)."""

    def setUp(self):
        self.dmm = support.manager().open_resource(support.instr(DMM), read_termination="\n", timeout=WAIT_MS)
        self.dmm.write("*CLS")
        self.dmm.write("*ESE 1")
        self.dmm.write("*SRE 32")
        self.assertEqual(self.dmm.read_stb() & 0x40, 0)

    def tearDown(self):
        self.dmm.write("*SRE 0")
        self.dmm.close()

    def request_service(self):
        self.dmm.write("*CLS")
        self.dmm.write("*OPC")

    def test_wait_on_event(self):
        self.dmm.enable_event(SRQ, constants.EventMechanism.queue)
        try:
            self.request_service()
            response = self.dmm.wait_on_event(SRQ, WAIT_MS)
            self.assertFalse(response.timed_out)
            self.assertEqual(response.event.event_type, SRQ)
            self.assertTrue(self.dmm.read_stb() & 0x40)
        finally:
            self.dmm.disable_event(SRQ, constants.EventMechanism.queue)

    def test_wait_for_srq(self):
        # Enabled first: a request made while the event is off is not queued.
        self.dmm.enable_event(SRQ, constants.EventMechanism.queue)
        self.request_service()
        self.dmm.wait_for_srq(WAIT_MS)

    def test_install_handler(self):
        called = threading.Event()
        seen = []

        def handler(session, event_type, context, user_handle):
            seen.append((getattr(session, "value", session), event_type))  # ctypes may hand a ViSession
            called.set()
            return constants.StatusCode.success

        self.dmm.install_handler(SRQ, handler)
        try:
            self.dmm.enable_event(SRQ, constants.EventMechanism.handler)
            self.request_service()
            self.assertTrue(called.wait(WAIT_MS / 1000), "the handler was not called")
            self.assertEqual(seen[0], (self.dmm.session, SRQ))
            self.dmm.disable_event(SRQ, constants.EventMechanism.handler)
        finally:
            self.dmm.uninstall_handler(SRQ, handler)
        self.assertTrue(self.dmm.read_stb() & 0x40)


if __name__ == "__main__":
    support.main()
