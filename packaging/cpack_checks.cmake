# Read by cpack before it packs. Without dpkg-shlibdeps a Debian package would
# come out with no dependencies at all (cpack only warns), and without file
# cpack fails deep inside its own script: neither is let happen.
cmake_policy(SET CMP0109 NEW)  # a program must be executable to be found
if(CPACK_GENERATOR STREQUAL "DEB")
  set(missing)
  set(names)
  foreach(tool dpkg-shlibdeps:dpkg-dev file:file)
    string(REPLACE ":" ";" pair ${tool})
    list(GET pair 0 program)
    list(GET pair 1 package)
    find_program(found_${program} ${program} NO_CACHE)
    if(NOT found_${program})
      list(APPEND missing ${package})
      list(APPEND names ${program})
    endif()
  endforeach()
  if(missing)
    list(JOIN missing " " packages)
    list(JOIN names " and " programs)
    message(FATAL_ERROR "No Debian package is made without ${programs}: the libraries it depends on would not be found. "
                        "Install with: apt install ${packages}")
  endif()
endif()
