"""The module's probes find each gap where it is and change nothing where PyVISA is right."""
import ctypes
import unittest

from pyvisa.ctwrapper import functions
from pyvisa.ctwrapper import types as vtypes
from pyvisa.resources import Resource

import support
from telmorvisa import gaps

U32, U64 = ctypes.c_uint32, ctypes.c_uint64
BUS = U64 if ctypes.sizeof(ctypes.c_void_p) == 8 else U32


class FakeFunction:
    def __init__(self, *argtypes):
        self.argtypes = list(argtypes)


class FakeLibrary:
    """Declares viMove and viMemAlloc as PyVISA 1.11.3 does, or as the standard does."""

    def __init__(self, bus):
        self.viMove = FakeFunction(U32, ctypes.c_uint16, bus, ctypes.c_uint16, ctypes.c_uint16, bus,
                                   ctypes.c_uint16, bus)
        self.viMemAlloc = FakeFunction(U32, bus, ctypes.POINTER(bus))


class BusArgumentsTest(unittest.TestCase):
    def test_narrow_declarations_are_widened_once(self):
        lib = FakeLibrary(U32)
        if BUS is U32:
            self.skipTest("bus addresses are 32 bits on this system: nothing to widen")
        self.assertEqual(sorted(gaps.wrong_bus_arguments(lib)), ["viMemAlloc", "viMove"])
        self.assertEqual(gaps.mend_bus_arguments(lib), ["viMemAlloc", "viMove"])
        self.assertIs(lib.viMove.argtypes[7], BUS)
        self.assertIs(lib.viMove.argtypes[1], ctypes.c_uint16)  # the others are kept
        self.assertEqual(ctypes.sizeof(lib.viMemAlloc.argtypes[2]._type_), 8)
        self.assertEqual(gaps.mend_bus_arguments(lib), [])

    def test_right_declarations_are_left_alone(self):
        lib = FakeLibrary(BUS)
        before = list(lib.viMove.argtypes)
        self.assertEqual(gaps.mend_bus_arguments(lib), [])
        self.assertEqual(lib.viMove.argtypes, before)

    def test_the_loaded_library_is_declared_as_the_standard_says(self):
        rm = support.manager()
        self.assertEqual(gaps.wrong_bus_arguments(rm.visalib.lib), {})
        self.assertEqual(ctypes.sizeof(rm.visalib.lib.viMove.argtypes[7]), ctypes.sizeof(BUS))


class MemoryAllocationTest(unittest.TestCase):
    def test_probe_tells_the_narrow_output_from_the_right_one(self):
        class Narrow:
            memory_allocation = functions.memory_allocation

        class Right:
            memory_allocation = gaps.memory_allocation

        narrow = Narrow()
        wrong = (ctypes.sizeof(functions.ViBusAddress) != ctypes.sizeof(BUS)
                 or not isinstance(functions.memory_allocation(gaps._AllocProbe(), 1, 16)[0], int))
        self.assertEqual(gaps.memory_allocation_wrong(narrow), wrong)
        self.assertFalse(gaps.memory_allocation_wrong(Right()))
        self.assertFalse(gaps.mend_memory_allocation(Right()))

    def test_the_loaded_library_gets_a_right_one(self):
        self.assertFalse(gaps.memory_allocation_wrong(support.manager().visalib))


class TypesAndNamesTest(unittest.TestCase):
    def test_types_are_added_and_existing_ones_kept(self):
        support.manager()
        self.assertEqual(gaps.missing_bus_types(), [])
        self.assertEqual(ctypes.sizeof(vtypes.ViBusSize64), 8)
        self.assertEqual(ctypes.sizeof(vtypes.ViBusAddress64), 8)
        self.assertEqual(gaps.mend_bus_types(), [])

    def test_probe_of_names(self):
        class KeepsNames(Resource):
            def __init__(self, resource_manager, resource_name):
                super().__init__(resource_manager, resource_name)
                self._resource_name = resource_name

        self.assertEqual(gaps.rewritten_names(KeepsNames), {})
        changed = gaps.rewritten_names(Resource)
        self.assertTrue(set(changed) <= set(gaps.PROBE_NAMES))
        self.assertEqual(support.manager().mends["names"], bool(changed))


if __name__ == "__main__":
    support.main()
