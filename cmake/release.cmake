# The version and date of this release come from the newest entry of the
# Debian changelog, so the packages, the metadata and both manual pages (and
# with them every rebuild) agree: PM_RELEASE_EPOCH (seconds since 1970) and
# PM_RELEASE_DATE (YYYY-MM-DD).
set(PM_CHANGELOG ${PROJECT_SOURCE_DIR}/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PM_CHANGELOG})
file(STRINGS ${PM_CHANGELOG} changelog_top LIMIT_COUNT 1)
file(STRINGS ${PM_CHANGELOG} changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^papermoons \\(([^)]+)\\) " OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "debian/changelog's newest entry is not version ${PROJECT_VERSION}: ${changelog_top}")
endif()
if(NOT changelog_trailer MATCHES ">  (.+)$")
  message(FATAL_ERROR "debian/changelog's newest entry has no date: ${changelog_trailer}")
endif()
execute_process(COMMAND date -u -d "${CMAKE_MATCH_1}" +%s OUTPUT_VARIABLE PM_RELEASE_EPOCH
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND date -u -d @${PM_RELEASE_EPOCH} +%F OUTPUT_VARIABLE PM_RELEASE_DATE
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
