"""For render.sh: once Krita's window is up, opens $SHOT_PAGE, runs Flat page, shows the settings
dialog over the window, saves a screenshot to $SHOT_OUT and quits."""
import os

from krita import Extension, Krita
from PyQt5.QtCore import QTimer
from PyQt5.QtWidgets import QApplication


class Shot(Extension):
    def setup(self):
        pass

    def createActions(self, window):
        QTimer.singleShot(4000, self.start)

    def start(self):
        from flatting import extension, pages

        krita = Krita.instance()
        window = krita.activeWindow()
        document = krita.openDocument(os.environ["SHOT_PAGE"])
        window.addView(document)
        document.waitForDone()
        inks = document.topLevelNodes()[-1]
        host = pages.open_host()
        chain = pages.installed_chain(host)
        self.added = pages.run_on_layer(host, document, inks, chain, {"SprendPro.maxLevel": "40"})
        self.document = document
        self.dialog = extension.SettingsDialog("Flat page", [host.bundle(n) for n in chain], {},
                                               window.qwindow())
        self.dialog.show()
        QTimer.singleShot(3000, self.shoot)

    def shoot(self):
        screen = QApplication.primaryScreen()
        screen.grabWindow(0).save(os.environ["SHOT_OUT"])
        self.dialog.close()
        self.document.setModified(False)
        QTimer.singleShot(500, lambda: Krita.instance().activeWindow().qwindow().close())


Krita.instance().addExtension(Shot(Krita.instance()))
