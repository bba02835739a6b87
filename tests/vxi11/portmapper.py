#!/usr/bin/env python3
"""The portmapper for the VXI-11 tests that need one: `start PIDFILE` starts Debian's rpcbind
in the foreground when none answers on 127.0.0.1:111 and notes its pid; `stop PIDFILE`
stops only that process, by its pid.  Without root (port 111) nothing is started and the
tests that need a portmapper skip."""
import os
import pwd
import signal
import socket
import subprocess
import sys
import time

RPCBIND = "/usr/sbin/rpcbind"


def answering():
    try:
        with socket.create_connection(("127.0.0.1", 111), timeout=1):
            return True
    except OSError:
        return False


def start(pidfile):
    if os.path.exists(pidfile):
        os.remove(pidfile)
    if answering():
        print("a portmapper already runs: it is used and left alone")
        return 0
    if os.geteuid() != 0 or not os.path.exists(RPCBIND):
        print("no portmapper, and none can be started here (needs root and rpcbind)")
        return 0
    command = [RPCBIND, "-f", "-w"]
    try:
        pwd.getpwnam("_rpc")
    except KeyError:
        command.append("-s")  # its own user is missing: run as daemon instead
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    with open(pidfile, "w") as out:
        out.write(str(process.pid))
    deadline = time.monotonic() + 20
    while not answering():
        if process.poll() is not None or time.monotonic() > deadline:
            print("rpcbind did not start", file=sys.stderr)
            return 1
        time.sleep(0.05)  # polling a port that has no other notice
    print(f"started rpcbind, pid {process.pid}")
    return 0


def stop(pidfile):
    if not os.path.exists(pidfile):
        return 0
    with open(pidfile) as given:
        pid = int(given.read().strip())
    os.remove(pidfile)
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return 0
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return 0
        time.sleep(0.05)
    os.kill(pid, signal.SIGKILL)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        print("usage: portmapper.py start|stop PIDFILE", file=sys.stderr)
        sys.exit(2)
    sys.exit(start(sys.argv[2]) if sys.argv[1] == "start" else stop(sys.argv[2]))
