"""GIMP's progress Cancel ends the plug-in's process: the helper running the chain for it must end
with it and give no result. A stand-in plug-in hands flatting-run a page, is killed as GIMP kills
a cancelled plug-in once the run's first progress arrives, and the helper's output then ends
without "ok"."""

import os
import signal
import subprocess
import sys

import editor_support as support

# The plug-in's part: start the helper on a page whose output goes to the test, then wait.
STAND_IN = r"""
import os, subprocess, sys
import numpy as np
helper, chain, out = sys.argv[1], sys.argv[2], int(sys.argv[3])
w = h = 4800  # a run of seconds: the kill comes long before its end
page = np.full((h, w, 3), 255, np.uint8)
page[::40, :] = 0
page[:, ::40] = 0
run = subprocess.Popen([helper, chain], stdin=subprocess.PIPE, stdout=out)
os.close(out)
run.stdin.write(b"%d %d 3 3 600 600 0\n" % (w, h) + page.tobytes())
run.stdin.close()
sys.stdin.read()
"""


def main():
    helper = os.environ["FLATTING_RUN"]
    chain = ",".join(support.installed_chain())
    read_end, write_end = os.pipe()
    env = dict(os.environ, FLATTING_PLUGINS=support.PLUGINS)
    plugin = subprocess.Popen([sys.executable, "-c", STAND_IN, helper, chain, str(write_end)], env=env,
                              stdin=subprocess.PIPE, pass_fds=(write_end,))
    os.close(write_end)
    output = os.fdopen(read_end, "rb")
    first = output.readline()
    if not first.startswith(b"progress "):
        support.fail("the helper began with %r, not progress" % first)
    plugin.send_signal(signal.SIGKILL)
    plugin.wait()
    rest = output.read()  # ends when the helper's end of the pipe closes: when it has ended
    if b"\nok " in b"\n" + rest:
        support.fail("the helper ran to the end after its plug-in was killed")
    print("flatting-run ends with its plug-in, with no result (%d progress lines after the first)"
          % rest.count(b"progress "))


if __name__ == "__main__":
    main()
