# Builds the Windows installer with wixl from papermoons.wxs:
#   cmake -DMSI=... -DWXS=... -DICON=... -DVERSION=... -DSOURCE=... -DREADME=... -DFILES="a;b"
#         -DEPOCH=... -P pack_msi.cmake
# The files of stage.cmake and the icon, in a folder beside MSI. The product
# code and the package code follow from VERSION, and wixl's clock is held at
# EPOCH (wixl dates the installer by the clock and gives it a random package
# code, which msibuild then replaces), so a build gives the same bytes.
include(${CMAKE_CURRENT_LIST_DIR}/stage.cmake)
foreach(v MSI WXS ICON VERSION)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "pack_msi.cmake: ${v} not given")
  endif()
endforeach()
# wixl runs in the folder of the files.
get_filename_component(WXS ${WXS} ABSOLUTE)
find_program(WIXL wixl REQUIRED)
find_program(MSIBUILD msibuild REQUIRED)
find_program(FAKETIME faketime REQUIRED)

get_filename_component(msi_dir ${MSI} DIRECTORY)
set(stage ${msi_dir}/msi-stage)
pm_windows_stage(${stage})
file(COPY ${ICON} DESTINATION ${stage})
get_filename_component(icon_name ${ICON} NAME)
file(RENAME ${stage}/${icon_name} ${stage}/papermoons.ico)
execute_process(COMMAND touch -d @${EPOCH} ${stage}/papermoons.ico COMMAND_ERROR_IS_FATAL ANY)

set(namespace D5A231AD-961B-4F1C-91A6-84DB304E5259)
string(UUID product_code NAMESPACE ${namespace} NAME "product ${VERSION}" TYPE SHA1 UPPER)
string(UUID package_code NAMESPACE ${namespace} NAME "package ${VERSION}" TYPE SHA1 UPPER)
execute_process(COMMAND date -u -d @${EPOCH} "+%Y-%m-%d %H:%M:%S" OUTPUT_VARIABLE clock
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
# -f holds the clock still at EPOCH; without it the clock starts there and
# runs, and a slow run on a loaded machine dates the installer later.
set(held ${CMAKE_COMMAND} -E env TZ=UTC NO_FAKE_STAT=1 SOURCE_DATE_EPOCH=${EPOCH} ${FAKETIME} -f ${clock})

file(REMOVE ${MSI} ${stage}/part.msi)
execute_process(COMMAND ${held} ${WIXL} -a x64 -D Version=${VERSION} -D ProductCode={${product_code}}
                        -o part.msi ${WXS}
                WORKING_DIRECTORY ${stage} RESULT_VARIABLE status)
if(status EQUAL 0)
  execute_process(COMMAND ${held} ${MSIBUILD} part.msi -s "Paper Moons ${VERSION}" "The Paper Moons developers"
                          "x64;1033" {${package_code}}
                  WORKING_DIRECTORY ${stage} RESULT_VARIABLE status)
endif()
if(NOT status EQUAL 0)
  file(REMOVE_RECURSE ${stage})
  message(FATAL_ERROR "could not write ${MSI}")
endif()
file(RENAME ${stage}/part.msi ${MSI})
file(REMOVE_RECURSE ${stage})
message(STATUS "${MSI}")
