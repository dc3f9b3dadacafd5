"""The Python module against the command line: the same page, chain and settings give the same
pixels; cancels, errors, refused arguments and a callback's exception come back as exceptions;
threads sharing a host, or each with its own, get the pixels of a run alone."""

import os
import subprocess
import sys
import tempfile
import threading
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
                self.assertEqual(flats.shape, pixels.shape[:2] + (3,))
                self.assertTrue(np.array_equal(flats, np.asarray(Image.open(expected))))
                self.assertFalse(np.array_equal(flats, pixels))

    def test_layers_equal_the_command_lines_layered_file(self):
        """The review layers come from the host's one collector: the same as filterhost's ORA."""
        import zipfile
        host = filterhost.Host([PLUGINS, FOURTH])
        self.assertEqual(host.default_chain, ["GapCloser", "Hemline", "Quiltor", "SprendPro"])
        self.assertEqual({s.name: s.file_kind for s in host.bundle("Quiltor").settings}["palette"], "swatches")
        self.assertIn(("Tango", "presets", 27), [(p.name, p.source, p.colours) for p in host.palettes])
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
                # The page has no gap to close: the file leaves the empty Closures out.
                self.assertEqual([layer.name for layer in ran.layers], ["Closures", "Hem", "Flagged"])
                self.assertFalse(ran.layers[0].coverage.any())
                self.assertEqual(names, ["Inks", "Hem", "Flagged", "Flats"])
                for layer in ran.layers[1:]:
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

    def test_refusals_raise_the_module_error(self):
        pixels = page((0, 0, 8, 8))
        cases = [
            ("empty", dict(pixels=np.zeros((0, 5, 3), np.uint8)), "empty"),
            ("no width", dict(pixels=np.zeros((5, 0), np.uint8)), "empty"),
            ("no channels", dict(pixels=np.zeros((5, 5, 0), np.uint8)), "empty"),
            ("one dimension", dict(pixels=np.zeros(5, np.uint8)), "uint8 array"),
            ("floats", dict(pixels=pixels.astype(np.float32)), "uint8 array"),
            ("seven channels", dict(pixels=np.zeros((4, 4, 7), np.uint8)), "channels"),
            ("mode -1", dict(mode=-1), "mode -1"),
            ("mode beyond an int", dict(mode=2 ** 40), "mode"),
            ("mode by name", dict(mode="RGB"), "mode"),
            ("dpi not numbers", dict(dpi=("high", 600)), "dpi"),
            ("dpi negative", dict(dpi=(-1, 600)), "dpi"),
            ("NUL in a setting", dict(settings=["tolerance=3\0; rm"]), "NUL"),
            ("NUL in a value", dict(settings={"tolerance": "3\0"}), "NUL"),
            ("NUL in the chain", dict(chain="Quiltor\0,SprendPro"), "NUL"),
            ("settings as one text", dict(settings="tolerance=3"), "dict or a list"),
        ]
        for name, arguments, said in cases:
            with self.subTest(name):
                arguments = dict(dict(chain="Quiltor", pixels=pixels), **arguments)
                with self.assertRaises(filterhost.FilterError) as refused:
                    self.host.run(**arguments)
                self.assertEqual(refused.exception.code, filterhost.BAD_ARGUMENT)
                self.assertIn(said, str(refused.exception))
        for folders in ([PLUGINS + "\0/elsewhere"], PLUGINS):
            with self.assertRaises(filterhost.FilterError):
                filterhost.Host(folders)
        with tempfile.NamedTemporaryFile(suffix=".so") as not_a_library:
            with self.assertRaises(filterhost.FilterError) as refused:
                filterhost.Host([PLUGINS], library=not_a_library.name)
            self.assertIn("cannot load", str(refused.exception))

    def grid(self):
        """A grid of boxes, for many random colours."""
        pixels = np.full((61, 97, 3), 255, np.uint8)
        pixels[::12, :] = 0
        pixels[:, ::12] = 0
        return pixels

    SETTINGS = {"Quiltor.randomColors": True, "SprendPro.maxLevel": 20}

    def run_in_threads(self, hosts, repeats=3):
        """Runs the grid on each host from a thread of its own; the results of every run."""
        results, errors = [], []

        def work(host):
            try:
                for _ in range(repeats):
                    results.append(host.run("Quiltor,SprendPro", self.grid(), settings=self.SETTINGS))
            except BaseException as e:
                errors.append(e)

        threads = [threading.Thread(target=work, args=(host,)) for host in hosts]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        if errors:
            raise errors[0]
        return results

    def test_threads_sharing_a_host_get_the_pixels_of_a_run_alone(self):
        alone = self.host.run("Quiltor,SprendPro", self.grid(), settings=self.SETTINGS)
        results = self.run_in_threads([self.host] * 4)
        self.assertEqual(len(results), 12)
        for flats in results:
            self.assertTrue(np.array_equal(flats, alone))

    def test_hosts_side_by_side_get_the_pixels_of_a_run_alone(self):
        alone = self.host.run("Quiltor,SprendPro", self.grid(), settings=self.SETTINGS)
        hosts = [filterhost.Host([PLUGINS]) for _ in range(3)]
        try:
            results = self.run_in_threads(hosts)
        finally:
            for host in hosts:
                host.close()
        different = sum(not np.array_equal(flats, alone) for flats in results)
        self.assertEqual(different, 0, "%d of %d runs differ from a run alone" % (different, len(results)))

    def test_a_callback_calling_its_own_host_is_refused(self):
        pixels = page((0, 0, 40, 40))

        def again(*args):
            self.host.run("Quiltor", pixels)

        with self.assertRaises(filterhost.FilterError) as busy:
            self.host.run("Quiltor", pixels, progress=again)
        self.assertEqual(busy.exception.code, filterhost.BUSY)
        self.assertIn("callback", str(busy.exception))
        self.host.run("Quiltor", pixels)  # the host is as it was

    def test_a_close_during_a_run_lets_it_finish(self):
        """From another thread while the run waits in its callback, and from the callback itself."""
        host = filterhost.Host([PLUGINS])
        running, closed = threading.Event(), threading.Event()
        outcome = []

        def wait_for_the_close(*args):
            running.set()
            closed.wait()
            return False

        def run():
            try:
                outcome.append(host.run("Quiltor,SprendPro", self.grid(), progress=wait_for_the_close).shape)
            except BaseException as e:
                outcome.append(e)

        runner = threading.Thread(target=run)
        runner.start()
        running.wait()
        host.close()
        closed.set()
        runner.join()
        self.assertEqual(outcome, [(61, 97, 3)])

        inner = filterhost.Host([PLUGINS])
        flats = inner.run("Quiltor", self.grid(), progress=lambda *args: inner.close())
        self.assertEqual(flats.shape, (61, 97, 3))
        for closed_host in (host, inner):
            with self.assertRaises(filterhost.FilterError) as refused:
                closed_host.run("Quiltor", self.grid())
            self.assertIn("closed", str(refused.exception))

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
            ("grey", Image.fromarray(grey, "L"), grey, ".png"),
            ("grey with transparency", Image.fromarray(ink_in_alpha, "LA"), grey, ".png"),
            ("1-bit", Image.fromarray(bilevel > 0), bilevel, ".png"),
            ("1-bit TIFF, fax coded", Image.fromarray(bilevel > 0), bilevel, ".tif"),
            ("indexed", indexed(False), grey, ".png"),
            ("indexed with transparency", indexed(True), grey, ".png"),
        )
        with tempfile.TemporaryDirectory() as tmp:
            env = dict(os.environ, XDG_STATE_HOME=tmp, HOME=tmp)

            def flats(image, name, *options, extension=".png"):
                source, output = os.path.join(tmp, name + extension), os.path.join(tmp, name + "-flats.png")
                image.save(source, **({"compression": "group4"} if extension == ".tif" else {}))
                args = [FILTERHOST, "run", self.chain, source, "-o", output, "-q", "--plugins", PLUGINS]
                subprocess.run(args + list(options), check=True, env=env)
                return Image.open(output)

            for name, image, drawing, extension in cases:
                with self.subTest(mode=name):
                    rgb = np.dstack([drawing] * 3)
                    expected = np.asarray(flats(Image.fromarray(rgb, "RGB"), "rgb"))
                    got = flats(image, "page", extension=extension)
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
