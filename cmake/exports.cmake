# Reads exports/kovax_qj.exports (names, '#' comments) into a CMake list and writes the
# GNU version script and the Windows module definition made from it. Also included by the
# script that writes the module definition at build time (cmake/win32_def.cmake).

# kq_read_exports(out_var [file]): the names of the list (by default the project's).
function(kq_read_exports out_var)
  if(ARGC GREATER 1)
    set(file "${ARGV1}")
  else()
    set(file "${PROJECT_SOURCE_DIR}/exports/kovax_qj.exports")
  endif()
  file(STRINGS "${file}" lines)
  set(names "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    list(APPEND names "${line}")
  endforeach()
  set(${out_var} "${names}" PARENT_SCOPE)
endfunction()

function(kq_write_version_script names path)
  set(text "KOVAX_QJ_1 {\n  global:\n")
  foreach(n IN LISTS names)
    string(APPEND text "    ${n};\n")
  endforeach()
  string(APPEND text "  local:\n    *;\n};\n")
  file(WRITE "${path}.tmp" "${text}")
  configure_file("${path}.tmp" "${path}" COPYONLY)
endfunction()

# The module definition of kovax_qj.dll; each entry is written as given (on 32-bit Windows
# with its stdcall decoration, name@bytes).
function(kq_write_def names path)
  set(text "LIBRARY kovax_qj.dll\nEXPORTS\n")
  foreach(n IN LISTS names)
    string(APPEND text "  ${n}\n")
  endforeach()
  file(WRITE "${path}.tmp" "${text}")
  configure_file("${path}.tmp" "${path}" COPYONLY)
endfunction()
