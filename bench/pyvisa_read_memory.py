"""What the Python layer costs: read_memory through PyVISA (with the telmorvisa module)
against the same viIn16 called straight into the library, on a GPIB-VXI INSTR session of
the built-in simulated mainframe, and a 1 MiB move_in against viMoveIn16 the same way.

    /usr/bin/python3 bench/pyvisa_read_memory.py BUILD_FOLDER [--calls N] [--repeats N]
"""
import argparse
import ctypes
import os
import statistics
import sys
import tempfile
import time

A16, A24 = 1, 2
LA = 8  # the built-in mainframe's register-based device with A24 memory
BUILTIN = '[[gpib]]\nboard = 0\ntransport = "sim"\n\n[[gpib-vxi]]\nboard = 0\ngpib = 0\n'


def per_call(function, calls, repeats):
    """The median over `repeats` runs of the time of one call, in microseconds."""
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        for _ in range(calls):
            function()
        times.append((time.perf_counter() - start) / calls * 1e6)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--repeats", type=int, default=5)
    options = parser.parse_args()

    with tempfile.NamedTemporaryFile("w", suffix=".toml", delete=False) as config:
        config.write(BUILTIN)
    os.environ.setdefault("TELMOR_VISA_CONFIG", config.name)
    sys.path.insert(0, os.path.join(options.build, "python"))
    import telmorvisa

    rm = telmorvisa.ResourceManager()
    dev = rm.open_resource(f"GPIB-VXI0::{LA}::INSTR")
    session = dev.session
    # The same library through a handle of its own: ctypes alone, without PyVISA's checks.
    lib = ctypes.CDLL(str(rm.visalib.library_path))
    bus = ctypes.c_uint64 if ctypes.sizeof(ctypes.c_void_p) == 8 else ctypes.c_uint32
    lib.viIn16.argtypes = [ctypes.c_uint32, ctypes.c_uint16, bus, ctypes.POINTER(ctypes.c_uint16)]
    lib.viMoveIn16.argtypes = [ctypes.c_uint32, ctypes.c_uint16, bus, bus, ctypes.POINTER(ctypes.c_uint16)]
    lib.viIn16.restype = lib.viMoveIn16.restype = ctypes.c_int32
    value = ctypes.c_uint16()
    out = ctypes.byref(value)
    direct_in16 = lib.viIn16
    elements = 1 << 19  # 1 MiB at 16 bits
    block = (ctypes.c_uint16 * elements)()

    rows = [
        ("read_memory(A16, 0, 16)", lambda: dev.read_memory(A16, 0, 16), lambda: direct_in16(session, A16, 0, out),
         options.calls),
        ("move_in(A24, 0, 512 Ki, 16): 1 MiB", lambda: dev.move_in(A24, 0, elements, 16),
         lambda: lib.viMoveIn16(session, A24, 0, elements, block), max(3, options.calls // 500)),
    ]
    print(f"{'operation':38} {'PyVISA':>12} {'viIn/viMoveIn16':>16} {'ratio':>7}")
    for name, through_pyvisa, straight, calls in rows:
        py = per_call(through_pyvisa, calls, options.repeats)
        c = per_call(straight, calls, options.repeats)
        print(f"{name:38} {py:10.1f}us {c:14.1f}us {py / c:7.2f}")
    dev.close()
    rm.close()
    os.unlink(config.name)


if __name__ == "__main__":
    main()
