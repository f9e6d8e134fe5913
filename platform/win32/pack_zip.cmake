# Packs the Windows zip:
#   cmake -DZIP=... -DSOURCE=... -DREADME=... -DFILES="a;b" -DEPOCH=... -P pack_zip.cmake
# The files of stage.cmake in one folder named after the zip, in name order,
# with no owner, access time or other attribute of the build machine.
include(${CMAKE_CURRENT_LIST_DIR}/stage.cmake)
if(NOT DEFINED ZIP)
  message(FATAL_ERROR "pack_zip.cmake: ZIP not given")
endif()
find_program(ZIP_PROGRAM zip REQUIRED)

get_filename_component(zip_dir ${ZIP} DIRECTORY)
get_filename_component(folder ${ZIP} NAME_WLE)
set(stage ${zip_dir}/zip-stage)
pm_windows_stage(${stage}/${folder})
file(GLOB entries RELATIVE ${stage} ${stage}/${folder}/*)
list(SORT entries)

file(REMOVE ${ZIP} ${stage}/part.zip)
# -X: no extra fields (owner, times beyond the one date); the date is kept
# in local time, so UTC here.
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${ZIP_PROGRAM} -X -D -q -9 part.zip ${entries}
                WORKING_DIRECTORY ${stage} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE_RECURSE ${stage})
  message(FATAL_ERROR "could not write ${ZIP}")
endif()
file(RENAME ${stage}/part.zip ${ZIP})
file(REMOVE_RECURSE ${stage})
message(STATUS "${ZIP}")
