#!/usr/bin/env python3
"""The gateway and the portmapper: it registers its core channel, clears what a killed
gateway left, and unregisters when it stops; our own client finds it there.
Usage: registration_test.py GATEWAY_PROGRAM LOCK_HOLDER"""
import subprocess
import sys
import unittest

from gateway_process import GatewayProcess, core_ports, require_portmapper

GATEWAY = LOCK_HOLDER = None


class Registration(unittest.TestCase):
    def test_stale_registration_is_replaced_and_a_clean_stop_removes_it(self):
        killed = GatewayProcess(GATEWAY)
        self.assertTrue(killed.registered, killed.banner)
        self.assertEqual(core_ports(), [killed.port])
        killed.kill()
        self.assertEqual(core_ports(), [killed.port])  # left behind
        with GatewayProcess(GATEWAY) as gateway:
            self.assertEqual(core_ports(), [gateway.port])
            # Our client with no port asks the portmapper too.
            holder = subprocess.Popen([LOCK_HOLDER, "127.0.0.1", "0", "gpib0,5,3"], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, text=True)
            self.assertEqual(holder.stdout.readline().strip(), "locked")
            holder.stdin.close()
            self.assertEqual(holder.wait(timeout=30), 0)
            holder.stdout.close()
            self.assertEqual(gateway.stop(), 0)
        self.assertEqual(core_ports(), [])


if __name__ == "__main__":
    require_portmapper()
    GATEWAY, LOCK_HOLDER = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main(verbosity=2)
