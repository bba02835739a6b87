"""Finding, opening and closing resources through PyVISA, and the attributes of every
device against the mainframe's description."""
import unittest

from pyvisa import constants, errors

import support
from telmorvisa import GPIBVXIBackplane, GPIBVXIInstrument, GPIBVXIMessageInstrument

GPIB_VXI = constants.InterfaceType.gpib_vxi
CLASSES = {"memory": constants.VXIClass.memory, "extended": constants.VXIClass.extended,
           "message": constants.VXIClass.message, "register": constants.VXIClass.register}
SPACES = {"A16": constants.AddressSpace.a16, "A24": constants.AddressSpace.a24, "A32": constants.AddressSpace.a32}
EVERY_INSTR = {support.instr(d) for d in support.DEVICES}


class ListingTest(unittest.TestCase):
    def setUp(self):
        self.rm = support.manager()

    def test_instr_resources_are_listed_once_each(self):
        found = self.rm.list_resources()
        self.assertEqual(len(found), len(set(found)))
        self.assertTrue(EVERY_INSTR <= set(found), sorted(EVERY_INSTR - set(found)))
        self.assertTrue(all(name.endswith("::INSTR") for name in found), found)

    def test_everything_adds_memacc_and_backplane(self):
        found = set(self.rm.list_resources("?*"))
        self.assertTrue(EVERY_INSTR <= found)
        self.assertIn("GPIB-VXI0::MEMACC", found)
        self.assertTrue({"GPIB-VXI0::BACKPLANE", "GPIB-VXI0::0::BACKPLANE"} & found, sorted(found))

    def test_expressions(self):
        cases = [
            ("GPIB-VXI0::?::INSTR", {"GPIB-VXI0::0::INSTR", "GPIB-VXI0::8::INSTR"}),
            ("GPIB-VXI0::[13]?::INSTR", {"GPIB-VXI0::16::INSTR", "GPIB-VXI0::32::INSTR"}),
            ("GPIB-VXI0::24::INSTR|GPIB-VXI0::40::INSTR", {"GPIB-VXI0::24::INSTR", "GPIB-VXI0::40::INSTR"}),
            ("GPIB-VXI0::MEM?*", {"GPIB-VXI0::MEMACC"}),
            ("GPIB-VXI0::MEM*", set()),  # * repeats the character before it
            ("GPIB-VXI7::?*", set()),
        ]
        for query, expected in cases:
            self.assertEqual(set(self.rm.list_resources(query)), expected, query)


class AttributeTest(unittest.TestCase):
    def test_every_device_matches_its_description(self):
        rm = support.manager()
        mainframe = support.DESCRIPTION["backplane"]["mainframe_la"]
        for d in support.DEVICES:
            with self.subTest(device=d["name"]):
                name = support.instr(d)
                res = rm.open_resource(name)
                try:
                    message = d["class"] == "message"
                    self.assertIsInstance(res, GPIBVXIMessageInstrument if message else GPIBVXIInstrument)
                    self.assertEqual(res.resource_name, name)
                    self.assertEqual(res.interface_type, GPIB_VXI)
                    self.assertEqual(res.interface_number, 0)
                    self.assertEqual(res.resource_class, "INSTR")
                    self.assertEqual(res.manufacturer_id, d["manufacturer"])
                    self.assertEqual(res.model_code, d["model"])
                    self.assertEqual(res.logical_address, d["logical_address"])
                    self.assertEqual(res.slot, d.get("slot", -1))
                    self.assertEqual(res.mainframe_logical_address, mainframe)
                    self.assertEqual(res.commander_logical_address, d.get("commander", -1))
                    self.assertEqual(res.immediate_servant,
                                     d.get("commander") == support.CONTROLLER["logical_address"])
                    self.assertEqual(res.device_class, CLASSES[d["class"]])
                    space = d.get("memory_space", "A16")
                    self.assertEqual(res.memory_space, SPACES[space])
                    if space != "A16":
                        self.assertEqual(res.memory_base, d["memory_base"])
                        self.assertEqual(res.memory_size, d["memory_size"])
                    self.assertEqual(res.primary_address, support.CONTROLLER["primary"])
                    if message:
                        self.assertEqual(res.secondary_address, d["secondary"])
                finally:
                    res.close()

    def test_memacc_and_backplane(self):
        rm = support.manager()
        for name, resource_class in (("GPIB-VXI0::MEMACC", "MEMACC"), ("GPIB-VXI0::0::BACKPLANE", "BACKPLANE")):
            with self.subTest(name=name):
                res = rm.open_resource(name)
                try:
                    self.assertEqual(res.resource_name, name)
                    self.assertEqual(res.interface_type, GPIB_VXI)
                    self.assertEqual(res.resource_class, resource_class)
                    if resource_class == "BACKPLANE":
                        self.assertIsInstance(res, GPIBVXIBackplane)
                        self.assertEqual(res.mainframe_logical_address,
                                         support.DESCRIPTION["backplane"]["mainframe_la"])
                finally:
                    res.close()


class NamesAndErrorsTest(unittest.TestCase):
    def setUp(self):
        self.rm = support.manager()

    def test_gpib_name_reaches_the_library_without_a_secondary_address(self):
        name = f"GPIB0::{support.CONTROLLER['primary']}::INSTR"
        res = self.rm.open_resource(name)
        try:
            self.assertEqual(res.resource_name, name)
            self.assertEqual(res.secondary_address, constants.VI_NO_SEC_ADDR)
        finally:
            res.close()

    def test_bad_names(self):
        cases = [
            ("GPIB-VXI0::99::INSTR", constants.StatusCode.error_resource_not_found),  # no device there
            ("GPIB-VXI5::8::INSTR", constants.StatusCode.error_resource_not_found),   # not configured
            ("GPIB-VXI0::8::BOGUS", constants.StatusCode.error_invalid_resource_name),
            ("GPIB-VXI0::300::INSTR", constants.StatusCode.error_invalid_resource_name),
        ]
        for name, status in cases:
            with self.subTest(name=name):
                with self.assertRaises(errors.VisaIOError) as caught:
                    self.rm.open_resource(name)
                self.assertEqual(caught.exception.error_code, status)


class CloseTest(unittest.TestCase):
    def test_closing_a_locking_session_releases_its_lock(self):
        rm = support.manager()
        name = support.instr(support.DEVICES[1])
        holder = rm.open_resource(name)
        other = rm.open_resource(name)
        try:
            holder.lock_excl()
            with self.assertRaises(errors.VisaIOError) as caught:
                other.read_memory(constants.VI_A16_SPACE, 0, 16)
            self.assertEqual(caught.exception.error_code, constants.StatusCode.error_resource_locked)
            holder.close()
            self.assertEqual(other.read_memory(constants.VI_A16_SPACE, 0, 16) & 0xFFF,
                             support.DEVICES[1]["manufacturer"])
        finally:
            other.close()
            holder.close()

    def test_everything_closes_and_opens_again(self):
        rm = support.manager()
        names = [support.instr(d) for d in support.DEVICES[:3]] + ["GPIB-VXI0::MEMACC", "GPIB-VXI0::0::BACKPLANE"]
        opened = [rm.open_resource(name) for name in names]
        sessions = [res.session for res in opened]
        for res in opened:
            res.close()
        self.assertEqual(rm.list_opened_resources(), [])
        for session in sessions:
            with self.assertRaises(errors.VisaIOError) as caught:
                rm.visalib.get_attribute(session, constants.VI_ATTR_TMO_VALUE)
            self.assertEqual(caught.exception.error_code, constants.StatusCode.error_invalid_object)
        kept = rm.open_resource(names[1])
        rm.close()  # closes what is still open under it
        with self.assertRaises(errors.InvalidSession):
            kept.session
        # A new manager opens the interface again.
        fresh = support.manager()
        self.assertIsNot(fresh, rm)
        res = fresh.open_resource(names[1])
        self.assertEqual(res.manufacturer_id, support.DEVICES[1]["manufacturer"])
        res.close()

if __name__ == "__main__":
    support.main()
