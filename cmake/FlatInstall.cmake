# The installed layout, under any prefix P (cmake --install build --prefix P, or /usr in the package):
#   P/bin/filterhost, filterhost-install-editors
#   P/LIBDIR/libfilterhost.so*, P/LIBDIR/pkgconfig/filterhost.pc, P/include/filterhost.h
#   P/LIBDIR/filterhost/plugins/NAME.plugin    the bundles
#   P/LIBDIR/filterhost/gimp                   GIMP's plug-in and its helper (programs: not in share/)
#   P/share/filterhost/Presets                 the host's presets (the swatch files)
#   P/share/filterhost/krita                   Krita's plug-in, with the Python module beside it
#   P/lib/python3/dist-packages/filterhost.py  the Python module
# GIMP's plug-in is a component of its own (packaged as filterhost-gimp, with GIMP's libraries as
# dependencies); everything else is the filterhost component.
# LIBDIR is GNUInstallDirs' (lib, or lib/<multiarch> for /usr on Debian). The programs and the
# library find the bundles and presets from their own folder, never from a compiled-in path, so
# an installation can be moved and names nothing of the build tree.
include(GNUInstallDirs)
foreach(dir CMAKE_INSTALL_BINDIR CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_DATADIR CMAKE_INSTALL_INCLUDEDIR)
    if(IS_ABSOLUTE "${${dir}}")
        message(FATAL_ERROR "${dir}=${${dir}}: must be relative to the prefix, as the installed "
                            "programs find their bundles from their own folder")
    endif()
endforeach()
# The debugging information names the folder each file was compiled in, the build tree; the
# sources keep their own absolute names, so debuggers still find them.
add_compile_options(-fdebug-prefix-map=${CMAKE_BINARY_DIR}=.)

set(FLAT_INSTALL_PLUGINDIR ${CMAKE_INSTALL_LIBDIR}/filterhost/plugins)
set(FLAT_INSTALL_GIMPDIR ${CMAKE_INSTALL_LIBDIR}/filterhost/gimp)
set(FLAT_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/filterhost)
set(FLAT_INSTALL_PYTHONDIR lib/python3/dist-packages CACHE STRING
    "Where the Python module goes, relative to the prefix (Debian's place under /usr)")

# flat_install_layout(TARGET FOLDER): tells TARGET, installed in FOLDER (relative to the prefix),
# the way from there to the prefix and the prefix's folders, as relative paths.
function(flat_install_layout target folder)
    file(RELATIVE_PATH up /prefix/${folder} /prefix)
    target_compile_definitions(${target} PRIVATE FLAT_PREFIX_FROM_HERE="${up}"
                               FLAT_INSTALL_PLUGINDIR="${FLAT_INSTALL_PLUGINDIR}"
                               FLAT_INSTALL_DATADIR="${FLAT_INSTALL_DATADIR}")
endfunction()
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME filterhost)
