"""Starting a gateway program of the build on loopback for a test, and stopping exactly that
process, by its pid.  Tests using it need a portmapper: without one they exit with 77."""
import os
import re
import signal
import socket
import subprocess
import sys

SKIP = 77


def require_portmapper():
    try:
        with socket.create_connection(("127.0.0.1", 111), timeout=1):
            return
    except OSError:
        print("no portmapper on 127.0.0.1:111: skipped")
        sys.exit(SKIP)


class GatewayProcess:
    """A gateway serving on 127.0.0.1 and registered with the portmapper."""

    def __init__(self, program, *arguments):
        self.process = subprocess.Popen([program, "--listen", "127.0.0.1", *arguments], stdout=subprocess.PIPE,
                                        stdin=subprocess.DEVNULL, text=True)
        self.banner = self.process.stdout.readline().strip()
        found = re.search(r" port (\d+), abort port (\d+)", self.banner)
        if not found:
            self.stop()
            raise RuntimeError(f"the gateway did not start: {self.banner!r}")
        self.port = int(found.group(1))
        self.registered = "registered with the portmapper" in self.banner

    def kill(self):
        os.kill(self.process.pid, signal.SIGKILL)
        self.process.wait(timeout=10)
        self.process.stdout.close()

    def stop(self):
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, signal.SIGKILL)
                self.process.wait(timeout=10)
        if not self.process.stdout.closed:
            self.process.stdout.close()
        return self.process.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def core_ports():
    """The TCP ports the portmapper has for the VXI-11 core program (0x0607AF)."""
    listed = subprocess.run(["rpcinfo", "-p", "127.0.0.1"], capture_output=True, text=True, check=True).stdout
    ports = []
    for line in listed.splitlines():
        fields = line.split()
        if len(fields) >= 4 and fields[0] == str(0x0607AF) and fields[2] == "tcp":
            ports.append(int(fields[3]))
    return ports
