"""Krita's layer pixels to and from the 8-bit pages the plug-ins work on, and the run itself.

Nothing here shows a window, so that the same code runs from the menu and from kritarunner."""

import json
import os

import numpy as np

try:
    from . import filterhost  # the copy install-editors.sh puts beside the plug-in
except ImportError:
    import filterhost  # python/ of a checkout, on the path

# Channel order of Krita's pixel data by colour model and depth: integer RGB is stored BGR.
_DTYPES = {"U8": np.uint8, "U16": np.uint16, "F16": np.float16, "F32": np.float32}


# The group a run adds, and the clone of the inks that shows them over the flats.
RESULT_GROUP = "Flatting"
INKS_OVER_FLATS = "%s over Flats"


class PageError(Exception):
    pass


def open_host():
    """The host with the bundles install-editors.sh pointed this plug-in at (paths.json)."""
    here = os.path.dirname(os.path.abspath(__file__))
    library, folders = None, None
    try:
        with open(os.path.join(here, "paths.json")) as f:
            paths = json.load(f)
        library, folders = paths.get("library"), paths.get("plugins")
    except (OSError, ValueError):
        pass
    return filterhost.Host(folders, library=library)


def installed_chain(host):
    """The flatting chain of the bundles installed: those that declare their place in it."""
    return list(host.default_chain)


def _channels(model):
    if model == "RGBA":
        return 4
    if model == "GRAYA":
        return 2
    raise PageError("layers in %s cannot be flatted: convert the image to RGB or grey first "
                    "(Image > Convert Image Color Space), or flat a copy converted so" % model)


def check_layer(node):
    """Refuses, with what to do, a layer the plug-ins cannot flat."""
    if node is None or node.type() != "paintlayer":
        raise PageError("choose the inks' paint layer first")
    _channels(node.colorModel())
    if node.colorDepth() not in _DTYPES:
        raise PageError("layers of depth %s cannot be flatted: convert the image to 8 or 16 bit first"
                        % node.colorDepth())


# Rows converted at a time: a band's temporaries stay a few megabytes on the widest page.
_BAND_ROWS = 256


def linear_profile(profile):
    """Whether a Krita profile, by its name, codes linear light (Krita's "-g10" profiles)."""
    name = (profile or "").lower()
    return "g10" in name or "linear" in name


def _srgb_coded(linear):
    """Linear light in [0, 1] as sRGB-coded values in [0, 1]."""
    linear = np.clip(linear, 0.0, 1.0)
    return np.where(linear <= 0.0031308, linear * 12.92, 1.055 * np.power(linear, 1 / 2.4) - 0.055)


def layer_to_page(data, width, height, model, depth, profile=""):
    """The layer as an opaque 8-bit page: (height, width, 3) RGB or (height, width, 1) grey, in the
    sRGB coding the plug-ins work in. Deeper layers are brought to 8 bits, linear ones through the
    sRGB curve (so they give the 8-bit page's colours); transparent ink is composited on white.
    Worked a band of rows at a time, so a full page needs little beyond the page itself."""
    if depth not in _DTYPES:
        raise PageError("layers of depth %s cannot be flatted" % depth)
    channels = _channels(model)
    colours = channels - 1
    if not isinstance(data, (bytes, bytearray, memoryview)):
        data = bytes(data)  # Krita's QByteArray
    samples = np.frombuffer(data, dtype=_DTYPES[depth]).reshape(height, width, channels)
    # Integer RGB is stored BGR.
    order = [2, 1, 0] if model == "RGBA" and depth in ("U8", "U16") else list(range(colours))
    linear = linear_profile(profile)
    page = np.empty((height, width, colours), np.uint8)
    for top in range(0, height, _BAND_ROWS):
        band = samples[top:top + _BAND_ROWS]
        rows = page[top:top + _BAND_ROWS]
        if depth == "U8" and not linear and np.all(band[:, :, colours] == 255):
            for c, source in enumerate(order):  # opaque 8-bit: the codes as they are
                rows[:, :, c] = band[:, :, source]
            continue
        if linear:
            scale = {"U8": 255.0, "U16": 65535.0}.get(depth, 1.0)
            unit = band.astype(np.float32) / scale
            unit[:, :, :colours] = _srgb_coded(unit[:, :, :colours])
            values = np.rint(np.clip(unit, 0.0, 1.0) * 255).astype(np.uint32)
        elif depth == "U8":
            values = band.astype(np.uint32)
        elif depth == "U16":
            values = (band.astype(np.uint32) * 255 + 32767) // 65535
        else:
            values = np.rint(np.clip(band.astype(np.float32), 0.0, 1.0) * 255).astype(np.uint32)
        alpha = values[:, :, colours:]
        rows[:] = (values[:, :, order] * alpha + 255 * (255 - alpha) + 127) // 255
    return page


def page_to_layer(page, model, depth, alpha=None, height=None, width=None):
    """8-bit page pixels, or one colour (a tuple, with height and width) everywhere, and an 8-bit
    alpha (opaque when None) as pixel data of a layer, filled channel by channel in place."""
    if isinstance(page, tuple):
        colour = np.array(page, np.uint8).reshape(1, 1, -1)
    else:
        height, width = page.shape[0], page.shape[1]
        colour = page.reshape(height, width, -1)
    if model == "GRAYA" and colour.shape[2] == 3:
        raise PageError("colour flats cannot go on a grey layer")
    colours = 3 if model == "RGBA" else 1
    order = [2, 1, 0] if model == "RGBA" and depth in ("U8", "U16") else [0, 1, 2][:colours]
    out = np.empty((height, width, colours + 1), _DTYPES[depth])
    scale = {"U8": 1, "U16": 257}.get(depth)
    for c in range(colours):
        source = colour[:, :, min(order[c], colour.shape[2] - 1)]
        out[:, :, c] = source if scale == 1 else (source * scale if scale else source / np.float32(255))
    if alpha is None:
        out[:, :, colours] = 255 * scale if scale else 1.0
    else:
        a = alpha.reshape(height, width)
        out[:, :, colours] = a if scale == 1 else (a * scale if scale else a / np.float32(255))
    return out.tobytes()


def palettes_found(host):
    """[(name, path)] of the palettes a swatches setting can name, as libfilterhost finds them (the
    presets', GIMP's, Krita's and MyPaint's palette folders), in lookup order, the first of a name
    only, leaving out files with no usable palette."""
    found = {}
    for palette in host.palettes:
        if palette.colours > 0 and palette.name not in found:
            found[palette.name] = palette.path
    return list(found.items())


# Units as the settings' descriptions name them, as a control shows them after the number.
_UNITS = {"pixels": "px", "levels per channel": "levels", "rings of pixels around each line pixel": "rings"}


def setting_words(setting):
    """(label, unit, zero) of a setting in its description's words: "widest gap closed, in pixels;
    0: automatic, ..." gives ("Widest gap closed", "px", "0 (automatic)"). unit and zero are ""
    when the description names none. The one place the editors' dialogs word a setting from."""
    text = setting.description or setting.name
    head, _, rest = text.partition(";")
    label, _, unit = head.partition(", in ")
    label = label.strip()
    label = (label[:1].upper() + label[1:]) if label else setting.name
    if label.lower().startswith("the "):
        label = label[4:5].upper() + label[5:]
    zero = ""
    if rest.strip().startswith("0:"):
        zero = "0 (%s)" % rest.strip()[2:].split(",")[0].strip()
    return label, _UNITS.get(unit.strip(), unit.strip()), zero


def changed_settings(host, chain, values):
    """values: {"Bundle.name": text}. Only those differing from the bundle's default are passed;
    the rest keep the bundle's own defaults."""
    pairs = []
    for bundle_name in chain:
        bundle = host.bundle(bundle_name)
        for setting in bundle.settings if bundle else []:
            key = bundle.name + "." + setting.name
            if key in values and str(values[key]) != setting.default:
                name = key if len(chain) > 1 else setting.name
                pairs.append("%s=%s" % (name, values[key]))
    return pairs


def selection_mask(document, x, y, width, height):
    """The document's selection as (height, width, 1) 8-bit coverage, or None with none."""
    selection = document.selection()
    if selection is None or selection.width() <= 0 or selection.height() <= 0:
        return None
    mask = np.frombuffer(bytes(selection.pixelData(x, y, width, height)), np.uint8)
    return mask.reshape(height, width, 1)


def run_on_layer(host, document, node, chain, values, progress=None, inks_in_multiply=True):
    """Runs chain on node's pixels and adds the result layers, in one undo step, with a clone of
    the inks in Multiply over them unless inks_in_multiply is False.
    Returns the names of the result layers added (bottom to top, in the group)."""
    check_layer(node)
    bounds = document.bounds()
    x, y, width, height = bounds.x(), bounds.y(), bounds.width(), bounds.height()
    model, depth = node.colorModel(), node.colorDepth()
    page = layer_to_page(node.pixelData(x, y, width, height), width, height, model, depth, node.colorProfile())
    if model == "GRAYA":
        page = page.reshape(height, width)
    dpi = document.resolution()
    ran = host.run_layers(",".join(chain), page, mode=filterhost.GREY if model == "GRAYA" else filterhost.RGB,
                          settings=changed_settings(host, chain, values), dpi=(dpi, dpi), progress=progress)

    # Bottom to top: the Flats (unless the chain's result is still inks), then the review layers the
    # bundles declare, each in its colour where it marks the page, as in filterhost's layered files.
    layers = []

    # The result layers hold the plug-ins' 8-bit sRGB codes as they are, in a colour space of
    # their own when the inks' differs (deeper, linear); Krita converts them for the document, so a
    # 16-bit or float page shows the 8-bit page's colours.
    own_space = depth != "U8" or linear_profile(node.colorProfile())

    def paint_layer(name, pixels, alpha=None):
        layer = document.createNode(name, "paintlayer")
        layer_model, layer_depth = model, depth
        colour = len(pixels) == 3 if isinstance(pixels, tuple) else pixels.ndim == 3 and pixels.shape[2] == 3
        if model == "GRAYA" and colour:
            # Colour flats from a grey layer (a bundle asked for them): the layer is RGB.
            layer_model = "RGBA"
        if own_space or layer_model != model:
            layer_depth = "U8"
            profile = "sRGB-elle-V2-srgbtrc.icc" if layer_model == "RGBA" else "Gray-D50-elle-V2-srgbtrc.icc"
            layer.setColorSpace(layer_model, layer_depth, profile)
        layer.setPixelData(page_to_layer(pixels, layer_model, layer_depth, alpha, height, width), x, y, width, height)
        layers.append(layer)

    # With a selection, only the selected area is flatted: the layers are clear outside it.
    selected = selection_mask(document, x, y, width, height)
    if ran.flats_made:
        paint_layer("Flats", ran.result, selected)
    for mark in reversed(ran.layers):
        strokes = tuple(int(c) for c in mark.colour)
        coverage = mark.coverage.reshape(height, width)
        if selected is not None:
            coverage = np.minimum(coverage, selected.reshape(height, width))
        paint_layer(mark.name, strokes, coverage)

    # One undo step: Krita 5.1's scripting API records each node it adds as a step of its own, and
    # adds a node only above another, so everything new goes into one group added at once directly
    # above the inks. A clone of the inks in Multiply tops the group, so the inks show over the
    # flats, while the inks layer itself keeps its place, mode and pixels; undo removes the group.
    group = document.createGroupLayer(RESULT_GROUP)
    over = []
    if inks_in_multiply and ran.flats_made:
        over = [document.createCloneLayer(INKS_OVER_FLATS % node.name(), node)]
        over[0].setBlendingMode("multiply")
    group.setChildNodes(layers + over)
    node.parentNode().addChildNode(group, node)
    document.waitForDone()
    document.setModified(True)
    document.setActiveNode(node)
    return [layer.name() for layer in layers]
