# cmake -DFOLDER=DIR -DSTAMP=FILE -P check_includes.cmake: fails when a file
# of DIR (its tests apart) includes a path that climbs out of the folder it
# is found in (../) or that names the platform's own folders from above
# (platform/...): a layer reaches only what its include path holds. Touches
# STAMP when all is well.
file(GLOB_RECURSE files ${FOLDER}/*.h ${FOLDER}/*.cpp)
list(FILTER files EXCLUDE REGEX "/tests/")
set(refused "")
foreach(file IN LISTS files)
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*$" "\\1" path "${line}")
    if(path MATCHES "(^|/)\\.\\.(/|$)" OR path MATCHES "^/" OR path MATCHES "^platform/")
      string(APPEND refused "\n  ${file}: #include \"${path}\"")
    endif()
  endforeach()
endforeach()
if(refused)
  message(FATAL_ERROR "An include reaches past the layer's include path; "
    "use the layer's own headers, or those of a layer beneath it:${refused}")
endif()
file(TOUCH ${STAMP})
