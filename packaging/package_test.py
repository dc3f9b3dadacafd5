"""The Debian package, installed into a scratch root, works with the build tree out of reach.

Builds the packages with cpack from the build tree, checks that they hold everything the build
ships and declare their dependencies, unpacks them with dpkg -x, and then, with the source and
build trees hidden (a mount namespace covers them with empty folders when the system allows one;
in any case no file of the package or of a cmake --install may name the build tree), runs the
installed filterhost on the sample page, GIMP's helper, a C program built against the installed
header and pkg-config file, the installed Python module and the installed editors' installer."""

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = os.path.realpath(os.environ["FLAT_BUILD_DIR"])
SOURCE = os.path.realpath(os.environ["FLAT_SOURCE_DIR"])
PLUGINS = os.environ["FLAT_PLUGIN_DIR"]
FILTERHOST = os.environ["FILTERHOST"]
CPACK = os.environ["FLAT_CPACK"]
# The main job, as a colourist runs it.
CHAIN = "GapCloser,Quiltor,SprendPro"

CLIENT = r"""
#include <stdio.h>
#include <filterhost.h>
int main(void)
{
    fh_host* host = fh_host_open(NULL, 0);
    if (!host || fh_version() != FH_VERSION)
        return 1;
    for (int i = 0; i < fh_bundle_count(host); ++i)
        printf("%s\n", fh_bundle_name(host, i));
    fh_host_close(host);
    return 0;
}
"""


def run(args, **kwargs):
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs)
    if result.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s%s" % (" ".join(args), result.returncode, result.stdout,
                                                         result.stderr))
    return result.stdout


def can_hide_folders():
    try:
        return subprocess.run(["unshare", "--mount", "true"], stderr=subprocess.DEVNULL).returncode == 0
    except OSError:
        return False


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="filterhost-package-")
        run([CPACK, "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B",
             os.path.join(cls.work, "package")])
        cls.deb = os.path.join(cls.work, "package", "filterhost_1.0_amd64.deb")
        # GIMP's plug-in is a package of its own, when it was built.
        cls.gimp_deb = os.path.join(cls.work, "package", "filterhost-gimp_1.0_amd64.deb")
        cls.root = os.path.join(cls.work, "root")
        for deb in glob.glob(os.path.join(cls.work, "package", "*.deb")):
            run(["dpkg-deb", "-x", deb, cls.root])
        cls.usr = os.path.join(cls.root, "usr")
        cls.libdir = os.path.dirname(glob.glob(os.path.join(cls.usr, "lib", "**", "libfilterhost.so.1"),
                                               recursive=True)[0])
        cls.hidden = can_hide_folders()
        if not cls.hidden:
            print("note: no mount namespace here; the build tree stays visible, only its absence from "
                  "the installed files is checked", file=sys.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def isolated(self, args, env=None, cwd=None):
        """Runs args with nothing of the build in the environment and, where the system allows,
        the source and build trees covered by empty folders."""
        home = os.path.join(self.work, "home")
        os.makedirs(home, exist_ok=True)
        clean = {"PATH": os.path.join(self.usr, "bin") + ":/usr/bin:/bin", "HOME": home,
                 "XDG_CONFIG_HOME": os.path.join(home, ".config"), "XDG_DATA_HOME": os.path.join(home, "data"),
                 "XDG_STATE_HOME": os.path.join(home, "state"), "XDG_CACHE_HOME": os.path.join(home, "cache"),
                 "LANG": "C.UTF-8"}
        clean.update(env or {})
        if self.hidden:
            hide = " && ".join('{ [ ! -d "%s" ] || mount -t tmpfs none "%s"; }' % (d, d) for d in (SOURCE, BUILD))
            args = ["unshare", "--mount", "--propagation", "private", "sh", "-c", hide + ' && exec "$@"', "sh"] + args
        return run(args, env=clean, cwd=cwd or self.work)

    def test_package_declares_itself_and_holds_the_build(self):
        fields = run(["dpkg-deb", "-f", self.deb, "Package", "Architecture", "Depends", "Recommends"])
        self.assertIn("Package: filterhost", fields)
        for dependency in ("libc6", "libgtk-3-0", "libpng16-16", "libtiff6", "liblcms2-2"):
            self.assertRegex(fields, r"Depends:.*\b%s\b" % dependency)
        self.assertIn("python3-numpy", fields)
        self.assertNotIn("libgimp", fields)

        # "-rw-r--r-- root/root 1234 2026-01-01 00:00 ./usr/bin/filterhost", links with " -> target".
        listing = run(["dpkg-deb", "-c", self.deb])
        held = {line.split(None, 5)[5].split(" -> ")[0] for line in listing.splitlines()}
        libdir = "./" + os.path.relpath(self.libdir, self.root)
        for path in ["./usr/bin/filterhost", "./usr/bin/filterhost-install-editors", libdir + "/libfilterhost.so.1",
                     "./usr/include/filterhost.h", libdir + "/pkgconfig/filterhost.pc",
                     "./usr/lib/python3/dist-packages/filterhost.py",
                     "./usr/share/filterhost/krita/flatting.desktop",
                     "./usr/share/filterhost/krita/flatting/filterhost.py"]:
            self.assertIn(path, held)
        # Every shipped bundle, file for file, and every preset.
        for folder, installed in ((PLUGINS, libdir + "/filterhost/plugins"),
                                  (os.path.join(SOURCE, "host", "presets"), "./usr/share/filterhost/Presets")):
            for base, _, files in os.walk(folder):
                for name in files:
                    if name.endswith((".aco", ".so", ".json", ".ui")):
                        relative = os.path.relpath(os.path.join(base, name), folder)
                        self.assertIn("%s/%s" % (installed, relative), held)

    def test_gimp_package(self):
        if not os.path.exists(os.path.join(BUILD, "editors", "gimp", "flatting")):
            self.skipTest("the GIMP plug-in was not built (libgimp2.0-dev missing)")
        fields = run(["dpkg-deb", "-f", self.gimp_deb, "Depends"])
        self.assertIn("filterhost (= 1.0)", fields)
        self.assertIn("libgimp2.0", fields)
        listing = run(["dpkg-deb", "-c", self.gimp_deb])
        libdir = os.path.relpath(self.libdir, self.root)
        for name in ("flatting", "flatting-run"):
            self.assertIn(" ./%s/filterhost/gimp/%s\n" % (libdir, name), listing)
        # The helper finds libfilterhost and the bundles from where it is installed.
        listed = self.isolated([os.path.join(self.libdir, "filterhost", "gimp", "flatting-run"), "--list"])
        self.assertEqual([line.split("\t")[1] for line in listed.splitlines() if line.startswith("bundle\t")][:3],
                         CHAIN.split(","))

    def test_nothing_installed_names_the_build_tree(self):
        # The package, stripped, and cmake --install's copy with its debugging information.
        prefix = os.path.join(self.work, "prefix")
        run([os.environ["FLAT_CMAKE"], "--install", BUILD, "--prefix", prefix])
        self.assertTrue(os.path.exists(os.path.join(prefix, "bin", "filterhost")))
        needle = BUILD.encode()
        for tree in (self.root, prefix):
            for base, _, files in os.walk(tree):
                for name in files:
                    path = os.path.join(base, name)
                    if not os.path.islink(path):
                        with open(path, "rb") as f:
                            self.assertFalse(needle in f.read(), "%s names %s" % (path, BUILD))

    def test_installed_filterhost_flats_the_sample_page(self):
        page = os.path.join(self.work, "page.png")
        shutil.copy(os.path.join(SOURCE, "samples", "fata_fatina.png"), page)
        listed = self.isolated(["filterhost", "list"])
        for name in CHAIN.split(","):
            self.assertRegex(listed, r"(?m)^%s\b" % name)
        self.assertNotIn("not loaded", listed)
        self.isolated(["filterhost", "run", CHAIN, "page.png", "-o", "flats.psd", "-q"])

        state = os.path.join(self.work, "build-state")
        expected = os.path.join(self.work, "expected.psd")
        run([FILTERHOST, "run", CHAIN, page, "-o", expected, "-q", "--plugins", PLUGINS],
            env=dict(os.environ, XDG_STATE_HOME=state, XDG_CONFIG_HOME=state, HOME=state))
        with open(os.path.join(self.work, "flats.psd"), "rb") as a, open(expected, "rb") as b:
            self.assertTrue(a.read() == b.read(), "the installed filterhost's page differs from the build's")

    def test_library_header_pkgconfig_and_python_module(self):
        source = os.path.join(self.work, "client.c")
        with open(source, "w") as f:
            f.write(CLIENT)
        pkg_env = dict(os.environ, PKG_CONFIG_SYSROOT_DIR=self.root,
                       PKG_CONFIG_LIBDIR=os.path.join(self.libdir, "pkgconfig"))
        flags = run(["pkg-config", "--cflags", "--libs", "filterhost"], env=pkg_env).split()
        self.assertIn("-I" + os.path.join(self.usr, "include"), flags)
        client = os.path.join(self.work, "client")
        run(["cc", source, "-o", client] + flags)
        # The library finds the bundles beside itself, not from the caller.
        bundles = self.isolated([client], env={"LD_LIBRARY_PATH": self.libdir}).split()
        self.assertEqual(bundles[:3], CHAIN.split(","))

        module = os.path.join(self.usr, "lib", "python3", "dist-packages")
        script = ("import filterhost, numpy; h = filterhost.Host(); "
                  "print(' '.join(b.name for b in h.bundles)); "
                  "print(h.run('Quiltor', numpy.full((8, 8, 3), 255, numpy.uint8)).shape)")
        out = self.isolated(["/usr/bin/python3", "-c", script], env={"PYTHONPATH": module}).splitlines()
        self.assertEqual(out[0].split()[:3], CHAIN.split(","))
        self.assertEqual(out[1], "(8, 8, 3)")

    def test_install_editors_from_the_package(self):
        out = self.isolated(["filterhost-install-editors"])
        self.assertIn("Krita:", out)
        home = os.path.join(self.work, "home")
        pykrita = os.path.join(home, "data", "krita", "pykrita", "flatting")
        with open(os.path.join(pykrita, "paths.json")) as f:
            paths = f.read()
        self.assertIn(os.path.join(self.libdir, "libfilterhost.so.1"), paths)
        self.assertTrue(os.path.exists(os.path.join(pykrita, "filterhost.py")))
        gimp = os.path.join(home, ".config", "GIMP", "2.10", "plug-ins", "flatting")
        if os.path.isdir(gimp):
            for name in ("flatting", "flatting-run"):
                target = os.path.realpath(os.path.join(gimp, name))
                self.assertTrue(target.startswith(self.root) and os.access(target, os.X_OK), target)


if __name__ == "__main__":
    unittest.main()
