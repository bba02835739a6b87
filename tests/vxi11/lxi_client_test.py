#!/usr/bin/env python3
"""liblxi from a small C program against our gateway.
Usage: lxi_client_test.py GATEWAY_PROGRAM LXI_CLIENT"""
import subprocess
import sys

from gateway_process import GatewayProcess, require_portmapper

CASES = [
    ("gpib0,9", "Laddrs?", "0,8,16,24,32,40\r\n"),
    ("gpib0,5,3", "*IDN?", "TELMOR,VXI11 TEST INSTRUMENT,0,1.0\n"),
    ("inst0", "Laddrs?", "0,8,16,24,32,40\r\n"),
    ("gpib0,9,2", "*IDN?", "SIMULATED,DMM-320,0001,1.0\n"),  # the mainframe's DMM
]

if __name__ == "__main__":
    require_portmapper()
    gateway_program, client = sys.argv[1], sys.argv[2]
    failed = 0
    with GatewayProcess(gateway_program):
        for device, command, expected in CASES:
            done = subprocess.run([client, device, command, expected], timeout=60)
            print(f"{device} {command}: {'ok' if done.returncode == 0 else 'FAILED'}")
            failed |= done.returncode != 0
    sys.exit(1 if failed else 0)
