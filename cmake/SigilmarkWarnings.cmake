# Warnings apply to every target of ours through this function, never globally,
# so third-party code pulled in by find_package keeps its own flags.
function(sigilmark_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wold-style-cast -Wcast-align -Woverloaded-virtual
                                           -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough)
  if(SIGILMARK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
