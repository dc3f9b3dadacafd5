"""Layered hand-off files read back by the libraries that colourists' tools use.

filterhost runs the real Quiltor and SprendPro, after a gap closer (the stand-in bundle of these
tests, or the real one), on pages drawn here; each layered file is read back layer by layer with
zipfile and Pillow (OpenRaster), psd-tools (PSD), Pillow and tifffile (TIFF), and compared pixel
for pixel with the input page, with what each step gave on its own and with the flat output.
GIMP opens a PSD and a layered TIFF in batch mode and counts their layers.

Usage: layered_test.py BUILD_DIR STUB_PLUGINS_DIR stub|GapCloser [TEST...]
A missing package is an error, never a skip.
"""
import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
import zipfile

import numpy as np
import tifffile
from PIL import Image, TiffImagePlugin
from psd_tools import PSDImage
from psd_tools.constants import BlendMode, Resource

BUILD = sys.argv[1]
STUB_PLUGINS = sys.argv[2]
# "stub": the stand-in gap closer of these tests; "GapCloser": the real bundle of the build.
CLOSER = sys.argv[3]
TESTS = sys.argv[4:]
FILTERHOST = os.path.join(BUILD, "bin", "filterhost")
ICC = "/usr/share/color/icc/ghostscript"
FLAG = (0, 200, 0)
REVIEW = (255, 0, 255)
QUILTOR_SETTINGS = ["Quiltor.flagAreas=true", "Quiltor.flagSize=60", "Quiltor.flagColor=0,200,0"]


def line_art(height=150, width=1200):
    """White paper, black two-pixel lines with grey edges: a grid of large cells, two of them
    open by a small gap, and a row of small cells. Wide enough for TIFF pages of several strips,
    high enough for several bands of rows."""
    page = np.full((height, width), 255, np.uint8)
    for x in range(0, width, 50):
        page[:, x + 2] = 100 + x % 150
        page[:, x:x + 2] = 0
    for y in range(0, height, 40):
        page[y:y + 2, :] = 0
    for x in range(0, width, 8):  # small cells along the top band, under the flag size
        page[0:10, x:x + 1] = 0
    page[10, :] = 0
    page[:, -2:] = 0
    page[-2:, :] = 0
    page[58:64, 100:103] = 255  # gaps for a gap closer to close
    page[120:122, 20:25] = 255
    return page


def rgba_mark(mask, colour, planes):
    out = np.zeros(mask.shape + (planes + 1,), np.uint8)
    out[mask, :planes] = colour
    out[mask, planes] = 255
    return out


def as_planes(array):
    return array[:, :, None] if array.ndim == 2 else array


def composite(inks, marks, flats, cmyk):
    """The marks over the flats, the inks multiplied on top (CMYK multiplies 255 - ink)."""
    planes = flats.shape[2]
    below = flats.astype(np.int32)
    for mark in reversed(marks):
        covered = mark[:, :, planes] == 255
        below[covered] = mark[covered][:, :planes]
    over = inks[:, :, :planes].astype(np.int32)
    if cmyk:
        below, over = 255 - below, 255 - over
    result = (below * over + 127) // 255
    return (255 - result if cmyk else result).astype(np.uint8)


class Run:
    """filterhost with a home and state of its own for each run."""

    def __init__(self, folder):
        self.folder = folder
        self.count = 0
        self.options = []  # added to every run

    def __call__(self, chain, inputs, *args, expect=0):
        self.count += 1
        home = os.path.join(self.folder, "home%d" % self.count)
        os.makedirs(home)
        env = dict(os.environ, HOME=home, XDG_STATE_HOME=os.path.join(home, "state"))
        command = [FILTERHOST, "run", chain] + list(inputs) + list(args) + self.options + ["--quiet"]
        if "--compression" not in args:  # tifffile reads deflate without further packages
            command += ["--compression", "deflate"]
        if CLOSER == "stub":
            command += ["--plugins", STUB_PLUGINS]
        done = subprocess.run(command, env=env, capture_output=True, text=True)
        if done.returncode != expect:
            raise AssertionError("%s: exit %d\n%s%s" % (" ".join(command), done.returncode, done.stdout,
                                                          done.stderr))
        return done


def sets(chain):
    out = []
    for setting in QUILTOR_SETTINGS:
        out += ["--set", setting if "," in chain else setting.split(".", 1)[1]]
    return out


def read_flat(path):
    if path.endswith(".tif"):
        return as_planes(tifffile.imread(path))
    return as_planes(np.array(Image.open(path)))


def read_ora(path):
    """Layers top first as (name, blend, pixels), the merged picture and facts about the file."""
    with open(path, "rb") as file:
        raw = file.read()
    with zipfile.ZipFile(path) as archive:
        first = archive.infolist()[0]
        facts = {"first": first.filename, "stored": first.compress_type == zipfile.ZIP_STORED,
                 "magic": raw[30:54], "names": archive.namelist()}
        root = ElementTree.fromstring(archive.read("stack.xml"))
        facts["size"] = (int(root.get("w")), int(root.get("h")))
        facts["xres"] = root.get("xres")
        layers = []
        facts["shown"] = [e.get("name") for e in root.iter("layer") if e.get("visibility") == "visible"]
        for element in root.iter("layer"):
            image = Image.open(io.BytesIO(archive.read(element.get("src"))))
            facts.setdefault("icc", image.info.get("icc_profile"))
            facts.setdefault("dpi", image.info.get("dpi"))
            assert (element.get("x"), element.get("y")) == ("0", "0")
            layers.append((element.get("name"), element.get("composite-op"), as_planes(np.array(image))))
        merged = as_planes(np.array(Image.open(io.BytesIO(archive.read("mergedimage.png")))))
        facts["thumbnail"] = Image.open(io.BytesIO(archive.read("Thumbnails/thumbnail.png"))).size
    return layers, merged, facts


def read_psd(path):
    psd = PSDImage.open(path)
    cmyk = psd.color_mode == 4
    layers = []
    shown = []
    for layer in reversed(list(psd)):  # psd-tools lists the bottom layer first
        assert (layer.offset, layer.size) == ((0, 0), psd.size)
        assert layer.opacity == 255
        if layer.visible:
            shown.append(layer.name)
        pixels = np.round(layer.numpy() * 255).astype(np.uint8)
        if cmyk:  # the file holds 255 - ink
            pixels[:, :, :4] = 255 - pixels[:, :, :4]
        blend = {BlendMode.MULTIPLY: "multiply", BlendMode.NORMAL: "normal"}[layer.blend_mode]
        layers.append((layer.name, blend, as_planes(pixels)))
    merged = as_planes(np.array(psd.topil()))
    resources = psd.image_resources
    resolution = resources.get_data(Resource.RESOLUTION_INFO)
    facts = {"icc": resources.get_data(Resource.ICC_PROFILE),
             "dpi": resolution.horizontal / 65536 if resolution else None, "size": psd.size, "shown": shown}
    return layers, merged, facts


def read_tiff(path):
    """Pages first to last as (name, pixels), with Pillow where it reads the page, else tifffile."""
    pages = []
    with tifffile.TiffFile(path) as tiff:
        for page in tiff.pages:
            resolution, icc = page.tags.get("XResolution"), page.tags.get("InterColorProfile")
            pages.append([page.tags["PageName"].value, as_planes(page.asarray()),
                          resolution.value[0] / resolution.value[1] if resolution else None,
                          bytes(icc.value) if icc else None])
    facts = {"dpi": [p[2] for p in pages], "icc": [p[3] for p in pages]}
    with Image.open(path) as image:
        if image.mode in ("L", "LA", "RGB", "RGBA"):
            for index, page in enumerate(pages):
                image.seek(index)
                assert image.tag_v2.get(285) == page[0]
                assert np.array_equal(as_planes(np.array(image)), page[1]), "Pillow and tifffile differ"
    return [(p[0], p[1]) for p in pages], facts


class LayeredFiles(unittest.TestCase):
    colours = {}  # (rgb, planes) -> the colour in the page's mode

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="filterhost-layered-%d-" % os.getpid())
        cls.filterhost = Run(cls.folder)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def path(self, name):
        return os.path.join(self.folder, name)

    def page(self, mode, name, noise=False):
        """The page in mode, with a resolution and an ICC profile; returned as read back. Noise
        makes rows that pack and deflate badly, for the writers' paths that small output misses."""
        grey = line_art()
        profile = {"L": "sgray.icc", "RGB": "srgb.icc", "CMYK": "default_cmyk.icc"}[mode]
        with open(os.path.join(ICC, profile), "rb") as file:
            icc = file.read()
        if mode == "L":
            image = Image.fromarray(grey, "L")
        elif mode == "RGB" and noise:
            noisy = np.random.default_rng(7).integers(0, 256, grey.shape + (3,), dtype=np.uint8)
            image = Image.fromarray(noisy, "RGB")
        elif mode == "RGB":
            image = Image.fromarray(np.stack([grey] * 3, axis=2), "RGB")
        else:  # black ink on white paper
            cmyk = np.zeros(grey.shape + (4,), np.uint8)
            cmyk[:, :, 3] = 255 - grey
            image = Image.fromarray(cmyk, "CMYK")
        path = self.path(name)
        image.save(path, dpi=(600, 600), icc_profile=icc)
        return path, read_flat(path), icc

    def expected(self, page, chain, planes, cmyk):
        """The layers the chain should give, top first, from each step's own output."""
        flat_name = os.path.basename(page) + ".flat.tif"
        self.filterhost(chain, [page], "-o", self.path(flat_name), *sets(chain))
        layers = [("Inks", read_flat(page))]
        before = read_flat(page)
        steps = chain.split(",")
        if steps[0] == "GapCloser":
            closed = self.path(os.path.basename(page) + ".closed.tif")
            self.filterhost("GapCloser", [page], "-o", closed)
            after = read_flat(closed)
            mask = np.any(after != before, axis=2)
            self.assertTrue(mask.any(), "the gap closer drew nothing")
            layers.append(("Closures", rgba_mark(mask, self.colour_in_mode(REVIEW, planes), planes)))
            before_quiltor = closed
        else:
            before_quiltor = page
        filled = self.path(os.path.basename(page) + ".filled.tif")
        self.filterhost("Quiltor", [before_quiltor], "-o", filled, *sets("Quiltor"))
        filled_pixels = read_flat(filled)
        flag = self.colour_in_mode(FLAG, planes)
        flagged = np.all(filled_pixels == flag, axis=2) & ~np.all(before == flag, axis=2)
        self.assertTrue(flagged.any(), "Quiltor flagged nothing on the test page")
        layers.append(("Flagged", rgba_mark(flagged, flag, planes)))
        layers.append(("Flats", read_flat(self.path(flat_name))))
        return layers

    def colour_in_mode(self, rgb, planes):
        """The colour as the host gives it for the page's mode: from a one-pixel run of Quiltor
        filling a white page with it (fillColor white, flag areas of any size)."""
        if planes == 3:
            return np.array(rgb, np.uint8)
        key = (rgb, planes)
        cache = LayeredFiles.colours
        if key not in cache:
            pixel = self.path("pixel-%d-%d.tif" % (planes, len(cache)))
            mode = "L" if planes == 1 else "CMYK"
            Image.new(mode, (1, 1), 255 if planes == 1 else (0, 0, 0, 0)).save(pixel)
            out = pixel + ".out.tif"
            self.filterhost("Quiltor", [pixel], "-o", out, "--set", "flagAreas=true", "--set", "flagSize=10",
                     "--set", "flagColor=%d,%d,%d" % rgb)
            cache[key] = read_flat(out)[0, 0].copy()
        return cache[key]

    def check_layers(self, got, wanted, blends):
        self.assertEqual([layer[0] for layer in got], [name for name, _ in wanted])
        for (name, *rest), (_, pixels) in zip(got, wanted):
            actual = rest[-1]
            self.assertEqual(actual.shape, pixels.shape, name)
            differing = np.argwhere(np.any(actual != pixels, axis=2))
            self.assertEqual(len(differing), 0, "%s differs at %s" % (name, differing[:5].tolist()))
            if blends is not None:
                self.assertEqual(rest[0], blends[0] if name == "Inks" else blends[1], name)

    def check_page(self, mode, formats, chain, noise=False):
        planes = {"L": 1, "RGB": 3, "CMYK": 4}[mode]
        cmyk = mode == "CMYK"
        page, inks, icc = self.page(mode, "page-%s-%s%s.tif" % (mode, chain.split(",")[0], "-noise" * noise),
                                    noise)
        wanted = self.expected(page, chain, planes, cmyk)
        marks = [pixels for name, pixels in wanted[1:-1]]
        # The review layers are in the file but off, and out of its composite, unless shown.
        hidden = composite(wanted[0][1], [], wanted[-1][1], cmyk)
        shown = composite(wanted[0][1], marks, wanted[-1][1], cmyk)
        runs = [(fmt, False) for fmt in formats] + [(fmt, True) for fmt in formats if fmt != "tif"]
        for fmt, show in runs:
            with self.subTest(mode=mode, format=fmt, show=show):
                out = self.path("%s-%s%s.%s" % (os.path.basename(page), chain.split(",")[0], "-shown" * show, fmt))
                extra = ["--layers", "tiff", "--compression", "deflate"] if fmt == "tif" else []
                extra += ["--show-review-layers"] if show else []
                self.filterhost(chain, [page], "-o", out, *extra, *sets(chain))
                merged = shown if show else hidden
                names = [name for name, _ in wanted]
                if fmt == "ora":
                    layers, got_merged, facts = read_ora(out)
                    self.assertEqual((facts["first"], facts["stored"]), ("mimetype", True))
                    self.assertEqual(facts["magic"], b"mimetypeimage/openraster")
                    self.assertTrue(max(facts["thumbnail"]) <= 256)
                    self.assertEqual(facts["xres"], "600")
                    self.assertEqual(round(facts["dpi"][0]), 600)
                    self.assertEqual(facts["icc"], icc)
                    self.check_layers(layers, wanted, ("svg:multiply", "svg:src-over"))
                    self.assertEqual(facts["shown"], names if show else ["Inks", "Flats"])
                    self.assertTrue(np.array_equal(got_merged, merged), "mergedimage.png")
                elif fmt == "psd":
                    layers, got_merged, facts = read_psd(out)
                    self.assertEqual(facts["icc"], icc)
                    self.assertEqual(facts["dpi"], 600)
                    self.check_layers(layers, wanted, ("multiply", "normal"))
                    self.assertEqual(facts["shown"], names if show else ["Inks", "Flats"])
                    self.assertTrue(np.array_equal(got_merged, merged), "the merged image")
                else:
                    pages, facts = read_tiff(out)
                    # Bottom layer first: the first page is the flats.
                    self.check_layers(pages, list(reversed(wanted)), None)
                    self.assertEqual(facts["dpi"], [600] * len(pages))
                    self.assertEqual(facts["icc"], [icc] * len(pages))

    def test_rgb_page_with_closures_and_flags_in_every_format(self):
        self.check_page("RGB", ["ora", "psd", "tif"], "GapCloser,Quiltor,SprendPro")

    def test_noisy_page_in_every_format(self):
        self.check_page("RGB", ["ora", "psd", "tif"], "GapCloser,Quiltor,SprendPro", noise=True)

    def test_grey_page_kept_grey_in_every_format(self):
        self.filterhost.options = ["--keep-mode"]
        try:
            self.check_page("L", ["ora", "psd", "tif"], "GapCloser,Quiltor,SprendPro")
        finally:
            self.filterhost.options = []

    def test_grey_page_gives_the_layers_of_the_same_page_in_rgb(self):
        chain = "GapCloser,Quiltor,SprendPro"
        grey, _, _ = self.page("L", "colour-grey.tif")
        rgb, _, _ = self.page("RGB", "colour-rgb.tif")
        for fmt in ("ora", "psd", "tif"):
            with self.subTest(format=fmt):
                outs = [self.path("%s.%s" % (os.path.basename(page), fmt)) for page in (grey, rgb)]
                extra = ["--layers", "tiff"] if fmt == "tif" else []
                for page, out in zip((grey, rgb), outs):
                    self.filterhost(chain, [page], "-o", out, *extra, *sets(chain))
                read = {"ora": lambda path: read_ora(path)[0], "psd": lambda path: read_psd(path)[0],
                        "tif": lambda path: read_tiff(path)[0]}[fmt]
                from_grey, from_rgb = read(outs[0]), read(outs[1])
                self.assertEqual([layer[0] for layer in from_grey], [layer[0] for layer in from_rgb])
                for got, wanted in zip(from_grey, from_rgb):
                    self.assertEqual(got[-1].shape, wanted[-1].shape, got[0])
                    self.assertTrue(np.array_equal(got[-1], wanted[-1]), got[0])

    def test_cmyk_page_as_psd_and_tiff(self):
        self.check_page("CMYK", ["psd", "tif"], "GapCloser,Quiltor,SprendPro")

    def test_without_a_gap_closer_there_is_no_closures_layer(self):
        page, _, _ = self.page("RGB", "plain.tif")
        out = self.path("plain.psd")
        self.filterhost("Quiltor,SprendPro", [page], "-o", out, *sets("Quiltor,SprendPro"))
        self.assertEqual([layer.name for layer in reversed(list(PSDImage.open(out)))],
                         ["Inks", "Flagged", "Flats"])

    def test_refusals_write_nothing(self):
        cmyk, _, _ = self.page("CMYK", "refused.tif")
        done = self.filterhost("Quiltor", [cmyk], "-o", self.path("refused.ora"), expect=1)
        self.assertIn("OpenRaster", done.stderr)
        self.assertIn("CMYK", done.stderr)
        rgb, _, _ = self.page("RGB", "naming-input.tif")
        for args, message in [(["-o", self.path("names.png"), "--layers", "psd"], ".psd"),
                              (["-o", self.path("names.ora"), "--layers", "tiff"], ".tif")]:
            done = self.filterhost("Quiltor", [rgb], *args, expect=2)
            self.assertIn(message, done.stderr)
        leftovers = [n for n in os.listdir(self.folder) if n.startswith(("refused.ora", ".refused", "names."))]
        self.assertEqual(leftovers, [])

    def test_batch_writes_one_file_per_page_and_nothing_for_a_failed_page(self):
        pages = os.path.join(self.folder, "book")
        os.makedirs(pages)
        path, _, _ = self.page("RGB", "book-a.png")
        shutil.copy(path, os.path.join(pages, "a.png"))
        shutil.copy(path, os.path.join(pages, "b.png"))
        with open(os.path.join(pages, "broken.png"), "wb") as broken:
            broken.write(b"\x89PNG\r\n\x1a\n not really")
        inputs = [os.path.join(pages, n) for n in ("a.png", "broken.png", "b.png")]
        for jobs in ("1", "3"):
            out = os.path.join(self.folder, "flats-" + jobs)
            self.filterhost("Quiltor,SprendPro", inputs, "--out-dir", out, "--layers", "psd", "--jobs", jobs,
                     *sets("Quiltor,SprendPro"), expect=1)
            self.assertEqual(sorted(os.listdir(out)), ["a.psd", "b.psd"])
            a = PSDImage.open(os.path.join(out, "a.psd"))
            self.assertEqual([layer.name for layer in a], ["Flats", "Flagged", "Inks"])
            self.assertTrue(np.array_equal(np.array(a.topil()),
                                           np.array(PSDImage.open(os.path.join(out, "b.psd")).topil())))

    def test_gimp_opens_the_layers_by_name(self):
        page, _, _ = self.page("RGB", "gimp.tif")
        psd, tif = self.path("gimp.psd"), self.path("gimp-layers.tif")
        chain = "GapCloser,Quiltor,SprendPro"
        self.filterhost(chain, [page], "-o", psd, *sets(chain))
        self.filterhost(chain, [page], "-o", tif, "--layers", "tiff", "--compression", "lzw", *sets(chain))
        script = "".join(
            '(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE "%s" "%s")))'
            '       (layers (gimp-image-get-layers image)) (names ""))'
            '  (let loop ((i 0)) (if (< i (car layers)) (begin'
            '    (set! names (string-append names "," (car (gimp-item-get-name (vector-ref (cadr layers) i)))'
            '      (if (= (car (gimp-item-get-visible (vector-ref (cadr layers) i))) 1) "" ":hidden")))'
            '    (loop (+ i 1)))))'
            '  (gimp-message (string-append "LAYERS %s" names)))' % (f, f, os.path.basename(f))
            for f in (psd, tif)) + "(gimp-quit 0)"
        home = os.path.join(self.folder, "gimp-home")
        os.makedirs(home)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"))
        done = subprocess.run(["gimp", "-i", "-d", "-f", "-n", "-b", script], env=env, capture_output=True,
                              text=True, timeout=240)
        text = done.stdout + done.stderr
        # GIMP lists the top layer first.
        self.assertIn("LAYERS gimp.psd,Inks,Closures:hidden,Flagged:hidden,Flats", text)
        self.assertIn("LAYERS gimp-layers.tif,Inks,Closures,Flagged,Flats", text)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"] + TESTS)
