"""Krita's pixel data to the plug-ins' 8-bit pages and back, without Krita: channel order, depths,
transparent ink on white, and which settings are passed."""

import os
import struct
import sys
import unittest

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(here, ".."), os.path.join(here, "..", "..", "..", "python")]
from flatting import pages  # noqa: E402
from flatting.pages import filterhost  # noqa: E402


class LayerToPageTest(unittest.TestCase):
    def test_one_pixel_cases(self):
        # (model, depth, pixel data of one pixel, expected page samples)
        cases = [
            ("RGBA", "U8", bytes([10, 20, 30, 255]), [30, 20, 10]),      # stored BGRA
            ("RGBA", "U8", bytes([0, 0, 0, 0]), [255, 255, 255]),        # clear: white
            ("RGBA", "U8", bytes([0, 0, 0, 128]), [127, 127, 127]),      # half ink on white
            ("RGBA", "U16", struct.pack("<4H", 257 * 10, 257 * 20, 65535, 65535), [255, 20, 10]),
            ("RGBA", "F32", struct.pack("<4f", 1.0, 0.5, 0.0, 1.0), [255, 128, 0]),  # float is RGBA
            ("GRAYA", "U8", bytes([40, 255]), [40]),
            ("GRAYA", "U16", struct.pack("<2H", 0, 0), [255]),
        ]
        for model, depth, data, expected in cases:
            with self.subTest(model=model, depth=depth, data=data):
                page = pages.layer_to_page(data, 1, 1, model, depth)
                self.assertEqual(page.reshape(-1).tolist(), expected)

    def test_linear_profiles_give_the_srgb_page(self):
        # Linear light of sRGB codes 0, 1, 10, 128, 188, 255, as a 16-bit and a float linear layer.
        codes = np.array([0, 1, 10, 128, 188, 255], np.float64)
        unit = codes / 255
        linear = np.where(unit <= 0.04045, unit / 12.92, ((unit + 0.055) / 1.055) ** 2.4)
        for depth, samples in (("U16", np.rint(linear * 65535).astype("<u2")), ("F32", linear.astype("<f4"))):
            with self.subTest(depth=depth):
                ya = np.stack([samples, np.full_like(samples, 65535 if depth == "U16" else 1)], axis=1)
                page = pages.layer_to_page(ya.tobytes(), 6, 1, "GRAYA", depth, "Gray-D50-elle-V2-g10.icc")
                self.assertEqual(page.reshape(-1).tolist(), codes.astype(int).tolist())

    def test_refused_models(self):
        class Layer:
            def __init__(self, model, depth):
                self.colorModel, self.colorDepth = lambda: model, lambda: depth

            def type(self):
                return "paintlayer"

        for model, depth in (("CMYKA", "U8"), ("LABA", "U16"), ("RGBA", "U32")):
            with self.subTest(model=model, depth=depth):
                with self.assertRaises(pages.PageError):
                    pages.layer_to_page(bytes(64), 1, 1, model, depth)
                # Refused before the dialog, saying what to do.
                with self.assertRaisesRegex(pages.PageError, "convert the image to"):
                    pages.check_layer(Layer(model, depth))
        pages.check_layer(Layer("GRAYA", "F16"))

    def test_round_trip(self):
        page = np.arange(2 * 3 * 3, dtype=np.uint8).reshape(2, 3, 3) * 7
        for depth in ("U8", "U16", "F32"):
            with self.subTest(depth=depth):
                data = pages.page_to_layer(page, "RGBA", depth)
                self.assertTrue(np.array_equal(pages.layer_to_page(data, 3, 2, "RGBA", depth), page))


class SettingsTest(unittest.TestCase):
    def test_only_changed_settings_are_passed(self):
        class Host:
            def bundle(self, name):
                settings = [filterhost.Setting("maxLevel", "integer", 1, 300, "256", ""),
                            filterhost.Setting("white", "boolean", None, None, "false", "")]
                return filterhost.Bundle("SprendPro", "Sprend Pro", "2.2", settings) if name == "SprendPro" else None

        values = {"SprendPro.maxLevel": "40", "SprendPro.white": "false", "Other.x": "1"}
        self.assertEqual(pages.changed_settings(Host(), ["SprendPro"], values), ["maxLevel=40"])
        self.assertEqual(pages.changed_settings(Host(), ["Quiltor", "SprendPro"], values), ["SprendPro.maxLevel=40"])


class SettingWordsTest(unittest.TestCase):
    def test_labels_units_and_automatic_zero(self):
        class Setting:
            def __init__(self, name, description):
                self.name, self.description = name, description

        cases = [
            ("maxGap", "widest gap closed, in pixels; 0: automatic, 0.5 mm of the page (12 px at 600 dpi)",
             ("Widest gap closed", "px", "0 (automatic)")),
            ("tolerance", "how far a pixel may differ from the fill colour, in levels per channel",
             ("How far a pixel may differ from the fill colour", "levels", "")),
            ("fillColor", "the colour of the areas to fill", ("Colour of the areas to fill", "", "")),
            ("splines", "close between facing line ends with curves", ("Close between facing line ends with curves", "", "")),
            ("bare", "", ("Bare", "", "")),  # no description: the name
        ]
        for name, description, expected in cases:
            with self.subTest(name=name):
                self.assertEqual(pages.setting_words(Setting(name, description)), expected)


class PalettesFoundTest(unittest.TestCase):
    def test_first_of_a_name_with_colours_in_lookup_order(self):
        class Host:
            palettes = [filterhost.Palette("Tango", "/p/Tango.aco", "presets", 16),
                        filterhost.Palette("empty", "/g/empty.gpl", "GIMP", 0),
                        filterhost.Palette("Tango", "/g/Tango.gpl", "GIMP", 16),
                        filterhost.Palette("Bright", "/k/Bright.gpl", "Krita", 8)]

        self.assertEqual(pages.palettes_found(Host()), [("Tango", "/p/Tango.aco"), ("Bright", "/k/Bright.gpl")])


if __name__ == "__main__":
    unittest.main()

