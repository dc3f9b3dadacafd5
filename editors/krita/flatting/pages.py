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
    raise PageError("layers in %s cannot be flatted; convert the image to RGB or grey (8 or 16 bit)" % model)


def layer_to_page(data, width, height, model, depth):
    """The layer as an opaque 8-bit page: (height, width, 3) RGB or (height, width, 1) grey.
    Deeper layers are brought to 8 bits; transparent ink is composited on white."""
    if depth not in _DTYPES:
        raise PageError("layers of depth %s cannot be flatted" % depth)
    channels = _channels(model)
    samples = np.frombuffer(bytes(data), dtype=_DTYPES[depth]).reshape(height, width, channels)
    if depth == "U8":
        values = samples.astype(np.uint32)
    elif depth == "U16":
        values = (samples.astype(np.uint32) * 255 + 32767) // 65535
    else:
        values = np.rint(np.clip(samples.astype(np.float64), 0.0, 1.0) * 255).astype(np.uint32)
    if model == "RGBA":
        colour = values[:, :, [2, 1, 0]] if depth in ("U8", "U16") else values[:, :, 0:3]
        alpha = values[:, :, 3:4]
    else:
        colour, alpha = values[:, :, 0:1], values[:, :, 1:2]
    page = (colour * alpha + 255 * (255 - alpha) + 127) // 255
    return np.ascontiguousarray(page.astype(np.uint8))


def page_to_layer(page, model, depth, alpha=None):
    """8-bit page pixels (and an 8-bit alpha, opaque when None) as pixel data of a layer."""
    height, width = page.shape[0], page.shape[1]
    if alpha is None:
        alpha = np.full((height, width, 1), 255, np.uint8)
    colour = page.reshape(height, width, -1)
    if model == "RGBA":
        if colour.shape[2] == 1:
            colour = np.repeat(colour, 3, axis=2)
        if depth in ("U8", "U16"):
            colour = colour[:, :, [2, 1, 0]]
    elif model == "GRAYA" and colour.shape[2] == 3:
        raise PageError("colour flats cannot go on a grey layer")
    pixels = np.concatenate([colour, alpha.reshape(height, width, 1)], axis=2)
    if depth == "U8":
        out = pixels.astype(np.uint8)
    elif depth == "U16":
        out = pixels.astype(np.uint16) * 257
    else:
        out = (pixels.astype(np.float64) / 255).astype(_DTYPES[depth])
    return np.ascontiguousarray(out).tobytes()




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


def run_on_layer(host, document, node, chain, values, progress=None):
    """Runs chain on node's pixels and adds the result layers under it, in one go.
    Returns the names of the layers added."""
    if node is None or node.type() != "paintlayer":
        raise PageError("choose the inks' paint layer first")
    bounds = document.bounds()
    x, y, width, height = bounds.x(), bounds.y(), bounds.width(), bounds.height()
    model, depth = node.colorModel(), node.colorDepth()
    page = layer_to_page(node.pixelData(x, y, width, height), width, height, model, depth)
    if model == "GRAYA":
        page = page.reshape(height, width)
    dpi = document.resolution()
    ran = host.run_layers(",".join(chain), page, mode=filterhost.GREY if model == "GRAYA" else filterhost.RGB,
                          settings=changed_settings(host, chain, values), dpi=(dpi, dpi), progress=progress)

    # Bottom to top: the Flats (unless the chain's result is still inks), then the review layers the
    # bundles declare, each in its colour where it marks the page, as in filterhost's layered files.
    layers = []

    def paint_layer(name, pixels, alpha=None):
        layer = document.createNode(name, "paintlayer")
        layer_model = model
        if model == "GRAYA" and pixels.ndim == 3 and pixels.shape[2] == 3:
            # Colour flats from a grey layer (a bundle asked for them): the layer is RGB.
            layer.setColorSpace("RGBA", depth, "sRGB-elle-V2-srgbtrc.icc")
            layer_model = "RGBA"
        layer.setPixelData(page_to_layer(pixels, layer_model, depth, alpha), x, y, width, height)
        layers.append(layer)

    if ran.flats_made:
        paint_layer("Flats", ran.result)
    for mark in reversed(ran.layers):
        strokes = np.empty((height, width, len(mark.colour)), np.uint8)
        strokes[:, :] = mark.colour
        paint_layer(mark.name, strokes, mark.coverage)

    # Each new layer goes directly below the inks, the review layers over the Flats.
    parent = node.parentNode()
    siblings = parent.childNodes()
    below = None
    for i, sibling in enumerate(siblings):
        if sibling.uniqueId() == node.uniqueId() and i > 0:
            below = siblings[i - 1]
    if below is None:
        # The inks are the lowest layer: the scripting API adds a layer above another only, so the
        # group's layers are set again with the new ones at the bottom. Krita 5.1 records no undo
        # step for this; adding a layer above another (the branch below) is one undo step a layer.
        parent.setChildNodes(layers + siblings)
    else:
        for layer in layers:
            parent.addChildNode(layer, below)
            below = layer
    document.setActiveNode(node)
    document.refreshProjection()
    return [layer.name() for layer in layers]
