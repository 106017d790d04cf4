# The fuzz targets and their smoke runs: a fixed number of runs from a fixed seed over the
# seed corpus, so a run is repeatable. New inputs go to a scratch folder, never to the seeds.
set(TALVO_FUZZ_TARGETS json utf clean places words config turn callback app_pipe edit_file manifest markdown)
set(TALVO_FUZZ_SMOKE_RUNS 20000)
# A turn may poll 375 times in one run: fewer runs keep its smoke test as short as the others.
set(TALVO_FUZZ_SMOKE_RUNS_turn 4000)
set(TALVO_FUZZ_MAX_LEN 4096)

# Adds a test fuzz_smoke_<name> per target whose binaries are in `bin_dir`.
function(talvo_fuzz_smoke_tests bin_dir)
  foreach(name IN LISTS TALVO_FUZZ_TARGETS)
    set(scratch ${CMAKE_CURRENT_BINARY_DIR}/fuzz-smoke/${name})
    set(runs ${TALVO_FUZZ_SMOKE_RUNS})
    if(DEFINED TALVO_FUZZ_SMOKE_RUNS_${name})
      set(runs ${TALVO_FUZZ_SMOKE_RUNS_${name}})
    endif()
    add_test(NAME fuzz_smoke_${name}
             COMMAND sh -c "rm -rf \"$0\" && mkdir -p \"$0\" && exec \"$1\" -runs=${runs} -max_len=${TALVO_FUZZ_MAX_LEN} -seed=1 -timeout=20 -artifact_prefix=\"$0-\" \"$0\" \"$2\""
                     ${scratch} ${bin_dir}/fuzz_${name} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/corpus/${name})
  endforeach()
endfunction()
