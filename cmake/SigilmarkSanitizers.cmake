# SIGILMARK_SANITIZE is a validated list so that a typo fails at configure time
# instead of silently building without the sanitizer.
if(SIGILMARK_SANITIZE)
  string(REPLACE "," ";" _sigilmark_sanitizers "${SIGILMARK_SANITIZE}")
  foreach(_s IN LISTS _sigilmark_sanitizers)
    if(NOT _s MATCHES "^(address|undefined|thread)$")
      message(FATAL_ERROR
        "SIGILMARK_SANITIZE: unknown sanitizer '${_s}' (address, undefined, thread)")
    endif()
  endforeach()
  # ThreadSanitizer cannot share a build with AddressSanitizer.
  if("thread" IN_LIST _sigilmark_sanitizers AND "address" IN_LIST _sigilmark_sanitizers)
    message(FATAL_ERROR "SIGILMARK_SANITIZE: 'thread' cannot be combined with 'address'")
  endif()
  string(REPLACE ";" "," _sigilmark_flag "${_sigilmark_sanitizers}")
  add_compile_options(-fsanitize=${_sigilmark_flag} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_sigilmark_flag})
endif()
