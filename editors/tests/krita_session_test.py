"""Krita, in its own window under Xvfb: Flat page is one undo step that Krita's Undo takes back
whole, whatever the layers under the inks; the document is then modified, the inks are active
again and show in Multiply over the flats (or not, when so chosen), their own layer untouched; Cancel in the progress dialog, at the first or a later
progress call, stops the run and adds nothing."""

import os
import shutil
import sys
import tempfile

import editor_support as support

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    krita = support.require("krita", "krita")
    with tempfile.TemporaryDirectory() as tmp:
        page = support.make_page(tmp)
        env = support.installed_home(tmp)
        pykrita = os.path.join(env["XDG_DATA_HOME"], "krita", "pykrita")
        shutil.copytree(os.path.join(HERE, "krita_session"), os.path.join(pykrita, "krita_session"))
        shutil.copy(os.path.join(HERE, "krita_session.desktop"), pykrita)
        kritarc = os.path.join(env["XDG_CONFIG_HOME"], "kritarc")
        with open(kritarc) as f:
            text = f.read()
        with open(kritarc, "w") as f:
            f.write(text.replace("[python]\n", "[python]\nenable_krita_session=true\n"))
        out = os.path.join(tmp, "session.json")
        env.update(SESSION_PAGE=page, SESSION_GREY_PAGE=support.make_page(tmp, mode="L"), SESSION_OUT=out, SESSION_CANCEL_LATER="3")
        command = [krita, "--nosplash"]
        if shutil.which("xvfb-run"):
            command = ["xvfb-run", "-a", "-s", "-screen 0 1280x800x24"] + command
        report = support.run_for_report(command, env, tmp, out, "Krita", timeout=280)
    ok = True
    chain = support.installed_chain()
    result = ["Flats"] + (["Closures"] if "GapCloser" in chain else [])
    for arrangement in ("one layer", "paper below", "grey page", "inks alone"):
        case = report[arrangement]
        before = case["before"]
        inks = before[-1]
        over = [inks + " over Flats"] if arrangement != "inks alone" else []
        wanted = {"added": result, "after": before + [["Flatting", result + over]], "modified": True,
                  "active": inks, "over_mode": ["normal"] * len(result) + ["multiply"] * len(over),
                  "inks_mode": "normal", "undone": before, "inks_unchanged": True}
        got = {key: case.get(key) for key in wanted}
        if got != wanted:
            print("%s: %s, expected %s" % (arrangement, got, wanted), file=sys.stderr)
            ok = False
    for name in ("cancel first", "cancel later"):
        case = report[name]
        # The run stops where the click came: no bundle starts after it, no layer, no change.
        wanted = {"cancelled": True, "after": case["before"], "modified": False, "inks_unchanged": True,
                  "started_after_cancel": []}
        got = {key: case.get(key) for key in wanted}
        if got != wanted:
            print("%s: %s, expected %s" % (name, got, wanted), file=sys.stderr)
            ok = False
    if "GapCloser" in chain:
        dialog = report["dialog"]
        wanted = {"label": ["Widest gap closed:"], "text": "0 (automatic) px"}
        if {k: dialog.get(k) for k in wanted} != wanted or "flatting.inksInMultiply" not in dialog["keys"]:
            print("the dialog shows %s, expected %s and the inks' choice" % (dialog, wanted), file=sys.stderr)
            ok = False
    if not ok:
        support.fail("Krita's Flat page in a session")
    print("Krita: Flat page is one undo step with or without a layer below the inks; Cancel stops it")


if __name__ == "__main__":
    main()
