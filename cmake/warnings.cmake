# Warnings for every target of the project: matdiag_set_warnings(<target>).
function(matdiag_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()
