"""Run inside kritarunner by krita_test.py: opens the page, runs the installed plug-in's Flat page
code with the given settings, and reports the layers and the Flats pixels."""

import json
import os
import traceback

import numpy as np
from krita import Krita


def fourth_filter(krita, page, folder):
    """Hemline, a made-up filter known only by its bundle, run by the plug-in's own code beside the
    installed bundles: the layers it adds and where its Hem layer is painted, in which colour."""
    from flatting import pages

    document = krita.openDocument(page)
    document.waitForDone()
    inks = document.topLevelNodes()[-1]
    with open(os.path.join(os.path.dirname(pages.__file__), "paths.json")) as f:
        paths = json.load(f)
    host = pages.filterhost.Host(paths["plugins"] + [folder], library=paths["library"])
    added = pages.run_on_layer(host, document, inks, ["Hemline"], {})
    bounds = document.bounds()
    w, h = bounds.width(), bounds.height()
    hem = [n for n in document.topLevelNodes() if n.name() == "Hem"]
    report = {"added": added, "chain": pages.installed_chain(host)}
    if hem:
        bgra = np.frombuffer(bytes(hem[0].pixelData(0, 0, w, h)), np.uint8).reshape(h, w, 4)
        painted = bgra[:, :, 3] == 255
        # Hemline inks the edge: the Hem layer marks the edge pixels that were not ink already.
        edge = np.zeros((h, w), bool)
        edge[0, :] = edge[-1, :] = edge[:, 0] = edge[:, -1] = True
        page = pages.layer_to_page(inks.pixelData(0, 0, w, h), w, h, inks.colorModel(), inks.colorDepth())
        report["hem_on_edge"] = bool(np.array_equal(painted, edge & np.any(page != 0, axis=2)))
        report["hem_colour"] = sorted({tuple(int(c) for c in px) for px in bgra[painted][:, [2, 1, 0]]})
    document.close()
    return report


def main(args):
    page, chain, settings, result, fourth = args[0], args[1].split(","), json.loads(args[2]), args[3], args[4]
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
        if inks.colorModel() == "RGBA":
            report["fourth"] = fourth_filter(krita, page, fourth)
    except Exception:
        report["error"] = traceback.format_exc()
    with open(result, "w") as f:
        json.dump(report, f)
    return 0
