# cpack -G DEB (or plain cpack): the installation under /usr as Debian packages, one per component:
#   filterhost       the host, libfilterhost, the bundles, presets, Python module and Krita's plug-in;
#                    its library dependencies come from dpkg-shlibdeps
#   filterhost-gimp  GIMP's plug-in, so that the command line does not pull in GIMP's libraries
# Stripped, as Debian ships programs, which also keeps the build's paths out of the debugging
# information. Included after every install rule: the components are known by then.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME filterhost)
set(CPACK_PACKAGE_VERSION 1.0)
set(CPACK_PACKAGE_VENDOR "Flatting")
set(CPACK_PACKAGE_CONTACT "Flatting maintainers <flatting@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_FILTERHOST_PACKAGE_NAME filterhost)
set(CPACK_COMPONENT_FILTERHOST_DESCRIPTION
    "flatting filters for comic line art, with a command-line host
Closes the gaps in inked lines, gives every enclosed area a flat colour of
its own and grows the colours under the ink: filterhost runs the filters on
PNG and TIFF pages, one or a book at once; libfilterhost and a Python module
run them from other programs, and filterhost-install-editors puts the
plug-ins for Krita (and GIMP, with filterhost-gimp) into a user's editors.")
set(CPACK_DEBIAN_FILTERHOST_PACKAGE_SHLIBDEPS ON)
# libfilterhost's shlibs entry, for packages built against it, and the ldconfig trigger Debian
# uses for a package with a shared library in the linker's folders.
configure_file(${PROJECT_SOURCE_DIR}/packaging/shlibs.in ${PROJECT_BINARY_DIR}/packaging/shlibs @ONLY)
set(CPACK_DEBIAN_FILTERHOST_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/shlibs
                                                  ${PROJECT_SOURCE_DIR}/packaging/triggers)
# The Python module and Krita's plug-in need Python and NumPy; the editors are the user's choice.
set(CPACK_DEBIAN_FILTERHOST_PACKAGE_RECOMMENDS "python3, python3-numpy")
set(CPACK_DEBIAN_FILTERHOST_PACKAGE_SUGGESTS "krita, filterhost-gimp")

# GIMP's plug-in links GIMP's libraries, and its helper libfilterhost from the filterhost package,
# which dpkg-shlibdeps cannot see from this package alone: its dependencies are stated here.
set(CPACK_DEBIAN_GIMP_PACKAGE_NAME filterhost-gimp)
set(CPACK_COMPONENT_GIMP_DESCRIPTION
    "GIMP 2.10 plug-in of the flatting filters for comic line art
Filters > Flatting > Flat page, and one entry per filter, over the filterhost
package's libfilterhost and bundles; filterhost-install-editors puts it into
a user's GIMP.")
set(CPACK_DEBIAN_GIMP_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_GIMP_PACKAGE_DEPENDS
    "filterhost (= ${CPACK_PACKAGE_VERSION}), libgimp2.0 (>= 2.10), libgtk2.0-0 (>= 2.24), libglib2.0-0 (>= 2.56), libc6 (>= 2.34)")
set(CPACK_DEBIAN_GIMP_PACKAGE_SUGGESTS "gimp")
include(CPack)
