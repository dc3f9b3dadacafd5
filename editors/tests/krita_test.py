"""Krita: kritarunner opens a sample page, runs Flat page through the installed plug-in, and
the Flats layer it adds equals filterhost's output; the inks layer is left as it was. A grey page
gets an RGB Flats layer, as filterhost gives it."""

import json
import os
import subprocess
import sys
import tempfile

import numpy as np

import editor_support as support


def main():
    kritarunner = support.require("kritarunner", "krita")
    for mode in ("RGB", "L"):
        check_page(kritarunner, mode)


def check_page(kritarunner, mode):
    with tempfile.TemporaryDirectory() as tmp:
        chain = support.installed_chain()
        page = support.make_page(tmp, mode=mode)
        expected = support.command_line_flats(tmp, page, chain)
        env = support.installed_home(tmp)
        # Offscreen, with no display at all: Krita probes X directly when DISPLAY is set.
        env["QT_QPA_PLATFORM"] = "offscreen"
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        pykrita = os.path.join(env["XDG_DATA_HOME"], "krita", "pykrita")
        env["PYTHONPATH"] = os.pathsep.join([os.path.dirname(os.path.abspath(__file__)), pykrita])
        result = os.path.join(tmp, "result.json")
        run = subprocess.run([kritarunner, "-s", "krita_flat_page", "-f", "main", page, ",".join(chain),
                              json.dumps(support.SETTINGS), result, os.environ["FLAT_FOURTH_PLUGIN_DIR"]], env=env, cwd=tmp,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=240)
        if not os.path.exists(result):
            print(run.stdout[-4000:], file=sys.stderr)
            support.fail("kritarunner ran no test (exit %d): Krita cannot run here" % run.returncode)
        with open(result) as f:
            report = json.load(f)
        if "error" in report:
            print(run.stdout[-4000:], file=sys.stderr)
            support.fail("inside Krita: " + report["error"])
        ok = True
        expected_layers = ["Flats"] + (["Closures"] if "GapCloser" in chain else [])
        if report["added"] != expected_layers:
            print("added layers %s, expected %s" % (report["added"], expected_layers), file=sys.stderr)
            ok = False
        if report["order"][-1] != report["inks"] or report["order"].index("Flats") >= len(report["order"]) - 1:
            print("layer order bottom to top %s: Flats must be under the inks" % report["order"], file=sys.stderr)
            ok = False
        if not report["inks_unchanged"]:
            print("the inks layer changed", file=sys.stderr)
            ok = False
        flats = np.load(os.path.join(tmp, "flats.npy"))
        ok = support.compare("krita-flats-" + mode, flats, expected) and ok
        if "GapCloser" in chain:
            closures = np.load(os.path.join(tmp, "closures.npy"))
            # The chain gives colour flats (a bundle asks for them), so a grey page went to it in RGB
            # and its review layers are RGB too, in the review colour, as in filterhost's layered files.
            ok = support.compare_closures("krita-closures-" + mode, closures, support.command_line_closures(tmp, page),
                                          (255, 0, 255)) and ok
        if mode == "RGB":
            fourth = report["fourth"]
            wanted = {"added": ["Flats", "Hem"], "chain": support.installed_chain()[:1] + ["Hemline"] +
                      support.installed_chain()[1:], "hem_on_edge": True, "hem_colour": [[0, 255, 0]]}
            if fourth != wanted:
                print("the made-up fourth filter gave %s, expected %s" % (fourth, wanted), file=sys.stderr)
                ok = False
        if not ok:
            support.fail("Krita's Flat page on a page in mode " + mode)
        print("Krita %s: Flat page (%s) on a page in mode %s equals filterhost's output"
              % (report["version"], ",".join(chain), mode))


if __name__ == "__main__":
    main()
