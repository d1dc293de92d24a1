# The kovax Wireshark dissector: generated from the library's tables at build time and
# installed where Wireshark looks for Lua plugins (its global plugin folder under the prefix).
set(KQ_WIRESHARK_PLUGIN_DIR ${CMAKE_INSTALL_LIBDIR}/wireshark/plugins CACHE STRING
    "Where the kovax Wireshark dissector (kovax.lua) is installed")
set(KQ_DISSECTOR ${PROJECT_BINARY_DIR}/wireshark/kovax.lua)
add_custom_command(
  OUTPUT ${KQ_DISSECTOR}
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DTEMPLATE=${PROJECT_SOURCE_DIR}/packaging/wireshark/kovax.lua.in
          -DOUTPUT=${KQ_DISSECTOR} -P ${PROJECT_SOURCE_DIR}/packaging/wireshark/generate.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/wireshark/kovax.lua.in
          ${PROJECT_SOURCE_DIR}/packaging/wireshark/generate.cmake
          ${PROJECT_SOURCE_DIR}/src/link/commands.h ${PROJECT_SOURCE_DIR}/src/cards/sub_functions.h
          ${PROJECT_SOURCE_DIR}/include/kovax_qj.h ${PROJECT_SOURCE_DIR}/src/firmware/tables.h
  COMMENT "Generating the Wireshark dissector kovax.lua")
add_custom_target(kovax_dissector ALL DEPENDS ${KQ_DISSECTOR})
install(FILES ${KQ_DISSECTOR} DESTINATION ${KQ_WIRESHARK_PLUGIN_DIR})
