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
                self.assertEqual(flats.shape, pixels.shape[:2] + (3,))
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

    def test_every_mode_flats_as_the_same_drawing_in_rgb(self):
        grey = np.asarray(Image.open(SAMPLE).convert("L").crop((300, 500, 540, 700)))
        levels = [v for i in range(256) for v in (i, i, i)]

        def indexed(transparent):
            image = Image.fromarray(grey, "P")
            image.putpalette(levels)
            if transparent:
                image.info["transparency"] = 255  # the white entry
            return image

        bilevel = np.where(grey >= 128, 255, 0).astype(np.uint8)
        ink_in_alpha = np.dstack([np.zeros_like(grey), 255 - grey])  # composites to grey on white
        cases = (
            ("grey", Image.fromarray(grey, "L"), grey),
            ("grey with transparency", Image.fromarray(ink_in_alpha, "LA"), grey),
            ("1-bit", Image.fromarray(bilevel > 0), bilevel),
            ("indexed", indexed(False), grey),
            ("indexed with transparency", indexed(True), grey),
        )
        with tempfile.TemporaryDirectory() as tmp:
            env = dict(os.environ, XDG_STATE_HOME=tmp, HOME=tmp)

            def flats(image, name, *options):
                source, output = os.path.join(tmp, name + ".png"), os.path.join(tmp, name + "-flats.png")
                image.save(source)
                args = [FILTERHOST, "run", self.chain, source, "-o", output, "-q", "--plugins", PLUGINS]
                subprocess.run(args + list(options), check=True, env=env)
                return Image.open(output)

            for name, image, drawing in cases:
                with self.subTest(mode=name):
                    rgb = np.dstack([drawing] * 3)
                    expected = np.asarray(flats(Image.fromarray(rgb, "RGB"), "rgb"))
                    got = flats(image, "page")
                    self.assertEqual(got.mode, "RGB")
                    self.assertTrue(np.array_equal(np.asarray(got), expected))
                    if image.mode in ("L", "LA"):
                        module = self.host.run(self.chain, np.asarray(image))
                        self.assertTrue(np.array_equal(module[:, :, :3], expected))
                        if image.mode == "LA":
                            self.assertTrue((module[:, :, 3] == 255).all())
            # Flats in the page's own mode on request.
            kept = flats(Image.fromarray(grey, "L"), "kept", "--keep-mode")
            self.assertEqual(kept.mode, "L")
            module = self.host.run(self.chain, grey, keep_mode=True)
            self.assertTrue(np.array_equal(module, np.asarray(kept)))


if __name__ == "__main__":
    unittest.main()
