"""Loaded by krita_session_test.py into Krita's own window: for each case opens $SESSION_PAGE in a
view, runs Flat page through the plug-in's code and its progress dialog, then Krita's Undo once,
and writes what it saw to $SESSION_OUT before quitting."""
import json
import os
import traceback

from krita import Extension, Krita
from PyQt5.QtCore import QTimer


def layers(document):
    def name(node):
        children = node.childNodes() if node.type() == "grouplayer" else []
        return [node.name(), [name(c) for c in children]] if children else node.name()

    return [name(n) for n in document.topLevelNodes()]


class Session(Extension):
    def setup(self):
        notifier = Krita.instance().notifier()
        notifier.setActive(True)
        notifier.windowCreated.connect(lambda: QTimer.singleShot(0, self.start))

    def createActions(self, window):
        pass

    def case(self, arrangement, cancel_at=None, inks_in_multiply=True):
        from flatting import extension, pages

        krita = Krita.instance()
        window = krita.activeWindow()
        page = os.environ["SESSION_GREY_PAGE" if arrangement == "grey page" else "SESSION_PAGE"]
        document = krita.openDocument(page)
        window.addView(document)
        document.waitForDone()
        inks = document.topLevelNodes()[-1]
        if arrangement == "paper below":
            paper = document.createNode("Paper", "paintlayer")
            document.rootNode().setChildNodes([paper, inks])
            document.waitForDone()
            document.setModified(False)
        pixels = bytes(inks.pixelData(0, 0, document.width(), document.height()))
        before = layers(document)
        host = pages.open_host()
        progress = extension.Progress(window, "Flat page")
        calls = []

        def clicking(*args):
            # A click on the dialog's Cancel while the given progress call is under way.
            calls.append(args[2])
            if len(calls) == cancel_at:
                progress.dialog.cancel()
            return progress(*args)

        report = {"before": before}
        try:
            report["added"] = pages.run_on_layer(host, document, inks, pages.installed_chain(host), {}, clicking,
                                                 inks_in_multiply)
        except pages.filterhost.FilterError as e:
            report["cancelled"] = e.cancelled
        finally:
            progress.close()
        document.waitForDone()
        # The bundles the progress heard of after the click: none that had not started by then.
        report["started_after_cancel"] = sorted(set(calls[cancel_at:]) - set(calls[:cancel_at])) if cancel_at else []
        report["calls"] = len(calls)
        report["after"] = layers(document)
        report["modified"] = document.modified()
        report["active"] = document.activeNode().name()
        over = [n for n in document.topLevelNodes() if n.name() == pages.RESULT_GROUP]
        if over:
            report["over_mode"] = [n.blendingMode() for n in over[0].childNodes()]
        report["inks_mode"] = inks.blendingMode()
        krita.action("edit_undo").trigger()
        document.waitForDone()
        report["undone"] = layers(document)
        report["inks_unchanged"] = bytes(inks.pixelData(0, 0, document.width(), document.height())) == pixels
        document.setModified(False)
        document.close()
        return report

    def dialog(self):
        """The settings dialog's words for the gap closer's widest gap, and its values' keys."""
        from flatting import extension, pages
        from PyQt5.QtWidgets import QLabel, QSpinBox

        host = pages.open_host()
        dialog = extension.SettingsDialog("Flat page", [host.bundle(n) for n in pages.installed_chain(host)], {})
        shown = {}
        for box in dialog.findChildren(QSpinBox):
            if box.toolTip().endswith("(GapCloser.maxGap)"):
                label = dialog.findChildren(QLabel)
                row = [lab.text() for lab in label if lab.buddy() is box]
                shown = {"label": row, "text": box.text()}
        shown["keys"] = sorted(dialog.values())
        dialog.deleteLater()
        return shown

    def start(self):
        out = {}
        try:
            out["dialog"] = self.dialog()
            out["one layer"] = self.case("one layer")
            out["paper below"] = self.case("paper below")
            out["grey page"] = self.case("grey page")
            out["inks alone"] = self.case("one layer", inks_in_multiply=False)
            out["cancel first"] = self.case("one layer", cancel_at=1)
            out["cancel later"] = self.case("one layer", cancel_at=int(os.environ["SESSION_CANCEL_LATER"]))
        except Exception:
            out["error"] = traceback.format_exc()
        with open(os.environ["SESSION_OUT"], "w") as f:
            json.dump(out, f)
        Krita.instance().activeWindow().qwindow().close()


Krita.instance().addExtension(Session(Krita.instance()))
