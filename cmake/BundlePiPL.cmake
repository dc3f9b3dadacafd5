# cmake -DSOURCE=PiPL.json -DHEADER=PluginAPI.h -DOUTPUT=... -P BundlePiPL.cmake
#
# Writes a bundle's PiPL.json with "interfaceVersion" taken from kPluginInterfaceVersion in the
# plug-in interface the bundle is compiled against, so that the version a host checks is the one
# the code was built for and never a number typed by hand.
file(READ ${HEADER} header)
string(REGEX MATCH "constexpr int kPluginInterfaceVersion = ([0-9]+);" found "${header}")
if(NOT found)
    message(FATAL_ERROR "${HEADER} declares no kPluginInterfaceVersion")
endif()
set(version ${CMAKE_MATCH_1})
file(READ ${SOURCE} text)
string(JSON stated ERROR_VARIABLE missing GET "${text}" interfaceVersion)
if(NOT missing AND NOT stated EQUAL version)
    message(FATAL_ERROR "${SOURCE} states interface version ${stated}, the code is built for ${version}; "
                        "leave \"interfaceVersion\" out, the build writes it")
endif()
string(JSON text SET "${text}" interfaceVersion ${version})
file(WRITE ${OUTPUT}.tmp "${text}\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
