"""Run inside kritarunner by krita_test.py: opens the page, runs the installed plug-in's Flat page
code with the given settings, and reports the layers and the Flats pixels."""

import json
import os
import traceback

import numpy as np
from krita import Krita


def main(args):
    page, chain, settings, result = args[0], args[1].split(","), json.loads(args[2]), args[3]
    report = {}
    try:
        from flatting import pages

        krita = Krita.instance()
        report["version"] = krita.version()
        document = krita.openDocument(page)
        if document is None:
            raise RuntimeError("Krita could not open " + page)
        document.waitForDone()
        inks = document.topLevelNodes()[-1]
        document.setActiveNode(inks)
        bounds = document.bounds()
        w, h = bounds.width(), bounds.height()
        before = bytes(inks.pixelData(0, 0, w, h))
        host = pages.open_host()
        report["added"] = pages.run_on_layer(host, document, inks, chain, settings)
        document.waitForDone()
        nodes = document.topLevelNodes()
        report["order"] = [n.name() for n in nodes]
        report["inks"] = inks.name()
        report["inks_unchanged"] = bytes(inks.pixelData(0, 0, w, h)) == before
        flats = [n for n in nodes if n.name() == "Flats"][0]
        rgb = pages.layer_to_page(flats.pixelData(0, 0, w, h), w, h, flats.colorModel(), flats.colorDepth())
        np.save(os.path.join(os.path.dirname(result), "flats.npy"), rgb)
        for node in nodes:
            if node.name() == "Closures":
                if node.colorModel() == "GRAYA":
                    ya = np.frombuffer(bytes(node.pixelData(0, 0, w, h)), np.uint8).reshape(h, w, 2)
                    rgba = ya[:, :, [0, 0, 0, 1]]
                else:
                    bgra = np.frombuffer(bytes(node.pixelData(0, 0, w, h)), np.uint8).reshape(h, w, 4)
                    rgba = bgra[:, :, [2, 1, 0, 3]]
                np.save(os.path.join(os.path.dirname(result), "closures.npy"), rgba)
    except Exception:
        report["error"] = traceback.format_exc()
    with open(result, "w") as f:
        json.dump(report, f)
    return 0
