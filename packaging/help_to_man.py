"""Writes the manual page of a command from its --help texts: the command's
own and each of its subcommands' (named in its usage line's {a,b,c}), as
preformatted text, so that the page says what the command says.

    help_to_man.py COMMAND VERSION DATE > COMMAND.1      (COMMAND runnable)
"""
import os
import re
import subprocess
import sys

command, version, date = sys.argv[1:4]
name = command.rsplit("/", 1)[-1]


def help_text(*words):
    # Wrapped to fit a terminal of 80 columns behind the page's indent.
    env = dict(os.environ, COLUMNS="72")
    return subprocess.run([command, *words, "--help"], check=True, capture_output=True, text=True,
                          env=env).stdout


def roff(text):
    lines = []
    for line in text.rstrip("\n").split("\n"):
        line = line.replace("\\", "\\e").replace("-", "\\-")
        if line.startswith((".", "'")):
            line = "\\&" + line
        lines.append(line)
    return "\n".join(lines)


main = help_text()
paragraphs = main.split("\n\n")
summary = paragraphs[1].strip().split(". ")[0].rstrip(".") if len(paragraphs) > 1 else name
summary = summary[0].lower() + summary[1:]
subcommands = re.search(r"\{([\w,-]+)\}", main)

out = ['.TH %s 1 "%s" "zyntrax %s" "User Commands"' % (name.upper(), date, version),
       ".SH NAME", "%s \\- %s" % (name, roff(summary)),
       ".SH DESCRIPTION", "The command's own help text, as", ".B %s \\-\\-help" % roff(name),
       "prints it:", ".PP", ".nf", roff(main), ".fi"]
for sub in subcommands.group(1).split(",") if subcommands else []:
    out += [".SS %s" % sub, ".nf", roff(help_text(sub)), ".fi"]
out += [".SH SEE ALSO", ".BR zyntrax (1)"]
print("\n".join(out))
