"""Krita's Flat page on a full page beside filterhost's whole run on the same page.

Inside kritarunner (run by this file itself): opens the page, runs the installed plug-in's
pages.run_on_layer and reports the seconds it took and the process's peak memory before and after.
Usage, from a home where scripts/install-editors.sh installed the plug-ins:
  /usr/bin/python3 bench/krita_full_page.py PAGE.png FILTERHOST"""
import json
import os
import resource
import subprocess
import sys
import tempfile
import time


def main(args):
    from krita import Krita
    from flatting import pages

    document = Krita.instance().openDocument(args[0])
    document.waitForDone()
    inks = document.topLevelNodes()[-1]
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    host = pages.open_host()
    start = time.perf_counter()
    pages.run_on_layer(host, document, inks, pages.installed_chain(host), {})
    seconds = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    with open(args[1], "w") as f:
        json.dump({"seconds": seconds, "peak_before_mb": before / 1e3, "peak_after_mb": peak / 1e3}, f)
    document.setModified(False)
    return 0


if __name__ == "__main__":
    page, filterhost = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "krita.json")
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", PYTHONPATH=os.pathsep.join(
            [os.path.dirname(os.path.abspath(__file__)),
             os.path.join(os.environ.get("XDG_DATA_HOME", os.path.expanduser("~/.local/share")), "krita", "pykrita")]))
        env.pop("DISPLAY", None)
        subprocess.run(["kritarunner", "-s", "krita_full_page", "-f", "main", page, out], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(out) as f:
            krita = json.load(f)
        start = time.perf_counter()
        subprocess.run([filterhost, "run", page, "-o", os.path.join(tmp, "flats.png"), "-q"], check=True)
        command_line = time.perf_counter() - start
    print("Krita's part %.2f s, peak memory +%.0f MB; filterhost's whole run %.2f s; ratio %.1fx"
          % (krita["seconds"], krita["peak_after_mb"] - krita["peak_before_mb"], command_line,
             krita["seconds"] / command_line))
