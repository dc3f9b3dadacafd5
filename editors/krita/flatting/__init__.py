"""Flatting in Krita: the flatting plug-ins run on the active layer through libfilterhost."""
try:
    from krita import Krita
except ImportError:  # outside Krita (the unit tests): only the modules that need no Krita
    Krita = None

if Krita is not None:
    from .extension import FlattingExtension

    Krita.instance().addExtension(FlattingExtension(Krita.instance()))
