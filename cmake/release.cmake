# The release as packaging/changelog's latest entry tells it: its version
# must be project()'s with the package's own revision behind it, and its date
# and signer are the manual pages' date and the package's maintainer, so that
# a release is made by editing project() and the changelog, nothing else.
#
# Sets DOSPC_PACKAGE_RELEASE (the revision after the '-'), DOSPC_RELEASE_DATE
# (YYYY-MM-DD) and DOSPC_PACKAGE_MAINTAINER ("Name <address>").
set(changelog ${CMAKE_SOURCE_DIR}/packaging/changelog)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
file(STRINGS ${changelog} entry_line LIMIT_COUNT 1 REGEX "^dospc \\(")
file(STRINGS ${changelog} signer_line LIMIT_COUNT 1 REGEX "^ -- ")
if(NOT entry_line MATCHES "^dospc \\(([^-)]+)-([^)]+)\\)")
  message(FATAL_ERROR "${changelog}: the first entry is not dospc (VERSION-REVISION)")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "${changelog}: the latest entry is for ${CMAKE_MATCH_1}, project() says ${PROJECT_VERSION}")
endif()
set(DOSPC_PACKAGE_RELEASE ${CMAKE_MATCH_2})
if(NOT signer_line MATCHES "^ -- (.+>)  [A-Z][a-z][a-z], ([0-9][0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "${changelog}: the first entry's signature line is not \" -- Name <address>  Day, DD Mon YYYY ...\"")
endif()
set(DOSPC_PACKAGE_MAINTAINER "${CMAKE_MATCH_1}")
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months ${CMAKE_MATCH_3} month)
if(month EQUAL -1)
  message(FATAL_ERROR "${changelog}: ${CMAKE_MATCH_3} is not a month")
endif()
math(EXPR month "${month} + 1" OUTPUT_FORMAT DECIMAL)
if(month LESS 10)
  set(month 0${month})
endif()
set(DOSPC_RELEASE_DATE ${CMAKE_MATCH_4}-${month}-${CMAKE_MATCH_2})
