"""PyVISA on the Telmor VISA library: GPIB-VXI resources served through TELMOR32.

    import telmorvisa
    rm = telmorvisa.ResourceManager()          # the library of this build, or the installed one
    print(rm.list_resources("?*"))
    digitizer = rm.open_resource("GPIB-VXI0::8::INSTR")
    print(hex(digitizer.read_memory(1, 0, 16)))  # its ID register: A16 (1), offset 0

The resource manager mends what the PyVISA in use gets wrong for these resources, each
found by probing it (see gaps.py): resource classes for GPIB-VXI INSTR, MEMACC and
BACKPLANE, the width of the bus address and size types, the ViBusAddress64/ViBusSize64
types, and names that must reach viOpen as written.
"""
from .manager import LIBRARY_NAME, ResourceManager, library_path
from .resources import GPIBVXIBackplane, GPIBVXIInstrument, GPIBVXIMemory, GPIBVXIMessageInstrument

__all__ = [
    "LIBRARY_NAME",
    "ResourceManager",
    "library_path",
    "GPIBVXIBackplane",
    "GPIBVXIInstrument",
    "GPIBVXIMemory",
    "GPIBVXIMessageInstrument",
]
