"""Runs the Python example of the README (the first python block after the PyVISA
heading) as a user types it in the current folder, and checks that it lists the mainframe
and ends cleanly: status 0 and nothing on standard error (PyVISA closes what is left at exit)."""
import re
import subprocess
import sys

with open(sys.argv[1], encoding="utf-8") as readme:
    text = readme.read()
section = text[text.index("\n## PyVISA"):]
code = re.search(r"```python\n(.*?)```", section, re.S).group(1)
print(code)
run = subprocess.run([sys.executable, "-"], input=code, capture_output=True, text=True, timeout=100)
print(run.stdout)
print(run.stderr, file=sys.stderr)
if run.returncode != 0:
    sys.exit(f"the example ended with status {run.returncode}")
if run.stderr.strip():
    sys.exit("the example wrote to standard error")
if "GPIB-VXI0::8::INSTR" not in run.stdout:
    sys.exit("the example did not list GPIB-VXI0::8::INSTR")
