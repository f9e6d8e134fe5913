# What the zip and the installer hold, laid out in one folder the same way
# on every build: pm_windows_stage(DIR) copies the programs FILES, writes
# README (made by CMake from platform/win32/README.txt) as README.txt and
# SOURCE/LICENSE as LICENSE.txt, text with CRLF lines as Notepad has always
# read it, every file with a fixed mode and dated EPOCH (seconds).
foreach(v SOURCE README FILES EPOCH)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "${CMAKE_CURRENT_LIST_FILE}: ${v} not given")
  endif()
endforeach()
if(NOT EXISTS ${SOURCE}/LICENSE)
  message(FATAL_ERROR "no LICENSE at ${SOURCE}/LICENSE: the zip must carry the licence")
endif()
foreach(f ${FILES})
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "${f} is missing: build it first")
  endif()
endforeach()

function(pm_windows_stage dir)
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  foreach(f ${FILES})
    file(COPY ${f} DESTINATION ${dir}
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endforeach()
  foreach(pair "${README};README.txt" "${SOURCE}/LICENSE;LICENSE.txt")
    list(GET pair 0 from)
    list(GET pair 1 to)
    file(READ ${from} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${dir}/${to} "${text}")
    file(CHMOD ${dir}/${to} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endforeach()
  file(GLOB staged ${dir}/*)
  execute_process(COMMAND touch -h -d @${EPOCH} ${staged} ${dir} COMMAND_ERROR_IS_FATAL ANY)
endfunction()
