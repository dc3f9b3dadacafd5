"""The Python module against the command line: the same page, chain and settings give the same
pixels; cancels, errors and a callback's exception come back as exceptions."""

import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import filterhost  # noqa: E402

PLUGINS = os.environ["FLAT_PLUGIN_DIR"]
FOURTH = os.environ["FLAT_FOURTH_PLUGIN_DIR"]  # Hemline, a made-up filter known only by its bundle
FILTERHOST = os.environ["FILTERHOST"]
SAMPLE = os.path.join(os.environ["FLAT_SOURCE_DIR"], "samples", "fata_fatina.png")


def page(box=(300, 500, 540, 700)):
    return np.asarray(Image.open(SAMPLE).convert("RGB").crop(box))


class ModuleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.host = filterhost.Host([PLUGINS])
        installed = [b.name for b in cls.host.bundles]
        cls.chain = ",".join(n for n in ("GapCloser", "Quiltor", "SprendPro") if n in installed)

    def test_bundles_and_settings(self):
        sprend = self.host.bundle("sprend pro")
        self.assertIsNotNone(sprend)
        level = {s.name: s for s in sprend.settings}["maxLevel"]
        self.assertEqual((level.type, level.minimum, level.maximum, level.default), ("integer", 1, 300, "256"))

    def test_equals_command_line(self):
        settings = {"SprendPro.maxLevel": 40, "Quiltor.randomColors": True, "Quiltor.tolerance": 3}
        for mode, pixels in (("RGB", page()), ("L", page()[:, :, 0].copy())):
            with self.subTest(mode=mode), tempfile.TemporaryDirectory() as tmp:
                source, expected = os.path.join(tmp, "page.png"), os.path.join(tmp, "flats.png")
                Image.fromarray(pixels, mode).save(source, dpi=(600, 600))
                args = [FILTERHOST, "run", self.chain, source, "-o", expected, "-q", "--plugins", PLUGINS]
                for text in filterhost.settings_list(settings):
                    args += ["--set", text]
                subprocess.run(args, check=True, env=dict(os.environ, XDG_STATE_HOME=tmp, HOME=tmp))
                flats = self.host.run(self.chain, pixels, settings=settings, dpi=(600, 600))
                self.assertEqual(flats.shape, pixels.shape)
                self.assertTrue(np.array_equal(flats, np.asarray(Image.open(expected))))
                self.assertFalse(np.array_equal(flats, pixels))

    def test_layers_equal_the_command_lines_layered_file(self):
        """The review layers come from the host's one collector: the same as filterhost's ORA."""
        import zipfile
        host = filterhost.Host([PLUGINS, FOURTH])
        self.assertEqual(host.default_chain, ["GapCloser", "Hemline", "Quiltor", "SprendPro"])
        self.assertEqual({s.name: s.file_kind for s in host.bundle("Quiltor").settings}["palette"], "swatches")
        pixels = page()
        chain = "GapCloser,Hemline,Quiltor,SprendPro"
        settings = ["Hemline.hemColor=#0000ff", "Quiltor.flagAreas=true", "Quiltor.flagSize=30"]
        ran = host.run_layers(chain, pixels, settings=settings, dpi=(600, 600))
        self.assertTrue(ran.flats_made)
        with tempfile.TemporaryDirectory() as tmp:
            source, layered = os.path.join(tmp, "page.png"), os.path.join(tmp, "page.ora")
            Image.fromarray(pixels).save(source, dpi=(600, 600))
            args = [FILTERHOST, "run", source, "-o", layered, "-q", "--plugins", PLUGINS, "--plugins", FOURTH]
            for text in settings:
                args += ["--set", text]
            subprocess.run(args, check=True, env=dict(os.environ, XDG_STATE_HOME=tmp, HOME=tmp))
            with zipfile.ZipFile(layered) as ora:
                stack = [line for line in ora.read("stack.xml").decode().splitlines() if "<layer " in line]
                sources = {line.split('name="')[1].split('"')[0]: line.split('src="')[1].split('"')[0]
                           for line in stack}
                names = [line.split('name="')[1].split('"')[0] for line in stack]
                self.assertEqual(names, ["Inks", "Closures", "Hem", "Flagged", "Flats"])
                self.assertEqual(names[1:-1], [layer.name for layer in ran.layers])
                for layer in ran.layers:
                    written = np.asarray(Image.open(ora.open(sources[layer.name])).convert("RGBA"))
                    self.assertTrue(np.array_equal(written[:, :, 3], layer.coverage), layer.name)
                    painted = written[layer.coverage == 255][:, 0:3]
                    self.assertTrue(np.all(painted == np.array(layer.colour)), layer.name)
                flats = np.asarray(Image.open(ora.open(sources["Flats"])).convert("RGB"))
                self.assertTrue(np.array_equal(flats, ran.result))

    def test_cancel_error_and_callback_exception(self):
        pixels = page((0, 0, 40, 40))
        with self.assertRaises(filterhost.FilterError) as cancelled:
            self.host.run("Quiltor", pixels, progress=lambda *args: True)
        self.assertTrue(cancelled.exception.cancelled)
        with self.assertRaises(filterhost.FilterError) as bad:
            self.host.run("Quiltor", pixels, settings=["tolerance=lots"])
        self.assertEqual(bad.exception.code, 4)
        self.assertIn("tolerance", str(bad.exception))

        def broken(*args):
            raise KeyError("from the callback")

        with self.assertRaises(KeyError):
            self.host.run("Quiltor", pixels, progress=broken)


if __name__ == "__main__":
    unittest.main()
