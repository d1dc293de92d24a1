# The driver's install: the bundle in pcsc-lite's driver folder (relative to the prefix),
# its Info.plist naming the USB reader and the library, the serial copy beside the bundle,
# the example reader.conf.d entry pointing at that copy, and a library that exports exactly
# the IFD handler's ten entry points.
set(prefix ${BUILD_DIR}/pcsc-install-check)
file(REMOVE_RECURSE ${prefix})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --component pcsc --prefix ${prefix}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install --component pcsc failed")
endif()
set(bundle ${prefix}/${DRIVER_DIR}/ifd-kovax_qj.bundle/Contents)
foreach(f ${bundle}/Info.plist ${bundle}/Linux/libifd-kovax_qj.so
          ${prefix}/${DRIVER_DIR}/serial/libifd-kovax_qj.so
          ${prefix}/share/doc/kovax_qj/reader.conf.d/kovax_qj)
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "missing from the installed tree: ${f}")
  endif()
endforeach()
file(STRINGS ${prefix}/share/doc/kovax_qj/reader.conf.d/kovax_qj libpath REGEX "^LIBPATH")
if(NOT libpath MATCHES "/serial/libifd-kovax_qj.so$" OR libpath MATCHES "bundle")
  message(FATAL_ERROR "the example reader.conf.d entry does not point at the serial copy: ${libpath}")
endif()
file(READ ${bundle}/Info.plist plist)
foreach(want "<string>0x10C4</string>" "<string>0x82CD</string>" "<string>libifd-kovax_qj.so</string>"
        "<key>KovaxSlots</key>")
  string(FIND "${plist}" "${want}" at)
  if(at LESS 0)
    message(FATAL_ERROR "Info.plist lacks ${want}")
  endif()
endforeach()
execute_process(COMMAND nm -D --defined-only ${bundle}/Linux/libifd-kovax_qj.so
                OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(names "")
foreach(line ${lines})
  string(REGEX REPLACE "^[0-9a-f]+ [A-Za-z] " "" name "${line}")
  list(APPEND names ${name})
endforeach()
list(SORT names)
set(want IFDHCloseChannel IFDHControl IFDHCreateChannel IFDHCreateChannelByName
    IFDHGetCapabilities IFDHICCPresence IFDHPowerICC IFDHSetCapabilities
    IFDHSetProtocolParameters IFDHTransmitToICC)
if(NOT names STREQUAL want)
  message(FATAL_ERROR "the driver exports ${names}, not ${want}")
endif()
file(REMOVE_RECURSE ${prefix})
message(STATUS "bundle installed; the driver exports exactly the ten IFD handler entry points")
