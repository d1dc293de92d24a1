# kq_python_with_module(<var> <module>): sets <var> to a python3 that imports <module>, or to
# "" when none does. Debian's python3-* packages are for /usr/bin/python3, which another
# python3 on PATH may hide, so that one is asked first.
function(kq_python_with_module var module)
  find_program(KQ_PATH_PYTHON3 python3)
  foreach(candidate /usr/bin/python3 ${KQ_PATH_PYTHON3})
    if(EXISTS "${candidate}")
      execute_process(COMMAND "${candidate}" -c "import ${module}" RESULT_VARIABLE has_module
                      OUTPUT_QUIET ERROR_QUIET)
      if(has_module EQUAL 0)
        set(${var} "${candidate}" PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  set(${var} "" PARENT_SCOPE)
endfunction()
