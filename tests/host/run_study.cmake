# Runs one example study afresh (no row kept by an earlier run taken) with
# -j 2 and its plot, and compares the table with
# the one committed beside the study (STUDY without .toml, then .csv), and
# a study's pooled error rates with STUDY without .toml, then -pooled.csv.
get_filename_component(dir ${STUDY} DIRECTORY)
get_filename_component(base ${STUDY} NAME_WE)
file(REMOVE ${RESULTS}/pooled.csv)  # a study without error rates writes none
execute_process(COMMAND ${BLOCKSIM} sweep ${STUDY} -j 2 --fresh --results ${RESULTS} --plot ${RESULTS}/${base}.png
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "blocksim sweep ${base}.toml exited with ${status}\n${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${RESULTS}/table.csv ${dir}/${base}.csv RESULT_VARIABLE differ)
if(differ)
  file(READ ${RESULTS}/table.csv got)
  message(FATAL_ERROR "the table of ${base}.toml differs from ${base}.csv:\n${got}")
endif()
if(EXISTS ${RESULTS}/pooled.csv)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${RESULTS}/pooled.csv ${dir}/${base}-pooled.csv
    RESULT_VARIABLE differ)
  if(differ)
    file(READ ${RESULTS}/pooled.csv got)
    message(FATAL_ERROR "the pooled rates of ${base}.toml differ from ${base}-pooled.csv:\n${got}")
  endif()
endif()
