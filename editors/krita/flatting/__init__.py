"""Flatting in Krita: the flatting plug-ins run on the active layer through libfilterhost."""
from krita import Krita

from .extension import FlattingExtension

Krita.instance().addExtension(FlattingExtension(Krita.instance()))
