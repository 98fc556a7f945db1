# Runs one replay with TMPDIR pointing at a folder of its own and fails when
# the replay fails or leaves anything in that folder: a harness must clean up
# every file and folder it makes, on every input.
#
#   cmake -DREPLAY=<program> -DSEEDS=<folder> -DSCRATCH=<folder> -P replay_leaves_nothing.cmake

foreach(required REPLAY SEEDS SCRATCH)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "replay_leaves_nothing: ${required} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "TMPDIR=${SCRATCH}" "${REPLAY}" "${SEEDS}"
                RESULT_VARIABLE replay_result)
if(NOT replay_result EQUAL 0)
  message(FATAL_ERROR "replay failed: ${replay_result}")
endif()

file(GLOB left_behind LIST_DIRECTORIES true "${SCRATCH}/*" "${SCRATCH}/.*")
if(left_behind)
  list(JOIN left_behind "\n  " listing)
  message(FATAL_ERROR "the replay left this behind in TMPDIR:\n  ${listing}")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
