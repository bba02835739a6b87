"""What PyVISA's ctypes layer gets wrong for VXI resources, found by probing it, and the
mends.  Each probe asks the PyVISA in use how it behaves, never which version it is, so a
PyVISA that has a thing right is left alone.
"""
import contextlib
import ctypes

from pyvisa import constants, highlevel
from pyvisa.ctwrapper import types as vtypes
from pyvisa.resources import Resource

# The VISA standard's bus address and size types are as wide as a pointer: 64 bits on a
# 64-bit system.  The "Ex" forms and the ...64 types are 64 bits everywhere.
BUS = ctypes.c_uint64 if ctypes.sizeof(ctypes.c_void_p) == 8 else ctypes.c_uint32
BUS64 = ctypes.c_uint64

# Where each operation takes a bus address or size (argument index, C type), as the
# standard declares it.  Output arguments are pointers to the type.
_A, _S, _A64, _PA, _PA64 = BUS, BUS, BUS64, ctypes.POINTER(BUS), ctypes.POINTER(BUS64)
BUS_ARGUMENTS = {
    **{f"viIn{w}": {2: _A} for w in (8, 16, 32, 64)},
    **{f"viOut{w}": {2: _A} for w in (8, 16, 32, 64)},
    **{f"viMove{d}{w}": {2: _A, 3: _S} for d in ("In", "Out") for w in (8, 16, 32, 64)},
    **{f"viMove{d}{w}Ex": {2: _A64, 3: _S} for d in ("In", "Out") for w in (8, 16, 32, 64)},
    "viMove": {2: _A, 5: _A, 7: _S},
    "viMoveEx": {2: _A64, 5: _A64, 7: _S},
    "viMoveAsync": {2: _A, 5: _A, 7: _S},
    "viMoveAsyncEx": {2: _A64, 5: _A64, 7: _S},
    "viMapAddress": {2: _A, 3: _S},
    "viMapAddressEx": {2: _A64, 3: _S},
    "viMemAlloc": {1: _S, 2: _PA},
    "viMemAllocEx": {1: _S, 2: _PA64},
    "viMemFree": {1: _A},
    "viMemFreeEx": {1: _A64},
}


def _shape(ctype):
    """("pointer" or "value", width in bytes) of a ctypes type; None for anything else."""
    try:
        if isinstance(ctype, type) and issubclass(ctype, ctypes._Pointer):
            return "pointer", ctypes.sizeof(ctype._type_)
        return "value", ctypes.sizeof(ctype)
    except TypeError:
        return None


# ---- bus address and size argument types --------------------------------------------

def wrong_bus_arguments(lib):
    """{function name: {index: C type}} for every loaded function whose declared bus
    address or size argument is not the standard's width."""
    wrong = {}
    for name, wanted in BUS_ARGUMENTS.items():
        try:
            function = getattr(lib, name)
        except AttributeError:  # the library has no such function
            continue
        declared = list(function.argtypes or ())  # none declared: ctypes passes what it is given
        bad = {i: t for i, t in wanted.items() if i < len(declared) and _shape(declared[i]) != _shape(t)}
        if bad:
            wrong[name] = bad
    return wrong


def mend_bus_arguments(lib):
    """Declares the standard's widths; returns the names of the functions changed."""
    wrong = wrong_bus_arguments(lib)
    for name, bad in wrong.items():
        function = getattr(lib, name)
        declared = list(function.argtypes)
        for i, t in bad.items():
            declared[i] = t
        function.argtypes = declared
    return sorted(wrong)


# ---- the output of viMemAlloc ---------------------------------------------------------

class _AllocProbe:
    """Stands in for the ctypes library: records how big an output viMemAlloc is given."""

    def __init__(self):
        self.room = {}

    def _record(self, name, out):
        target = getattr(out, "_obj", out)
        self.room[name] = ctypes.sizeof(target)
        return constants.StatusCode.success

    def viMemAlloc(self, session, size, out):
        return self._record("viMemAlloc", out)

    def viMemAllocEx(self, session, size, out):
        return self._record("viMemAllocEx", out)


def memory_allocation_wrong(visalib):
    """Whether the library object's memory_allocation gives viMemAlloc (or viMemAllocEx)
    an output of another width than the standard's, or returns something other than a
    number."""
    probe = _AllocProbe()
    function = visalib.memory_allocation.__func__  # called on the probe in place of the library
    offset, _ = function(probe, 1, 16)
    offset_ex, _ = function(probe, 1, 16, True)
    return (probe.room.get("viMemAlloc") != ctypes.sizeof(BUS)
            or probe.room.get("viMemAllocEx") != ctypes.sizeof(BUS64)
            or not isinstance(offset, int) or not isinstance(offset_ex, int))


def memory_allocation(library, session, size, extended=False):
    """viMemAlloc(Ex) with an output of the standard's width; returns (offset, status)."""
    offset = BUS64() if extended else BUS()
    if extended:
        status = library.viMemAllocEx(session, size, ctypes.byref(offset))
    else:
        status = library.viMemAlloc(session, size, ctypes.byref(offset))
    return offset.value, status


def mend_memory_allocation(visalib):
    """Gives this library object a memory_allocation of the right width."""
    if not memory_allocation_wrong(visalib):
        return False
    visalib.memory_allocation = memory_allocation.__get__(visalib)
    return True


# ---- attribute types ------------------------------------------------------------------

# The types the standard defines that attributes of memory and windows use.
BUS_TYPES = {"ViBusAddress64": BUS64, "ViBusSize64": BUS64}


def missing_bus_types():
    return sorted(name for name in BUS_TYPES if not hasattr(vtypes, name))


def mend_bus_types():
    missing = missing_bus_types()
    for name in missing:
        setattr(vtypes, name, BUS_TYPES[name])
        setattr(vtypes, "ViP" + name[2:], ctypes.POINTER(BUS_TYPES[name]))
    return missing


# ---- resource names -------------------------------------------------------------------

# Names that must reach viOpen as written.
PROBE_NAMES = ("GPIB0::5::INSTR", "GPIB-VXI0::24::INSTR", "GPIB-VXI0::MEMACC", "GPIB-VXI0::BACKPLANE",
               "GPIB-VXI0::0::BACKPLANE")


class _OpenProbe:
    """Stands in for a resource manager: records the name a resource opens with."""

    class _Library:
        library_path = "probe"

    def __init__(self):
        self.visalib = self._Library()
        self.session = 1
        self.opened = None

    @contextlib.contextmanager
    def ignore_warning(self, *codes):
        yield

    def open_bare_resource(self, name, access_mode=None, open_timeout=None):
        self.opened = name
        return 1, constants.StatusCode.success


def rewritten_names(resource_class=Resource):
    """{name as written: name that reaches viOpen} where PyVISA's resource classes
    change a name before opening it."""
    changed = {}
    for name in PROBE_NAMES:
        probe = _OpenProbe()
        resource = resource_class(probe, name)
        try:
            resource.open()
        finally:
            resource.session = None  # nothing was opened: nothing to close
        if probe.opened != name:
            changed[name] = probe.opened
    return changed


# ---- resource classes -------------------------------------------------------------------

def registered_class(interface_type, resource_class):
    return highlevel.ResourceManager._resource_classes.get((interface_type, resource_class))


def has_register_and_message_methods(python_class):
    return python_class is not None and all(
        hasattr(python_class, m) for m in ("read_memory", "move_in", "write", "query", "read_stb"))
