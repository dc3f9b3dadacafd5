"""The flatting plug-ins from Python: libfilterhost through ctypes, on NumPy arrays.

    import numpy, filterhost
    host = filterhost.Host()
    flats = host.run("GapCloser,Quiltor,SprendPro", page, settings={"SprendPro.maxLevel": 20})

Pixels are uint8 arrays of shape (height, width, channels), or (height, width) for grey; the
result is a new array of the same shape. Failures and refused arguments raise FilterError with
the host's message. A Host may be shared by threads: their runs take turns.
"""

import ctypes
import ctypes.util
import os
import threading
from typing import Callable, Dict, List, NamedTuple, Optional, Sequence, Union

import numpy as np

INTERFACE_VERSION = 1

GREY, RGB, CMYK, LAB = 1, 3, 4, 9
_MODE_PLANES = {GREY: 1, RGB: 3, CMYK: 4, LAB: 3}

OK, CANCELLED, BAD_ARGUMENT, BUSY = 0, 1, 2, 10
_RESULT_NAMES = {
    0: "ok", 1: "cancelled", 2: "bad argument", 3: "unknown bundle", 4: "bad setting",
    5: "unsupported mode", 6: "plug-in failed", 7: "no bundles", 8: "internal error", 9: "nothing to do",
    10: "busy",
}
_INT_MAX = 2 ** 31 - 1


class FilterError(Exception):
    """A run or a call that failed: code is the fh_result, message the host's explanation."""

    def __init__(self, code: int, message: str):
        super().__init__(message)
        self.code = code
        self.message = message

    @property
    def cancelled(self) -> bool:
        return self.code == CANCELLED


class Setting(NamedTuple):
    name: str
    type: str  # "integer", "boolean", "text" or "colour"
    minimum: Optional[int]
    maximum: Optional[int]
    default: str  # as a value of a name=value pair
    description: str
    file_kind: str = ""  # what file a file setting names, as its bundle declares ("swatches")


class Bundle(NamedTuple):
    name: str
    title: str
    version: str
    settings: List[Setting]


class Palette(NamedTuple):
    """A palette a swatches setting can name: the presets' swatch files, GIMP's, Krita's and
    MyPaint's palettes. colours is 0 for a file that holds no usable palette."""
    name: str
    path: str
    source: str  # "presets", "GIMP", "Krita" or "MyPaint"
    colours: int


class Layer(NamedTuple):
    """A review layer a chain's bundles declare (Closures, Flagged): its colour in the image's mode
    and its coverage, a (height, width) uint8 array, 255 where the layer is painted."""
    name: str
    colour: tuple
    coverage: np.ndarray


class Layers(NamedTuple):
    """What run_layers gives: the chain's result, whether it is flats (not inks with strokes
    added, as from a gap closer alone), and the review layers top to bottom."""
    result: np.ndarray
    flats_made: bool
    layers: List[Layer]


class _Layer(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("colour", ctypes.c_ubyte * 4),
                ("coverage", ctypes.POINTER(ctypes.c_ubyte))]


class _Palette(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("path", ctypes.c_char_p), ("source", ctypes.c_char_p),
                ("colours", ctypes.c_int)]


class _Image(ctypes.Structure):
    _fields_ = [("pixels", ctypes.POINTER(ctypes.c_ubyte)), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("channels", ctypes.c_int), ("mode", ctypes.c_int),
                ("row_stride", ctypes.c_size_t), ("dpi_x", ctypes.c_double), ("dpi_y", ctypes.c_double)]


class _Setting(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("type", ctypes.c_char_p), ("has_range", ctypes.c_int),
                ("minimum", ctypes.c_long), ("maximum", ctypes.c_long), ("default_value", ctypes.c_char_p),
                ("description", ctypes.c_char_p)]


_PROGRESS = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_char_p,
                             ctypes.c_long, ctypes.c_long)
_STEP = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p, ctypes.POINTER(_Image))


def _library_candidates():
    here = os.path.dirname(os.path.abspath(__file__))
    explicit = os.environ.get("FILTERHOST_LIBRARY")
    if explicit:
        yield explicit
    # A copy beside this module, the installation this module is part of (PREFIX/lib/python3/
    # dist-packages beside PREFIX/lib), the build tree of a checkout, then the system's.
    yield os.path.join(here, "libfilterhost.so.1")
    yield os.path.join(here, "..", "..", "libfilterhost.so.1")
    yield os.path.join(here, "..", "build", "lib", "libfilterhost.so.1")
    found = ctypes.util.find_library("filterhost")
    if found:
        yield found


def load_library(path: Optional[str] = None) -> ctypes.CDLL:
    """Loads libfilterhost (path, $FILTERHOST_LIBRARY, beside this module, ../build/lib, the system's)."""
    tried = []
    for candidate in ([path] if path else _library_candidates()):
        if not candidate or (os.sep in candidate and not os.path.exists(candidate)):
            tried.append(candidate)
            continue
        try:
            lib = ctypes.CDLL(candidate)
            _declare(lib)
        except (OSError, AttributeError) as e:  # not a library, or not this one
            raise FilterError(BAD_ARGUMENT, "cannot load %s as libfilterhost: %s" % (candidate, e)) from None
        if lib.fh_version() != INTERFACE_VERSION:
            raise FilterError(2, "%s has interface version %d, this module needs %d"
                              % (candidate, lib.fh_version(), INTERFACE_VERSION))
        return lib
    raise FilterError(2, "libfilterhost not found (tried %s); set FILTERHOST_LIBRARY" % ", ".join(map(str, tried)))


def _declare(lib):
    p = ctypes.c_void_p
    lib.fh_version.restype = ctypes.c_int
    lib.fh_host_open.argtypes = [ctypes.POINTER(ctypes.c_char_p), ctypes.c_size_t]
    lib.fh_host_open.restype = p
    lib.fh_host_close.argtypes = [p]
    lib.fh_last_message.argtypes = [p]
    lib.fh_last_message.restype = ctypes.c_char_p
    for name in ("fh_bundle_count", "fh_problem_count"):
        getattr(lib, name).argtypes = [p]
        getattr(lib, name).restype = ctypes.c_int
    for name in ("fh_bundle_name", "fh_bundle_title", "fh_bundle_version", "fh_problem_text"):
        getattr(lib, name).argtypes = [p, ctypes.c_int]
        getattr(lib, name).restype = ctypes.c_char_p
    lib.fh_setting_count.argtypes = [p, ctypes.c_int]
    lib.fh_setting_count.restype = ctypes.c_int
    lib.fh_setting_info.argtypes = [p, ctypes.c_int, ctypes.c_int, ctypes.POINTER(_Setting)]
    lib.fh_setting_info.restype = ctypes.c_int
    lib.fh_run_chain.argtypes = [p, ctypes.c_char_p, ctypes.POINTER(_Image), ctypes.POINTER(ctypes.c_char_p),
                                 ctypes.c_size_t, _PROGRESS, _STEP, p]
    lib.fh_run_chain.restype = ctypes.c_int
    lib.fh_flats_mode.argtypes = [p, ctypes.c_char_p, ctypes.c_int, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
    lib.fh_flats_mode.restype = ctypes.c_int
    lib.fh_run_chain_to.argtypes = [p, ctypes.c_char_p, ctypes.POINTER(_Image), ctypes.POINTER(_Image), ctypes.c_int,
                                    ctypes.POINTER(ctypes.c_char_p), ctypes.c_size_t, _PROGRESS, _STEP, p]
    lib.fh_run_chain_to.restype = ctypes.c_int
    lib.fh_run_chain_layers.argtypes = [p, ctypes.c_char_p, ctypes.POINTER(_Image), ctypes.POINTER(_Image),
                                        ctypes.c_int, ctypes.POINTER(ctypes.c_char_p), ctypes.c_size_t, _PROGRESS, p]
    lib.fh_run_chain_layers.restype = ctypes.c_int
    lib.fh_layer_count.argtypes = [p]
    lib.fh_layer_count.restype = ctypes.c_int
    lib.fh_layer_info.argtypes = [p, ctypes.c_int, ctypes.POINTER(_Layer)]
    lib.fh_layer_info.restype = ctypes.c_int
    lib.fh_flats_made.argtypes = [p]
    lib.fh_flats_made.restype = ctypes.c_int
    lib.fh_palette_count.argtypes = [p]
    lib.fh_palette_count.restype = ctypes.c_int
    lib.fh_palette_info.argtypes = [p, ctypes.c_int, ctypes.POINTER(_Palette)]
    lib.fh_palette_info.restype = ctypes.c_int
    lib.fh_default_chain.argtypes = [p]
    lib.fh_default_chain.restype = ctypes.c_char_p
    lib.fh_setting_file_kind.argtypes = [p, ctypes.c_int, ctypes.c_int]
    lib.fh_setting_file_kind.restype = ctypes.c_char_p


def _c_text(text: str, what: str) -> bytes:
    """text as a C string; a NUL byte would cut it short, so it is refused."""
    if not isinstance(text, str):
        raise FilterError(BAD_ARGUMENT, "%s must be a text, not %r" % (what, text))
    encoded = text.encode("utf-8", "surrogateescape")
    if b"\0" in encoded:
        raise FilterError(BAD_ARGUMENT, "%s %r holds a NUL byte, which would cut it short" % (what, text))
    return encoded


def _text(raw: Optional[bytes]) -> str:
    return raw.decode("utf-8", "replace") if raw else ""


def _value_text(value) -> str:
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value)


def settings_list(settings: Union[None, Dict[str, object], Sequence[str]]) -> List[str]:
    """{"SprendPro.maxLevel": 20, "Quiltor.antiAlias": True} or ["name=value", ...] as name=value strings."""
    if settings is None:
        return []
    if isinstance(settings, dict):
        return ["%s=%s" % (name, _value_text(value)) for name, value in settings.items()]
    if isinstance(settings, (str, bytes)):
        raise FilterError(BAD_ARGUMENT, "settings are a dict or a list of name=value strings, not one text %r"
                          % (settings,))
    return [str(s) for s in settings]


class Host:
    """The bundles of the given folders, or the installed ones, ready to run."""

    def __init__(self, folders: Optional[Sequence[str]] = None, library: Optional[str] = None):
        self._lib = load_library(library)
        self._host = None
        # Calls in progress: the C host must outlive every call, so the last to end closes it
        # when close came meanwhile (from another thread, or from a callback of the run).
        self._calls = 0
        self._closing = None
        self._lock = threading.Lock()
        if isinstance(folders, (str, bytes)):
            raise FilterError(BAD_ARGUMENT, "folders are a list of folders, not one text %r" % (folders,))
        names = [os.fsencode(f) for f in (folders or [])]
        for name in names:
            if b"\0" in name:
                raise FilterError(BAD_ARGUMENT, "the folder %r holds a NUL byte" % name)
        array = (ctypes.c_char_p * max(1, len(names)))(*names)
        self._host = self._lib.fh_host_open(array, len(names))
        if not self._host:
            raise FilterError(8, "the host could not be opened (out of memory)")
        self.bundles = [self._bundle(i) for i in range(self._lib.fh_bundle_count(self._host))]
        self.problems = [_text(self._lib.fh_problem_text(self._host, i))
                         for i in range(self._lib.fh_problem_count(self._host))]
        # The installed flatting chain: the bundles that declare their place in it, in order.
        self.default_chain = [n for n in _text(self._lib.fh_default_chain(self._host)).split(",") if n]
        # The palettes found when the host was opened, in the order names are looked up.
        self.palettes = []
        for i in range(self._lib.fh_palette_count(self._host)):
            info = _Palette()
            if self._lib.fh_palette_info(self._host, i, ctypes.byref(info)) == OK:
                self.palettes.append(Palette(_text(info.name), _text(info.path), _text(info.source),
                                             info.colours))

    def close(self):
        """Closes the host: at once, or when the runs in progress end. Later calls are refused."""
        with self._lock:
            handle, self._host = self._host, None
            if handle and self._calls:
                self._closing, handle = handle, None
        if handle:
            self._lib.fh_host_close(handle)

    def _begin_call(self):
        with self._lock:
            if not self._host:
                raise FilterError(BAD_ARGUMENT, "the host is closed")
            self._calls += 1
            return self._host

    def _end_call(self):
        with self._lock:
            self._calls -= 1
            handle = self._closing if not self._calls else None
            if handle:
                self._closing = None
        if handle:
            self._lib.fh_host_close(handle)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            if getattr(self, "_host", None):
                self._lib.fh_host_close(self._host)
                self._host = None
        except Exception:
            pass

    def bundle(self, name: str) -> Optional[Bundle]:
        for b in self.bundles:
            if name.lower() in (b.name.lower(), b.title.lower()):
                return b
        return None

    def _bundle(self, index: int) -> Bundle:
        settings = []
        for s in range(self._lib.fh_setting_count(self._host, index)):
            info = _Setting()
            if self._lib.fh_setting_info(self._host, index, s, ctypes.byref(info)) != OK:
                continue
            settings.append(Setting(_text(info.name), _text(info.type), info.minimum if info.has_range else None,
                                    info.maximum if info.has_range else None, _text(info.default_value),
                                    _text(info.description),
                                    _text(self._lib.fh_setting_file_kind(self._host, index, s))))
        return Bundle(_text(self._lib.fh_bundle_name(self._host, index)),
                      _text(self._lib.fh_bundle_title(self._host, index)),
                      _text(self._lib.fh_bundle_version(self._host, index)), settings)

    def run(self, chain: str, pixels: np.ndarray, mode: Optional[int] = None,
            settings: Union[None, Dict[str, object], Sequence[str]] = None, dpi=(0.0, 0.0),
            progress: Optional[Callable[[int, int, str, int, int], bool]] = None,
            step_done: Optional[Callable[[int, str, np.ndarray], None]] = None,
            keep_mode: bool = False) -> np.ndarray:
        """Runs chain on a copy of pixels and returns the flats.

        mode defaults to grey for 1 or 2 channels, RGB for 3 or 4. A grey page gives RGB flats
        (shape (height, width, 3), or 4 with transparency) when a bundle of the chain asks for
        colour flats, unless keep_mode. progress(step, steps, bundle, done, total) returns True to
        cancel; step_done(step, bundle, image) sees the image after each step but the last (a copy
        it may keep)."""
        return self._run(chain, pixels, mode, settings, dpi, progress, step_done, keep_mode, False).result

    def run_layers(self, chain: str, pixels: np.ndarray, mode: Optional[int] = None,
                   settings: Union[None, Dict[str, object], Sequence[str]] = None, dpi=(0.0, 0.0),
                   progress: Optional[Callable[[int, int, str, int, int], bool]] = None,
                   keep_mode: bool = False) -> Layers:
        """Runs chain as run() does and also gives the review layers its bundles declare, the
        same layers filterhost writes into a layered file, in the flats' mode."""
        return self._run(chain, pixels, mode, settings, dpi, progress, None, keep_mode, True)

    def _run(self, chain, pixels, mode, settings, dpi, progress, step_done, keep_mode, with_layers) -> Layers:
        array = np.asarray(pixels)
        if array.dtype != np.uint8 or array.ndim not in (2, 3):
            raise FilterError(BAD_ARGUMENT, "pixels must be a uint8 array of shape (height, width[, channels]), "
                              "not %s of shape %s" % (array.dtype, array.shape))
        shape = array.shape
        if array.size == 0:
            raise FilterError(BAD_ARGUMENT, "the image is empty: its shape is %s" % (shape,))
        if max(shape) > _INT_MAX:
            raise FilterError(BAD_ARGUMENT, "the image's shape %s does not fit the host's sizes" % (shape,))
        source = np.ascontiguousarray(array.reshape(shape[0], shape[1], -1))
        height, width, channels = source.shape
        if mode is None:
            mode = GREY if channels <= 2 else RGB
        if isinstance(mode, bool) or not isinstance(mode, (int, np.integer)) or not -_INT_MAX <= mode <= _INT_MAX:
            raise FilterError(BAD_ARGUMENT, "unknown image mode %r; the modes are GREY, RGB, CMYK and LAB" % (mode,))
        mode = int(mode)
        try:
            dpi_x, dpi_y = (float(d) for d in dpi)
        except (TypeError, ValueError):
            raise FilterError(BAD_ARGUMENT, "dpi must be two numbers, not %r" % (dpi,)) from None
        chain_text = _c_text(chain, "the chain")
        texts = [_c_text(s, "the setting") for s in settings_list(settings)]
        image = _Image(source.ctypes.data_as(ctypes.POINTER(ctypes.c_ubyte)), width, height, channels, mode,
                       width * channels, dpi_x, dpi_y)
        flags = 1 if keep_mode else 0
        flats_mode = ctypes.c_int(mode)
        handle = self._begin_call()
        try:
            code = self._lib.fh_flats_mode(handle, chain_text, mode, flags, ctypes.byref(flats_mode))
            message = _text(self._lib.fh_last_message(handle)) if code != OK else ""
        finally:
            self._end_call()
        if code != OK:
            raise FilterError(code, message)
        same = flats_mode.value == mode
        flats_channels = channels if same else 3 + (1 if channels == 2 else 0)
        result = np.empty((height, width, flats_channels), np.uint8)
        flats = _Image(result.ctypes.data_as(ctypes.POINTER(ctypes.c_ubyte)), width, height, flats_channels,
                       flats_mode.value, width * flats_channels, dpi_x, dpi_y)

        errors = []

        def on_progress(_user, step, steps, bundle, done, total):
            try:
                return 1 if progress(step, steps, _text(bundle), done, total) else 0
            except BaseException as e:  # stop the run and raise it here
                errors.append(e)
                return 1

        def on_step(_user, step, bundle, view):
            try:
                v = view.contents
                size = v.height * v.row_stride
                data = np.ctypeslib.as_array(v.pixels, shape=(size,)).copy()
                seen = data.reshape(v.height, v.width, v.channels)
                step_done(step, _text(bundle), seen.reshape(shape) if v.channels == channels else seen)
            except BaseException as e:
                errors.append(e)

        progress_fn = _PROGRESS(on_progress) if progress else _PROGRESS()
        step_fn = _STEP(on_step) if step_done else _STEP()
        values = (ctypes.c_char_p * max(1, len(texts)))(*texts)
        handle = self._begin_call()
        layers, flats_made = [], True
        try:
            # ctypes lets other Python threads run meanwhile; the host serialises their runs.
            if with_layers:
                code = self._lib.fh_run_chain_layers(handle, chain_text, ctypes.byref(image), ctypes.byref(flats),
                                                     flags, values, len(texts), progress_fn, None)
            else:
                code = self._lib.fh_run_chain_to(handle, chain_text, ctypes.byref(image), ctypes.byref(flats),
                                                 flags, values, len(texts), progress_fn, step_fn, None)
            message = _text(self._lib.fh_last_message(handle)) if code != OK else ""
            if code == OK and with_layers:
                flats_made = bool(self._lib.fh_flats_made(handle))
                planes = _MODE_PLANES.get(flats_mode.value, flats_channels)
                for i in range(self._lib.fh_layer_count(handle)):
                    info = _Layer()
                    if self._lib.fh_layer_info(handle, i, ctypes.byref(info)) != OK:
                        continue
                    coverage = np.ctypeslib.as_array(info.coverage, shape=(height * width,)).copy()
                    layers.append(Layer(_text(info.name), tuple(info.colour[:planes]),
                                        coverage.reshape(height, width)))
        finally:
            self._end_call()
        if errors:
            raise errors[0]
        if code != OK:
            raise FilterError(code, message)
        return Layers(result.reshape(shape) if same and flats_channels == channels else result, flats_made, layers)
