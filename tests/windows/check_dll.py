#!/usr/bin/python3
"""Checks a built TELMOR32.dll or visa32.dll: machine, export table, imports, version record.

usage: check_dll.py component|visa DLL 32|64
Run with /usr/bin/python3, which has Debian's python3-pefile.
"""
import sys

import pefile

# The component's exports and their ordinals; nothing at ordinal 1.
COMPONENT_EXPORTS = {
    "TELMOR_revision": 2, "TELMOR_open": 3, "TELMOR_close": 4, "TELMOR_numDevs": 5,
    "TELMOR_getDevs": 6, "TELMOR_getDevInfo": 7, "TELMOR_assertTrigger": 8, "TELMOR_out": 9,
    "TELMOR_in": 10, "TELMOR_moveOut": 11, "TELMOR_moveIn": 12, "TELMOR_mapAddress": 13,
    "TELMOR_unmapAddress": 14, "TELMOR_poke": 15, "TELMOR_peek": 16, "TELMOR_memFree": 17,
    "TELMOR_memAlloc": 18, "TELMOR_moveVXI": 19, "TELMOR_VxiCommandQuery": 20,
    "TELMOR_mapTrigger": 21, "TELMOR_unmapTrigger": 22, "TELMOR_assertUtilSignal": 23,
    "TELMOR_assertIntrSignal": 24, "TELMOR_getBackplaneInfo": 25,
}

# The VISA functions the component calls, all imported from visa32.dll by plain name.
COMPONENT_VISA_IMPORTS = {
    "viOpenDefaultRM", "viOpen", "viClose", "viGetAttribute", "viSetAttribute", "viLock",
    "viUnlock", "viRead", "viWrite", "viClear", "viEnableEvent", "viWaitOnEvent",
}

# What the stand-in serves: the standard functions of our VISA header.
STANDIN_EXPORTS = COMPONENT_VISA_IMPORTS | {"viStatusDesc", "viDisableEvent", "viDiscardEvents", "viReadSTB",
                                            "viAssertTrigger"}

VERSION_STRINGS = {
    "FileDescription": "VISA Library Component for GPIB-VXI",
    "FileVersion": "2.5.2 (Build 1)",
    "ProductVersion": "0.0.0 (Build 0)",
    "ProductName": "None",
    "InternalName": "TELMOR32",
    "OriginalFilename": "TELMOR32",
}

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}
MACHINE = {32: 0x14C, 64: 0x8664}
VFT_DLL = 2

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def exports_of(pe):
    directory = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    if directory is None:
        return None, {}
    table = {}
    for symbol in directory.symbols:
        check(symbol.forwarder is None, f"ordinal {symbol.ordinal} is forwarded to {symbol.forwarder}")
        check(symbol.name is not None, f"ordinal {symbol.ordinal} has no name")
        if symbol.name is not None:
            table[symbol.name.decode()] = symbol.ordinal
    return directory, table


def imports_of(pe):
    imports = {}
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        dll = entry.dll.decode().lower()
        names = imports.setdefault(dll, set())
        for symbol in entry.imports:
            check(symbol.name is not None, f"{dll}: ordinal {symbol.ordinal} is imported by number")
            if symbol.name is not None:
                names.add(symbol.name.decode())
    return imports


def check_machine(pe, bits):
    check(pe.FILE_HEADER.Machine == MACHINE[bits],
          f"machine 0x{pe.FILE_HEADER.Machine:x}, expected 0x{MACHINE[bits]:x} for {bits}-bit")
    check(pe.FILE_HEADER.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_DLL"], "not a DLL")


def check_component(pe):
    directory, table = exports_of(pe)
    check(directory is not None, "no export table")
    if directory is not None:
        check(directory.struct.Base == 2, f"ordinal base {directory.struct.Base}, expected 2")
        check(directory.struct.NumberOfFunctions == len(COMPONENT_EXPORTS),
              f"{directory.struct.NumberOfFunctions} export slots, expected {len(COMPONENT_EXPORTS)}")
        check(pe.get_string_at_rva(directory.struct.Name) == b"TELMOR32.dll",
              f"export table names the module {pe.get_string_at_rva(directory.struct.Name)!r}")
    for name, ordinal in sorted(COMPONENT_EXPORTS.items(), key=lambda item: item[1]):
        if name not in table:
            failures.append(f"{name} is not exported")
        elif table[name] != ordinal:
            failures.append(f"{name} has ordinal {table[name]}, expected {ordinal}")
    for name in sorted(set(table) - set(COMPONENT_EXPORTS)):
        failures.append(f"unexpected export {name} at ordinal {table[name]}")
    check(1 not in table.values(), "an export has ordinal 1")

    imports = imports_of(pe)
    for dll in sorted(set(imports) - SYSTEM_DLLS - {"visa32.dll"}):
        failures.append(f"imports from {dll}: {sorted(imports[dll])}")
    visa = imports.get("visa32.dll", set())
    for name in sorted(COMPONENT_VISA_IMPORTS - visa):
        failures.append(f"{name} is not imported from visa32.dll")
    for name in sorted(visa - STANDIN_EXPORTS):
        failures.append(f"unexpected import {name} from visa32.dll")

    check_version(pe)


def check_version(pe):
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    check(fixed, "no version record")
    if not fixed:
        return
    fixed = fixed[0]
    file_version = (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
                    fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF)
    product_version = (fixed.ProductVersionMS >> 16, fixed.ProductVersionMS & 0xFFFF,
                       fixed.ProductVersionLS >> 16, fixed.ProductVersionLS & 0xFFFF)
    check(file_version == (2, 5, 2, 1), f"numeric file version {file_version}, expected (2, 5, 2, 1)")
    check(product_version == (0, 0, 0, 0), f"numeric product version {product_version}, expected (0, 0, 0, 0)")
    check(fixed.FileType == VFT_DLL, f"file type {fixed.FileType}, expected VFT_DLL")

    tables = []
    for info in getattr(pe, "FileInfo", [[]])[0]:
        if info.Key == b"StringFileInfo":
            tables.extend(info.StringTable)
    check(len(tables) == 1, f"{len(tables)} string tables in the version record, expected 1")
    for table in tables:
        entries = {key.decode(): value.decode() for key, value in table.entries.items()}
        check(entries == VERSION_STRINGS,
              f"version strings of {table.LangID.decode()}: {entries}, expected {VERSION_STRINGS}")


def check_standin(pe):
    directory, table = exports_of(pe)
    check(directory is not None, "no export table")
    for name in sorted(STANDIN_EXPORTS - set(table)):
        failures.append(f"{name} is not exported under its plain name")
    for name in sorted(n for n in table if "@" in n):
        failures.append(f"decorated export {name}")
    imports = imports_of(pe)
    for dll in sorted(set(imports) - SYSTEM_DLLS):
        failures.append(f"imports from {dll}: {sorted(imports[dll])}")


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("component", "visa") or sys.argv[3] not in ("32", "64"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    kind, path, bits = sys.argv[1], sys.argv[2], int(sys.argv[3])
    pe = pefile.PE(path)
    check_machine(pe, bits)
    if kind == "component":
        check_component(pe)
    else:
        check_standin(pe)
    for failure in failures:
        print(f"{path}: {failure}")
    if not failures:
        print(f"{path}: {kind} checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
