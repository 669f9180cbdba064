# The tests of a cross build: GoogleTest built from its sources for the target, and the programs
# the tests start run through the emulator, since a test under qemu-user that starts a program of
# the target cannot run it directly without the kernel's binfmt_misc.

function(velmarro_gtest_from_source dir)
  set(INSTALL_GTEST OFF CACHE BOOL "GoogleTest goes in no package" FORCE)
  add_subdirectory(${dir} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(lib gtest gtest_main)
    # GoogleTest's own code is not held to this project's warnings.
    set_target_properties(${lib} PROPERTIES COMPILE_OPTIONS -w)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
endfunction()

# velmarro_emulated_programs(OUT_VAR program...): a script per program in emulated/ that runs it
# under CMAKE_CROSSCOMPILING_EMULATOR; OUT_VAR is that directory.
function(velmarro_emulated_programs out)
  set(dir ${CMAKE_BINARY_DIR}/emulated)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "' '" emulator)
  foreach(program ${ARGN})
    file(GENERATE OUTPUT ${dir}/${program}
      CONTENT "#!/bin/sh\nexec '${emulator}' '$<TARGET_FILE:${program}>' \"$@\"\n"
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
      WORLD_EXECUTE)
  endforeach()
  set(${out} ${dir} PARENT_SCOPE)
endfunction()
