"""The settings dialog, built from the bundles' settings: it only moves values in and out of
controls. Values are texts as name=value pairs take them, keyed "Bundle.name"."""

from PyQt5.QtGui import QColor
from PyQt5.QtWidgets import (QAction, QCheckBox, QColorDialog, QDialog, QDialogButtonBox, QFileDialog,
                             QFormLayout, QGroupBox, QLineEdit, QPushButton, QSpinBox, QVBoxLayout)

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
        self.setStyleSheet("QPushButton { background-color: %s; }" % self._colour.name())

    def text_value(self):
        return self._colour.name()

    def _choose(self):
        chosen = QColorDialog.getColor(self._colour, self, self.toolTip())
        if chosen.isValid():
            self.set_text_value(chosen.name())


class SettingsDialog(QDialog):
    def __init__(self, title, bundles, values, parent=None):
        super().__init__(parent)
        self.setWindowTitle(title)
        self._controls = {}
        layout = QVBoxLayout(self)
        for bundle in bundles:
            group = QGroupBox(bundle.title, self)
            form = QFormLayout(group)
            for setting in bundle.settings:
                key = bundle.name + "." + setting.name
                control = self._control(setting, values.get(key, setting.default))
                control.setToolTip(setting.description)
                form.addRow(setting.name, control)
                self._controls[key] = (setting, control)
            layout.addWidget(group)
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
        control = QLineEdit(self)
        control.setText(text)
        kind = FILE_KINDS.get(getattr(setting, "file_kind", ""))
        if kind:
            control.setPlaceholderText(kind[0])
            browse = QAction("...", control)
            browse.triggered.connect(lambda checked=False: self._choose_file(control, kind[1]))
            control.addAction(browse, QLineEdit.TrailingPosition)
        return control

    def _choose_file(self, control, filters):
        path, _ = QFileDialog.getOpenFileName(self, control.toolTip(), control.text(), filters)
        if path:
            control.setText(path)

    def values(self):
        out = {}
        for key, (setting, control) in self._controls.items():
            if setting.type == "integer":
                out[key] = str(control.value())
            elif setting.type == "boolean":
                out[key] = "true" if control.isChecked() else "false"
            elif setting.type == "colour":
                out[key] = control.text_value()
            else:
                out[key] = control.text()
        return out
