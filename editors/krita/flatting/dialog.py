"""The settings dialog, built from the bundles' settings: it only moves values in and out of
controls. Values are texts as name=value pairs take them, keyed "Bundle.name"."""

from PyQt5.QtGui import QColor

from . import pages
from PyQt5.QtWidgets import (QAction, QCheckBox, QColorDialog, QComboBox, QDialog, QDialogButtonBox, QFileDialog,
                             QFormLayout, QGroupBox, QLineEdit, QPushButton, QSpinBox, QVBoxLayout)

# The editor's own choice, kept with the bundles' settings under a key no bundle has.
INKS_IN_MULTIPLY = "flatting.inksInMultiply"

# What a file setting of each kind its bundle declares takes, for the file chooser.
FILE_KINDS = {"swatches": ("a palette name (Tango) or a swatch file", "Swatch files (*.aco *.gpl)")}


class ColourButton(QPushButton):
    def __init__(self, text, parent=None):
        super().__init__(parent)
        self.clicked.connect(self._choose)
        self.set_text_value(text)

    def set_text_value(self, text):
        colour = QColor(text if text else "#ffffff")
        self._colour = colour if colour.isValid() else QColor("#ffffff")
        self.setText(self._colour.name())
        # The code in black or white, whichever reads on the colour.
        ink = "#000000" if self._colour.lightness() > 127 else "#ffffff"
        self.setStyleSheet("QPushButton { background-color: %s; color: %s; }" % (self._colour.name(), ink))

    def text_value(self):
        return self._colour.name()

    def _choose(self):
        chosen = QColorDialog.getColor(self._colour, self, self.toolTip())
        if chosen.isValid():
            self.set_text_value(chosen.name())


class SettingsDialog(QDialog):
    def __init__(self, title, bundles, values, parent=None, palettes=()):
        """palettes: [(name, path)] a palette setting offers, as pages.palettes_found gives them."""
        super().__init__(parent)
        self._palettes = list(palettes)
        self.setWindowTitle(title)
        self._controls = {}
        layout = QVBoxLayout(self)
        for bundle in bundles:
            group = QGroupBox(bundle.title, self)
            form = QFormLayout(group)
            for setting in bundle.settings:
                key = bundle.name + "." + setting.name
                label, unit, zero = pages.setting_words(setting)
                control = self._control(setting, values.get(key, setting.default))
                control.setToolTip("%s (%s)" % (setting.description, key))
                if isinstance(control, QSpinBox):
                    control.setSuffix(" " + unit if unit else "")
                    if zero and control.minimum() == 0:
                        control.setSpecialValueText(zero + (" " + unit if unit else ""))
                form.addRow(label + ":", control)
                self._controls[key] = (setting, control)
            layout.addWidget(group)
        self._inks = QCheckBox("Show the inks in Multiply over the flats", self)
        self._inks.setChecked(str(values.get(INKS_IN_MULTIPLY, "true")).lower() == "true")
        layout.addWidget(self._inks)
        buttons = QDialogButtonBox(QDialogButtonBox.Ok | QDialogButtonBox.Cancel, self)
        buttons.accepted.connect(self.accept)
        buttons.rejected.connect(self.reject)
        layout.addWidget(buttons)

    def _control(self, setting, text):
        if setting.type == "integer":
            control = QSpinBox(self)
            if setting.minimum is not None:
                control.setRange(setting.minimum, setting.maximum)
            else:
                control.setRange(-2147483647, 2147483647)
            try:
                control.setValue(int(text))
            except ValueError:
                control.setValue(int(setting.default or 0))
            return control
        if setting.type == "boolean":
            control = QCheckBox(self)
            control.setChecked(str(text).lower() == "true")
            return control
        if setting.type == "colour":
            return ColourButton(text, self)
        kind = FILE_KINDS.get(getattr(setting, "file_kind", ""))
        if not kind:
            control = QLineEdit(self)
            control.setText(text)
            return control
        # A palette: one of those found in the editors' palette folders, or any file chosen.
        control = QComboBox(self)
        control.setEditable(True)
        control.addItem("", "")
        for name, path in self._palettes:
            control.addItem(name, path)
        known = control.findData(text)
        if known >= 0:
            control.setCurrentIndex(known)
        else:
            control.setEditText(text)
        edit = control.lineEdit()
        edit.setPlaceholderText(kind[0])
        browse = QAction("...", edit)
        browse.triggered.connect(lambda checked=False: self._choose_file(control, kind[1]))
        edit.addAction(browse, QLineEdit.TrailingPosition)
        return control

    def _choose_file(self, control, filters):
        path, _ = QFileDialog.getOpenFileName(self, control.toolTip(), control.currentText(), filters)
        if path:
            control.setEditText(path)

    def values(self):
        out = {INKS_IN_MULTIPLY: "true" if self._inks.isChecked() else "false"}
        for key, (setting, control) in self._controls.items():
            if setting.type == "integer":
                out[key] = str(control.value())
            elif setting.type == "boolean":
                out[key] = "true" if control.isChecked() else "false"
            elif setting.type == "colour":
                out[key] = control.text_value()
            elif isinstance(control, QComboBox):
                # A palette picked from the list is passed by its path; a typed name or path as typed.
                index = control.findText(control.currentText())
                out[key] = control.itemData(index) if index > 0 else control.currentText()
            else:
                out[key] = control.text()
        return out
