"""The manual page: groff and man find nothing to warn about, its .TH names the
project's version, and every message of the README's table of messages is on
the page too (the page, installed, is the reference; the README is not).

    check_man_page.py PAGE README VERSION
"""
import os
import re
import shutil
import subprocess
import sys

page, readme, version = sys.argv[1:4]
faults = []

if shutil.which("groff") is None:
    print("skipped: groff not found (groff-base)")
    sys.exit(77)
groff = subprocess.run(["groff", "-man", "-ww", "-z", page], capture_output=True, text=True)
if groff.returncode != 0 or groff.stderr:
    faults.append("groff -man -ww -z: exit %d\n%s" % (groff.returncode, groff.stderr))
if shutil.which("man"):
    man = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True,
                         env=dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="0"))
    if man.returncode != 0 or man.stderr:
        faults.append("man --warnings -l: exit %d\n%s" % (man.returncode, man.stderr))

source = open(page, encoding="utf-8").read()
th = re.search(r'^\.TH ZYNTRAX 1 "[^"]*" "zyntrax ([^"]*)"', source, re.M)
if not th or th.group(1) != version:
    faults.append(".TH names version %s, the project %s" % (th and th.group(1), version))

# The page as text on one long line, without hyphenation.
text = subprocess.run(["groff", "-man", "-Tutf8", "-P-cbou", "-rLL=100000n", "-rHY=0", page],
                      capture_output=True, text=True).stdout
text = " ".join(text.replace("\u2018", "'").replace("\u2019", "'").split())
section = open(readme, encoding="utf-8").read().split("## When something goes wrong", 1)[1].split("\n## ")[0]
rows = [line for line in section.splitlines() if line.startswith("| `") or line.startswith("| usage")]
if len(rows) < 10:
    faults.append("the README's table of messages not found (%d rows)" % len(rows))
placeholder = re.compile(r"NAME|\bN\b|\bM\b|x\.stl|\bword\b|…|\.\.\.")
for row in rows:
    for code in re.findall(r"`([^`]+)`", row.split("|")[1]):
        for part in placeholder.split(code):
            part = " ".join(part.split())
            if len(part) >= 4 and part not in text:
                faults.append("message on the README's table, not on the page: %r (of %r)" % (part, code))

for fault in faults:
    print(fault)
print("%s: %s" % (page, "%d fault(s)" % len(faults) if faults else "no warning, %d messages of the README's table" % len(rows)))
sys.exit(1 if faults else 0)
