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
