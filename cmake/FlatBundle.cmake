# flat_add_bundle(NAME SOURCES ... LIBRARIES ... RESOURCES ... [OUTPUT_DIR dir])
#
# Builds the plug-in bundle NAME.plugin in the build's plug-ins folder (or in OUTPUT_DIR, for
# bundles that only tests load):
#   NAME.plugin/Contents/Linux/NAME.so   the code; exports only PluginMain, ShowVersionAlert and ShowAbout
#   NAME.plugin/Contents/Resources/      PiPL.json (with the interface version of PluginAPI.h),
#                                        Terminology.json and interface files
# Every bundle also gets the frame's About.ui.
set(FLAT_BUNDLE_EXPORTS ${CMAKE_CURRENT_LIST_DIR}/bundle-exports.map)
set(FLAT_BUNDLE_PIPL_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/BundlePiPL.cmake)
set(FLAT_PLUGIN_API_HEADER ${CMAKE_CURRENT_LIST_DIR}/../platform/pluginapi/PluginAPI.h)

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
        if(res_name STREQUAL "PiPL.json")
            # The interface version comes from the header the code is compiled against.
            add_custom_command(OUTPUT ${out}
                COMMAND ${CMAKE_COMMAND} -E make_directory ${contents}/Resources
                COMMAND ${CMAKE_COMMAND} -DSOURCE=${res_abs} -DHEADER=${FLAT_PLUGIN_API_HEADER}
                        -DOUTPUT=${out} -P ${FLAT_BUNDLE_PIPL_SCRIPT}
                DEPENDS ${res_abs} ${FLAT_PLUGIN_API_HEADER} ${FLAT_BUNDLE_PIPL_SCRIPT}
                COMMENT "Bundle ${name}: PiPL.json with the plug-in interface version")
            list(APPEND copies ${out})
            continue()
        endif()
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
        # The bundle's own copies: its PiPL.json carries the interface version the build wrote.
        install(FILES ${copies} DESTINATION ${installed}/Resources)
    endif()
endfunction()

# flat_add_filter(NAME CORE target SOURCES ... [LIBRARIES ...] PLUGIN source
#                 SETTINGS header description [RESOURCES ...])
#
# A filter on the frame: its code as the static library CORE (position-independent, so that unit
# tests link it and the bundle carries it), its version from the PiPL.json beside it given to the
# code as FLAT_BUNDLE_VERSION ("v" and the version), its Terminology.json written from the
# settings description declared in header, and the bundle NAME.plugin from PLUGIN (what the
# bundle defines for the frame) with PiPL.json, Terminology.json and the RESOURCES.
function(flat_add_filter name)
    cmake_parse_arguments(F "" "CORE;PLUGIN" "SOURCES;LIBRARIES;SETTINGS;RESOURCES" ${ARGN})
    list(LENGTH F_SETTINGS settings_count)
    if(NOT F_CORE OR NOT F_PLUGIN OR NOT settings_count EQUAL 2)
        message(FATAL_ERROR "flat_add_filter(${name}): CORE, PLUGIN and SETTINGS header description are needed")
    endif()
    list(GET F_SETTINGS 0 settings_header)
    list(GET F_SETTINGS 1 settings_description)

    add_library(${F_CORE} STATIC ${F_SOURCES})
    target_include_directories(${F_CORE} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${F_CORE} PUBLIC frame ${F_LIBRARIES})
    set_target_properties(${F_CORE} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    flat_bundle_version(version PiPL.json)
    target_compile_definitions(${F_CORE} PRIVATE FLAT_BUNDLE_VERSION="v${version}")

    flat_add_terminology(${name} ${settings_header} ${settings_description})
    flat_add_bundle(${name}
        SOURCES ${F_PLUGIN}
        LIBRARIES ${F_CORE} frame
        RESOURCES PiPL.json ${${name}_TERMINOLOGY} ${F_RESOURCES})
endfunction()
