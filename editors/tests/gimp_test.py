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
(gimp-quit 0)
"""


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
        if not ok:
            print(run.stdout[-4000:], file=sys.stderr)
            support.fail("GIMP's plug-in-flatting-page on a page in mode " + mode)
        print("GIMP: plug-in-flatting-page (%s) on a page in mode %s equals filterhost's output"
              % (",".join(chain), mode))


if __name__ == "__main__":
    main()
