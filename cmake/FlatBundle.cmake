# flat_add_bundle(NAME SOURCES ... LIBRARIES ... RESOURCES ... [OUTPUT_DIR dir])
#
# Builds the plug-in bundle NAME.plugin in the build's plug-ins folder (or in OUTPUT_DIR, for
# bundles that only tests load):
#   NAME.plugin/Contents/Linux/NAME.so   the code; exports only PluginMain, ShowVersionAlert and ShowAbout
#   NAME.plugin/Contents/Resources/      PiPL.json, Terminology.json and interface files
# Every bundle also gets the frame's About.ui.
set(FLAT_BUNDLE_EXPORTS ${CMAKE_CURRENT_LIST_DIR}/bundle-exports.map)

function(flat_add_bundle name)
    cmake_parse_arguments(B "" "OUTPUT_DIR" "SOURCES;LIBRARIES;RESOURCES" ${ARGN})
    if(NOT B_OUTPUT_DIR)
        set(B_OUTPUT_DIR ${FLAT_PLUGIN_DIR})
    endif()
    add_library(${name} MODULE ${B_SOURCES})
    target_link_libraries(${name} PRIVATE ${B_LIBRARIES})
    set(contents ${B_OUTPUT_DIR}/${name}.plugin/Contents)
    set_target_properties(${name} PROPERTIES
        PREFIX ""
        OUTPUT_NAME ${name}
        LIBRARY_OUTPUT_DIRECTORY ${contents}/Linux)
    # The version script keeps every other symbol local; -Bsymbolic binds the bundle's own
    # references to its own copies, so two bundles in one host never share frame state.
    # Nothing inside a bundle calls its entry point, so it is named to the linker to be taken
    # from the frame's archive.
    target_link_options(${name} PRIVATE
        -Wl,--version-script=${FLAT_BUNDLE_EXPORTS} -Wl,-Bsymbolic -Wl,--no-undefined -Wl,--undefined=PluginMain)

    set(resources ${B_RESOURCES} ${PROJECT_SOURCE_DIR}/frame/About.ui)
    set(copies)
    foreach(res ${resources})
        get_filename_component(res_abs ${res} ABSOLUTE)
        get_filename_component(res_name ${res} NAME)
        set(out ${contents}/Resources/${res_name})
        add_custom_command(OUTPUT ${out}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${contents}/Resources
            COMMAND ${CMAKE_COMMAND} -E copy_if_different ${res_abs} ${out}
            DEPENDS ${res_abs}
            COMMENT "Bundle ${name}: ${res_name}")
        list(APPEND copies ${out})
    endforeach()
    add_custom_target(${name}_resources DEPENDS ${copies})
    add_dependencies(${name} ${name}_resources)

    # The shipped bundles (not those only tests load) are installed with the same layout.
    if(B_OUTPUT_DIR STREQUAL FLAT_PLUGIN_DIR)
        set(installed ${FLAT_INSTALL_PLUGINDIR}/${name}.plugin/Contents)
        install(TARGETS ${name} LIBRARY DESTINATION ${installed}/Linux)
        install(FILES ${resources} DESTINATION ${installed}/Resources)
    endif()
endfunction()
