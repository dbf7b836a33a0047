# Warnings for every target of the project: matdiag_set_warnings(<target>).
#   -Wall -Wextra -Wpedantic  the common checks and strict ISO C++
#   -Wshadow                  a local that hides another name (easy to do with i, j, n)
#   -Wconversion              implicit conversions that may change a value (int <-> ptrdiff_t,
#                             double -> int): the index arithmetic of the solver relies on them
#                             being spelled out; with Clang it includes -Wsign-conversion
#                             (int <-> size_t), which GCC leaves out for C++
# -Wno-psabi silences the note (GCC, Clang) that passing 32-byte vectors changes the ABI: the
# SIMD helpers of the solver are inlined and never cross a library boundary.
# MATDIAG_WARNINGS_AS_ERRORS=ON turns every warning into an error; tools/run-tests,
# tools/check-portable and tools/fuzz configure their builds so.
option(MATDIAG_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)

function(matdiag_set_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wno-psabi
    $<$<BOOL:${MATDIAG_WARNINGS_AS_ERRORS}>:-Werror>)
  set_property(TARGET ${target} PROPERTY MATDIAG_WARNINGS_SET ON)
endfunction()

# matdiag_require_warnings(<dir>): stops the configure step when a library or executable
# defined in the source folder <dir>, or in a folder below it that belongs to this repository,
# was not given matdiag_set_warnings (targets of other projects built alongside, such as
# GoogleTest from its sources, are not looked at). Called last by each top-level CMakeLists.
function(matdiag_require_warnings dir)
  set(repository ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/..)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(has_warnings ${target} MATDIAG_WARNINGS_SET)
    if(type MATCHES "LIBRARY$|^EXECUTABLE$" AND NOT type STREQUAL "INTERFACE_LIBRARY"
       AND NOT has_warnings)
      message(FATAL_ERROR "${target} (${dir}) is built without matdiag_set_warnings(${target})")
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    cmake_path(IS_PREFIX repository ${sub} NORMALIZE inside)
    if(inside)
      matdiag_require_warnings(${sub})
    endif()
  endforeach()
endfunction()
