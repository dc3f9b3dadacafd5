"""GIMP: gimp -i -b with Script-Fu loads a sample page, calls plug-in-flatting-page with
settings as name=value pairs, and the Flats layer it adds equals filterhost's output; it lies
below the inks, which are left as they were. Indexed and grey pages give the same colour flats as
filterhost, the image becoming RGB."""

import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

import editor_support as support

SCRIPT = """
(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE "%(page)s" "%(page)s")))
       (inks (car (gimp-image-get-active-layer image))))
  (plug-in-flatting-page RUN-NONINTERACTIVE image inks "%(settings)s")
  (let ((flats (car (gimp-image-get-layer-by-name image "Flats")))
        (port (open-output-file "%(layers)s")))
    (for-each (lambda (layer) (write (car (gimp-item-get-name layer)) port) (newline port))
              (vector->list (cadr (gimp-image-get-layers image))))
    (close-output-port port)
    (set! port (open-output-file "%(procedures)s"))
    (for-each (lambda (name) (write (car (gimp-procedural-db-proc-exists name)) port) (newline port))
              '(%(names)s))
    (close-output-port port)
    (file-png-save RUN-NONINTERACTIVE image flats "%(flats)s" "%(flats)s" 0 9 0 0 0 0 0)
    (file-png-save RUN-NONINTERACTIVE image inks "%(inks)s" "%(inks)s" 0 9 0 0 0 0 0)
    (let ((closures (car (gimp-image-get-layer-by-name image "Closures"))))
      (if (> closures 0)
          (file-png-save RUN-NONINTERACTIVE image closures "%(closures)s" "%(closures)s" 0 9 0 0 0 0 0)))))
; Settings that do not parse are refused whole: the call fails and adds no layer.
(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE "%(page)s" "%(page)s")))
       (inks (car (gimp-image-get-active-layer image)))
       (failed (catch #t (plug-in-flatting-page RUN-NONINTERACTIVE image inks "%(bad)s") #f))
       (port (open-output-file "%(refused)s")))
  (write (list failed (car (gimp-image-get-layers image))) port)
  (close-output-port port))
(gimp-quit 0)
"""


def fourth_filter(tmp):
    """Hemline, a made-up filter known only by its bundle, through the plug-in's helper beside the
    installed bundles: its place in the chain and its Hem layer, where it inked, in its colour."""
    helper = os.path.join(os.environ["FLAT_BUILD_DIR"], "editors", "gimp", "flatting-run")
    env = dict(os.environ, FLATTING_PLUGINS=support.PLUGINS + ":" + os.environ["FLAT_FOURTH_PLUGIN_DIR"])
    listed = subprocess.run([helper, "--list"], env=env, stdout=subprocess.PIPE, check=True).stdout.decode()
    chain = support.installed_chain()[:1] + ["Hemline"] + support.installed_chain()[1:]
    ok = listed.splitlines()[0] == "chain\t" + ",".join(chain)
    w, h = 6, 4
    page = np.full((h, w, 3), 255, np.uint8)
    run = subprocess.run([helper, "Hemline"], env=env, stdout=subprocess.PIPE, check=True,
                         input=b"%d %d 3 3 0 0 0\n" % (w, h) + page.tobytes()).stdout
    head, rest = run.split(b"\n", 1)
    while head.startswith(b"progress "):
        head, rest = rest.split(b"\n", 1)
    layer, coverage = rest[w * h * 3:].split(b"\n", 1)
    edge = np.zeros((h, w), bool)
    edge[0, :] = edge[-1, :] = edge[:, 0] = edge[:, -1] = True
    ok = (ok and head == b"ok 1 1" and layer == b"layer 0 255 0 0 Hem"
          and np.array_equal(np.frombuffer(coverage, np.uint8).reshape(h, w) == 255, edge))
    if not ok:
        print("the made-up fourth filter through flatting-run: %r, %r %r" % (listed, head, layer), file=sys.stderr)
    return ok


def main():
    gimp = support.require("gimp", "gimp")
    for mode in ("RGB", "P", "L"):
        check_page(gimp, mode)


def check_page(gimp, mode):
    with tempfile.TemporaryDirectory() as tmp:
        chain = support.installed_chain()
        page = support.make_page(tmp, mode=mode)
        expected = support.command_line_flats(tmp, page, chain)
        env = support.installed_home(tmp)
        paths = {name: os.path.join(tmp, name + ".png") for name in ("flats", "inks", "closures")}
        paths["layers"] = os.path.join(tmp, "layers.txt")
        paths["procedures"] = os.path.join(tmp, "procedures.txt")
        procedures = ["plug-in-flatting-" + name.lower() for name in chain]
        paths["names"] = " ".join('"%s"' % name for name in procedures)
        paths["page"] = page
        paths["settings"] = " ".join("%s=%s" % kv for kv in support.SETTINGS.items())
        # A quoted value with a newline in it, as Script-Fu passes it.
        paths["bad"] = '\\"SprendPro.maxLevel=40\nSprendPro.white=true\\"'
        paths["refused"] = os.path.join(tmp, "refused.txt")
        run = subprocess.run([gimp, "-i", "-d", "-f", "--no-splash", "-b", SCRIPT % paths], env=env, cwd=tmp,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                             timeout=240)
        if not os.path.exists(paths["layers"]) or not os.path.exists(paths["flats"]):
            print(run.stdout[-4000:], file=sys.stderr)
            support.fail("GIMP ran no flatting (exit %d): the plug-in did not run or GIMP cannot run here"
                         % run.returncode)
        with open(paths["layers"]) as f:
            layers = [line.strip().strip('"') for line in f if line.strip()]
        wanted = ["Closures", "Flats"] if "GapCloser" in chain else ["Flats"]
        ok = True
        if len(layers) != len(wanted) + 1 or layers[1:] != wanted:
            print("layers top to bottom %s; expected the inks over %s" % (layers, wanted), file=sys.stderr)
            ok = False
        with open(paths["procedures"]) as f:
            exists = [line.strip() for line in f if line.strip()]
        if exists != ["1"] * len(procedures):
            print("procedures %s exist: %s" % (procedures, exists), file=sys.stderr)
            ok = False
        inks = np.asarray(Image.open(paths["inks"]).convert("RGB"))
        if not np.array_equal(inks, np.asarray(Image.open(page).convert("RGB"))):
            print("the inks layer changed", file=sys.stderr)
            ok = False
        flats = np.asarray(Image.open(paths["flats"]).convert("RGB"))
        ok = support.compare("gimp-flats-" + mode, flats, expected) and ok
        if "GapCloser" in chain:
            closures = np.asarray(Image.open(paths["closures"]).convert("RGBA"))
            ok = support.compare_closures("gimp-closures", closures, support.command_line_closures(tmp, page)) and ok
        with open(paths["refused"]) if os.path.exists(paths["refused"]) else open(os.devnull) as f:
            refused = f.read().strip()
        ok = fourth_filter(tmp) and ok
        if refused != "(#t 1)":
            print("settings that do not parse gave (failed, layers) %r, expected (#t 1)" % refused, file=sys.stderr)
            ok = False
        if not ok:
            print(run.stdout[-4000:], file=sys.stderr)
            support.fail("GIMP's plug-in-flatting-page on a page in mode " + mode)
        print("GIMP: plug-in-flatting-page (%s) on a page in mode %s equals filterhost's output"
              % (",".join(chain), mode))


if __name__ == "__main__":
    main()
