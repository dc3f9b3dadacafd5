"""The menu entries: Tools > Scripts > Flat page (the whole chain) and one per bundle."""

import json

from krita import Extension, Krita
from PyQt5.QtWidgets import QApplication, QMessageBox, QProgressBar, QProgressDialog

from . import pages
from .pages import filterhost
from .dialog import SettingsDialog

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
    """Krita's progress bar in the window's status bar, or a progress dialog with Cancel when the
    window has none."""

    def __init__(self, window, title):
        self._bar = None
        self._dialog = None
        qwindow = window.qwindow() if window else None
        if qwindow is not None and qwindow.statusBar() is not None:
            bars = qwindow.statusBar().findChildren(QProgressBar)
            self._bar = bars[0] if bars else None
        if self._bar is None:
            self._dialog = QProgressDialog(title, "Cancel", 0, 100, qwindow)
            self._dialog.setWindowTitle(title)
            self._dialog.setMinimumDuration(0)
        else:
            self._bar.setFormat(title + " %p%")
            self._bar.show()

    def __call__(self, step, steps, bundle, done, total):
        value = int(100 * (step + (done / total if total > 0 else 0)) / max(1, steps))
        if self._bar is not None:
            self._bar.setRange(0, 100)
            self._bar.setValue(value)
        else:
            self._dialog.setLabelText(bundle)
            self._dialog.setValue(value)
        QApplication.processEvents()
        return self._dialog is not None and self._dialog.wasCanceled()

    def close(self):
        if self._bar is not None:
            self._bar.reset()
            self._bar.hide()
        if self._dialog is not None:
            self._dialog.close()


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
            dialog = SettingsDialog(title, [host.bundle(n) for n in chain], remembered_values(), parent)
            if not dialog.exec_():
                return
            values = dialog.values()
            remember_values(values)
            progress = Progress(window, title)
            try:
                pages.run_on_layer(host, document, document.activeNode(), chain, values, progress)
            finally:
                progress.close()
        except filterhost.FilterError as e:
            if not e.cancelled:
                QMessageBox.critical(parent, title, e.message)
        except (pages.PageError, OSError) as e:
            QMessageBox.critical(parent, title, str(e))
