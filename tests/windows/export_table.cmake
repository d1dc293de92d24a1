# Writes the DLL test's table of exports from the module definition: each listed name with
# the bytes of arguments its __stdcall decoration gives, and whether the public header
# declares a ReaderHandle as its first argument.
# Arguments: DEF (kovax_qj.def), HEADER (kovax_qj.h), OUT.
file(STRINGS "${DEF}" lines REGEX "^  [A-Za-z_][A-Za-z0-9_]*@[0-9]+$")
file(READ "${HEADER}" header)
set(text "")
foreach(line IN LISTS lines)
  string(REGEX MATCH "([A-Za-z0-9_]+)@([0-9]+)" _ "${line}")
  set(name ${CMAKE_MATCH_1})
  set(bytes ${CMAKE_MATCH_2})
  if(header MATCHES "KQ_API[ \t\n]+${name}\\([ \t\n]*ReaderHandle[ \t\n]")
    set(reader true)
  else()
    set(reader false)
  endif()
  string(APPEND text "{\"${name}\", ${bytes}, ${reader}},\n")
endforeach()
file(WRITE "${OUT}.tmp" "${text}")
configure_file("${OUT}.tmp" "${OUT}" COPYONLY)
