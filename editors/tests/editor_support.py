"""What the editor tests share: a small sample page, the command line's flats for it, and an
exact comparison that writes the actual image beside the expected one on a mismatch."""

import os
import shutil
import subprocess
import sys

import numpy as np
from PIL import Image

PLUGINS = os.environ["FLAT_PLUGIN_DIR"]
FILTERHOST = os.environ["FILTERHOST"]
SOURCE = os.environ["FLAT_SOURCE_DIR"]
OUTPUT = os.environ.get("FLAT_TEST_OUTPUT_DIR", "/tmp")
CHAIN_ORDER = ("GapCloser", "Quiltor", "SprendPro")
# Settings other than the defaults, so that a run that drops them shows.
SETTINGS = {"Quiltor.randomColors": "true", "Quiltor.tolerance": "3", "SprendPro.maxLevel": "40"}


def fail(message):
    print("FAILED: " + message, file=sys.stderr)
    sys.exit(1)


def require(program, package):
    path = shutil.which(program)
    if not path:
        fail("%s is not installed (Debian package %s; scripts/setup.sh installs it): "
             "this editor cannot run on this machine" % (program, package))
    return path


def installed_chain():
    return [n for n in CHAIN_ORDER if os.path.isdir(os.path.join(PLUGINS, n + ".plugin"))]


def make_page(folder, box=(600, 1800, 760, 1940), mode="RGB"):
    """A 160 x 140 crop of the sample page, at 600 dpi, with a gap the gap closer closes; in mode
    "RGB", "L" (grey) or "P" (indexed, a palette of its greys)."""
    path = os.path.join(folder, "page.png" if mode == "RGB" else "page-%s.png" % mode)
    page = Image.open(os.path.join(SOURCE, "samples", "fata_fatina.png")).convert("RGB").crop(box)
    if mode != "RGB":
        page = page.convert("L").convert(mode)
    page.save(path, dpi=(600, 600))
    return path


def command_line_flats(folder, page, chain):
    out = os.path.join(folder, "expected.png")
    args = [FILTERHOST, "run", ",".join(chain), page, "-o", out, "-q", "--plugins", PLUGINS]
    for key, value in SETTINGS.items():
        if key.split(".")[0] in chain:
            args += ["--set", "%s=%s" % (key, value)]
    env = dict(os.environ, XDG_STATE_HOME=os.path.join(folder, "state"))
    subprocess.run(args, check=True, env=env)
    return np.asarray(Image.open(out).convert("RGB"))


def command_line_closures(folder, page):
    """Where the gap closer alone changes the page: the pixels of the Closures layer."""
    out = os.path.join(folder, "closed.png")
    env = dict(os.environ, XDG_STATE_HOME=os.path.join(folder, "state"))
    subprocess.run([FILTERHOST, "run", "GapCloser", page, "-o", out, "-q", "--plugins", PLUGINS], check=True,
                   env=env)
    closed = np.asarray(Image.open(out).convert("RGB"))
    return np.any(closed != np.asarray(Image.open(page).convert("RGB")), axis=2)


def compare_closures(name, rgba, changed, colour=(255, 0, 255)):
    """The Closures layer: opaque in the review colour where the gap closer drew, clear elsewhere."""
    drawn = rgba[:, :, 3] == 255
    ok = (np.array_equal(drawn, changed) and np.all(rgba[:, :, 3][~changed] == 0)
          and np.all(rgba[drawn][:, 0:3] == np.array(colour)))
    if not ok:
        os.makedirs(OUTPUT, exist_ok=True)
        Image.fromarray(rgba.astype(np.uint8), "RGBA").save(os.path.join(OUTPUT, name + "-actual.png"))
        print("%s: the Closures layer is not the gap closer's %d strokes pixels in %s (it has %d); image in %s"
              % (name, np.count_nonzero(changed), colour, np.count_nonzero(drawn), OUTPUT), file=sys.stderr)
    return ok


def compare(name, actual, expected):
    if actual.shape == expected.shape and np.array_equal(actual, expected):
        return True
    os.makedirs(OUTPUT, exist_ok=True)
    Image.fromarray(expected).save(os.path.join(OUTPUT, name + "-expected.png"))
    Image.fromarray(actual.astype(np.uint8)).save(os.path.join(OUTPUT, name + "-actual.png"))
    different = (np.count_nonzero(np.any(actual != expected, axis=2))
                 if actual.shape == expected.shape else "all")
    print("%s: %s pixels differ from filterhost's (shape %s, expected %s); images in %s"
          % (name, different, actual.shape, expected.shape, OUTPUT), file=sys.stderr)
    return False


def run_for_report(command, env, cwd, report_path, what, timeout=240):
    """Runs an editor that writes a JSON report of what it saw inside; the report, or a failure
    with the editor's output when it wrote none or reports an error."""
    import json

    run = subprocess.run(command, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         timeout=timeout)
    if not os.path.exists(report_path):
        print(run.stdout[-4000:], file=sys.stderr)
        fail("%s ran no test (exit %d): it cannot run here" % (what, run.returncode))
    with open(report_path) as f:
        report = json.load(f)
    if "error" in report:
        print(run.stdout[-4000:], file=sys.stderr)
        fail("inside %s: %s" % (what, report["error"]))
    return report


def installed_home(folder):
    """A home of its own with the plug-ins installed by scripts/install-editors.sh from an
    installation of the build (cmake --install) in the folder, as a user's would be."""
    home = os.path.join(folder, "home")
    prefix = os.path.join(folder, "prefix")
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"), XDG_RUNTIME_DIR=folder,
               XDG_STATE_HOME=os.path.join(home, ".local", "state"))
    env.pop("KRITA_PYKRITA_DIR", None)
    env.pop("GIMP_PLUGIN_DIR", None)
    subprocess.run([os.environ.get("FLAT_CMAKE", "cmake"), "--install", os.environ["FLAT_BUILD_DIR"], "--prefix",
                    prefix], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["bash", os.path.join(SOURCE, "scripts", "install-editors.sh"), prefix],
                   check=True, env=env, stdout=subprocess.DEVNULL)
    return env
