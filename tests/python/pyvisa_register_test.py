"""Register and memory access through PyVISA: configuration registers, memory, 1 MiB block
moves, windows with peek and poke, viMove, shared memory and word-serial queries."""
import unittest

import numpy
from pyvisa import constants, errors

import support
from telmorvisa import GPIBVXIInstrument, GPIBVXIMemory, GPIBVXIMessageInstrument

A16, A24, A32 = constants.VI_A16_SPACE, constants.VI_A24_SPACE, constants.VI_A32_SPACE
MiB = 1 << 20

DIGITIZER = support.device("DIGITIZER")
DMM = support.device("DMM")
STORE = support.device("STORE")


def id_register(d):
    """The ID register a device's description implies: class, address space, manufacturer."""
    classes = {"memory": 0, "extended": 1, "message": 2, "register": 3}
    spaces = {"A24": 0, "A32": 1, "A16": 3}
    return classes[d["class"]] << 14 | spaces[d.get("memory_space", "A16")] << 12 | d["manufacturer"]


def hex_bytes(text):
    return bytes.fromhex(text.replace("_", " "))


class RegisterTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rm = support.manager()
        cls.dev = cls.rm.open_resource(support.instr(DIGITIZER))

    @classmethod
    def tearDownClass(cls):
        cls.dev.close()

    def test_register_device_gets_the_register_class(self):
        self.assertIsInstance(self.dev, GPIBVXIInstrument)
        self.assertNotIsInstance(self.dev, GPIBVXIMessageInstrument)

    def test_configuration_registers_are_relative_to_the_device(self):
        self.assertEqual(self.dev.read_memory(A16, 0x00, 16), id_register(DIGITIZER))
        for entry in DIGITIZER["registers"]:
            self.assertEqual(self.dev.read_memory(A16, entry["offset"], 16), entry["value"], hex(entry["offset"]))
        self.dev.write_memory(A16, 0x22, 0xBEEF, 16)
        self.assertEqual(self.dev.read_memory(A16, 0x22, 16), 0xBEEF)
        self.assertEqual(self.dev.read_memory(A16, 0x22, 8), 0xBE)
        self.assertEqual(self.dev.read_memory(A16, 0x23, 8), 0xEF)

    def test_memory_is_relative_to_the_base(self):
        first = hex_bytes(DIGITIZER["memory_contents"][0]["hex"])
        self.assertEqual(self.dev.read_memory(A24, 0, 16), int.from_bytes(first[:2], "big"))
        self.assertEqual(self.dev.read_memory(A24, 3, 8), first[3])
        last = DIGITIZER["memory_size"] - 2
        self.dev.write_memory(A24, last, 0x5AA5, 16)
        self.assertEqual(self.dev.read_memory(A24, last, 16), 0x5AA5)
        self.dev.write_memory(A24, 0x11, 0x7E, 8)
        self.assertEqual(self.dev.read_memory(A24, 0x10, 16) & 0xFF, 0x7E)

    def test_offset_past_the_window_is_refused(self):
        with self.assertRaises(errors.VisaIOError) as caught:
            self.dev.read_memory(A24, DIGITIZER["memory_size"], 16)
        self.assertEqual(caught.exception.error_code, constants.StatusCode.error_invalid_offset)

    def test_wide_accesses_are_not_supported(self):
        for width in (32, 64):
            with self.assertRaises(errors.VisaIOError) as caught:
                self.dev.read_memory(A16, 0, width)
            self.assertEqual(caught.exception.error_code, constants.StatusCode.error_nonsupported_width, width)

    def test_one_mebibyte_in_and_out_at_16_bits(self):
        data = numpy.random.default_rng(15).integers(0, 1 << 16, MiB // 2, dtype=numpy.uint16)
        self.dev.move_out(A24, 0x80000, len(data), data.tolist(), 16)
        back = numpy.array(self.dev.move_in(A24, 0x80000, len(data), 16), dtype=numpy.uint16)
        self.assertEqual(back.tobytes(), data.tobytes())
        # The same memory byte by byte: 16-bit elements most significant byte first.
        as_bytes = bytes(self.dev.move_in(A24, 0x80000, MiB, 8))
        self.assertEqual(as_bytes, data.astype(">u2").tobytes())

    def test_window_peek_and_poke(self):
        address = self.dev.map_address(A24, 0x1000, 0x100)
        try:
            self.assertEqual(self.dev.window_size, 0x100)
            self.assertEqual(self.dev.window_base, 0x1000)
            self.dev.poke(16, address + 2, 0x1234)
            self.assertEqual(self.dev.peek(16, address + 2), 0x1234)
            self.dev.poke(8, address + 5, 0x99)
            self.assertEqual(self.dev.peek(8, address + 5), 0x99)
        finally:
            self.dev.unmap_address()
        self.assertEqual(self.dev.read_memory(A24, 0x1002, 16), 0x1234)
        self.assertEqual(self.dev.read_memory(A24, 0x1005, 8), 0x99)

    def test_move_inside_the_mainframe(self):
        pattern = list(range(0x100, 0x180))
        self.dev.move_out(A24, 0x20000, len(pattern), pattern, 16)
        self.dev.move(A24, 0x20000, 16, A24, 0x30000, 16, len(pattern))
        self.assertEqual(self.dev.move_in(A24, 0x30000, len(pattern), 16), pattern)


class MemoryAccessTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rm = support.manager()
        cls.mem = cls.rm.open_resource("GPIB-VXI0::MEMACC")

    @classmethod
    def tearDownClass(cls):
        cls.mem.close()

    def test_memacc_gets_its_class(self):
        self.assertIsInstance(self.mem, GPIBVXIMemory)

    def test_offsets_are_absolute(self):
        for d in support.DEVICES:
            self.assertEqual(self.mem.read_memory(A16, 0xC000 + 64 * d["logical_address"], 16), id_register(d), d["name"])
        first = hex_bytes(DIGITIZER["memory_contents"][0]["hex"])
        self.assertEqual(self.mem.read_memory(A24, DIGITIZER["memory_base"], 16), int.from_bytes(first[:2], "big"))

    def test_a32_beyond_24_bits(self):
        entry = STORE["memory_contents"][0]
        expected = hex_bytes(entry["hex"])
        address = STORE["memory_base"] + entry["offset"]
        self.assertEqual(self.mem.read_memory(A32, address, 16), int.from_bytes(expected[:2], "big"))
        self.mem.write_memory(A32, address + 0x100, 0xA5, 8)
        self.assertEqual(self.mem.read_memory(A32, address + 0x100, 8), 0xA5)
        with self.assertRaises(errors.VisaIOError) as caught:
            self.mem.move_in(A32, address, 2, 16)
        self.assertEqual(caught.exception.error_code, constants.StatusCode.error_nonsupported_offset)


class SharedMemoryAndWordSerialTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rm = support.manager()
        cls.ctrl = cls.rm.open_resource(support.instr(support.CONTROLLER))
        cls.dmm = cls.rm.open_resource(support.instr(DMM))

    @classmethod
    def tearDownClass(cls):
        cls.dmm.close()
        cls.ctrl.close()

    def test_shared_memory_allocations_are_distinct_numbers(self):
        first = self.ctrl.memory_allocation(0x100)
        second = self.ctrl.memory_allocation(0x100)
        self.assertIsInstance(first, int)
        self.assertGreaterEqual(abs(second - first), 0x100)
        self.ctrl.memory_free(second)
        self.ctrl.memory_free(first)
        with self.assertRaises(errors.VisaIOError):
            self.ctrl.memory_free(first)

    def test_word_serial_queries(self):
        for entry in DMM["word_serial"]:
            wide = entry["command"] > 0xFFFF
            mode = constants.VI_VXI_CMD32_RESP32 if wide else constants.VI_VXI_CMD16_RESP16
            self.assertEqual(self.dmm.vxi_command_query(mode, entry["command"]), entry["response"],
                             hex(entry["command"]))


class TriggerTest(unittest.TestCase):
    def setUp(self):
        self.rm = support.manager()

    def test_lines_and_routes_on_the_backplane(self):
        backplane = self.rm.open_resource("GPIB-VXI0::0::BACKPLANE")
        try:
            backplane.trigger_id = constants.TriggerID.ttl3
            backplane.assert_trigger(constants.TriggerProtocol.sync)
            backplane.map_trigger(constants.VI_TRIG_TTL0, constants.VI_TRIG_TTL1)
            backplane.unmap_trigger(constants.VI_TRIG_TTL0)  # every destination of TTL0
        finally:
            backplane.close()

    def test_software_trigger_needs_a_message_based_device(self):
        dmm = self.rm.open_resource(support.instr(DMM))
        digitizer = self.rm.open_resource(support.instr(DIGITIZER))
        try:
            self.assertEqual(dmm.trigger_id, constants.VI_TRIG_SW)
            dmm.assert_trigger()  # the word-serial Trigger
            with self.assertRaises(errors.VisaIOError) as caught:
                digitizer.assert_trigger()
            self.assertEqual(caught.exception.error_code, constants.StatusCode.error_nonsupported_operation)
        finally:
            digitizer.close()
            dmm.close()


if __name__ == "__main__":
    support.main()
