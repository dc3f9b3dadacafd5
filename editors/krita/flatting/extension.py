"""The menu entries: Tools > Scripts > Flat page (the whole chain) and one per bundle."""

import json

from krita import Extension, Krita
from PyQt5.QtCore import Qt
from PyQt5.QtWidgets import QApplication, QMessageBox, QProgressDialog

from . import pages
from .pages import filterhost
from .dialog import INKS_IN_MULTIPLY, SettingsDialog

SETTINGS_GROUP = "flatting"


def remembered_values():
    text = Krita.instance().readSetting(SETTINGS_GROUP, "values", "{}")
    try:
        values = json.loads(text)
        return values if isinstance(values, dict) else {}
    except ValueError:
        return {}


def remember_values(values):
    merged = remembered_values()
    merged.update(values)
    Krita.instance().writeSetting(SETTINGS_GROUP, "values", json.dumps(merged, sort_keys=True))


class Progress:
    """A progress dialog over the window, shown at once, whose Cancel stops the run: libfilterhost
    asks it at each step of progress, and a non-zero answer stops the chain."""

    def __init__(self, window, title):
        qwindow = window.qwindow() if window else None
        self.dialog = QProgressDialog(title, "Cancel", 0, 100, qwindow)
        self.dialog.setWindowTitle(title)
        self.dialog.setWindowModality(Qt.WindowModal)
        self.dialog.setMinimumDuration(0)
        self.dialog.setValue(0)
        QApplication.processEvents()

    def __call__(self, step, steps, bundle, done, total):
        if not self.dialog.wasCanceled():
            self.dialog.setLabelText(bundle)
            self.dialog.setValue(int(100 * (step + (done / total if total > 0 else 0)) / max(1, steps)))
        QApplication.processEvents()
        return self.dialog.wasCanceled()

    def close(self):
        self.dialog.close()


class FlattingExtension(Extension):
    def __init__(self, parent):
        super().__init__(parent)
        self._host = None

    def setup(self):
        pass

    def host(self):
        if self._host is None:
            self._host = pages.open_host()
        return self._host

    def createActions(self, window):
        action = window.createAction("flatting_page", "Flat page", "tools/scripts")
        action.triggered.connect(lambda: self.run(None))
        try:
            bundles = self.host().bundles
        except (filterhost.FilterError, OSError):
            bundles = []  # the error shows when Flat page is chosen
        for bundle in bundles:
            entry = window.createAction("flatting_" + bundle.name.lower(), bundle.title, "tools/scripts")
            entry.triggered.connect(lambda checked=False, name=bundle.name: self.run([name]))

    def run(self, chain):
        window = Krita.instance().activeWindow()
        parent = window.qwindow() if window else None
        title = "Flat page" if chain is None else chain[0]
        try:
            host = self.host()
            chain = chain or pages.installed_chain(host)
            if not chain:
                raise pages.PageError("no flatting plug-ins are installed; run scripts/install-editors.sh")
            document = Krita.instance().activeDocument()
            if document is None:
                raise pages.PageError("open a page first")
            # A page the plug-ins cannot take is refused before any setting is asked for.
            pages.check_layer(document.activeNode())
            dialog = SettingsDialog(title, [host.bundle(n) for n in chain], remembered_values(), parent,
                                    pages.palettes_found(host))
            if not dialog.exec_():
                return
            values = dialog.values()
            remember_values(values)
            progress = Progress(window, title)
            try:
                pages.run_on_layer(host, document, document.activeNode(), chain, values, progress,
                                   values.get(INKS_IN_MULTIPLY) != "false")
            finally:
                progress.close()
        except filterhost.FilterError as e:
            if not e.cancelled:
                QMessageBox.critical(parent, title, e.message)
        except (pages.PageError, OSError) as e:
            QMessageBox.critical(parent, title, str(e))
